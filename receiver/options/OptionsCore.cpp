#include "receiver/options/OptionsCore.h"

#include "codec/Saturating.h"
#include "link/LinkFields.h"
#include "link/OptionsPassword.h"
#include "link/SettingsRules.h"

#include <QRegularExpression>

#include <algorithm>

namespace tarvo::receiver {

namespace {

using link::TInternalEvent;
using link::TSettings;

// A stored identifier as its spin's value: hexadecimal (receiver, line) or decimal
// (object) text, 0 when it is no number, limited to the spin's range.
int SpinValue(const QString& text, int base, int maximum)
{
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok, base);
    return ok ? static_cast<int>(std::clamp<qlonglong>(value, 0, maximum)) : 0;
}

} // namespace

QString HexSpinText(int value)
{
    return QString::number(value, 16).toUpper();
}

bool DataPasswordLengthRight(const QString& password)
{
    return password.size() == link::kReceiverPasswordLength;
}

TOptionsValues OptionsValuesOf(const TGuiSettings& copy, bool startWithDesktop)
{
    const TSettings& s = copy.Settings;
    const auto& mr = s.MessageReceiving;
    TOptionsValues v;
    v.PingTimeMultiplier = mr.PingTimeMultiplier;
    v.PingTimeError = mr.PingTimeError;
    v.GSMPingTimeMultiplier = mr.GSMPingTimeMultiplier;
    v.GSMPingTimeError = mr.GSMPingTimeError;
    v.GPRSLastSignal = mr.GPRSLastSignal;
    v.GSMLastSignal = mr.GSMLastSignal;
    v.GPRSRecoveryCount = mr.GPRSRecoveryCount;
    v.GSMRecoveryCount = mr.GSMRecoveryCount;
    v.COMHearbitSeconds = s.ExternalCOM.HeartbeatIntervalMs / 1000;
    v.ExternalCOMStarted = s.ExternalCOM.Started;
    v.ExternalTCPHost = s.ExternalTCP.Host;
    v.ExternalTCPPort = QString::number(s.ExternalTCP.Port);
    v.TCPHearbitSeconds = s.ExternalTCP.HeartbeatIntervalMs / 1000;
    // The box shows whether forwarding over TCP is wanted (the engine's reconnect flag).
    v.ExternalTCPStarted = s.ExternalTCP.Reconnect;
    v.StartWithDesktop = startWithDesktop;
    v.RemoveAllObjectsOnStart = mr.RemoveAllObjectsOnStart;
    v.RemoveAllObjectsOnStartOnce = mr.RemoveAllObjectsOnStartOnce;
    v.TCPListenerPort = s.TCPInfo.Port;
    v.TCPListenerStarted = s.TCPInfo.Started;
    v.CloseConnections = mr.CloseConnections;
    v.UDPListenerPort = s.UDPInfo.Port;
    v.UDPListenerStarted = s.UDPInfo.Started;
    v.DataPassword = mr.Password;
    v.ModemType = s.General.ModemType;
    v.ModemStarted = copy.ModemOpen;
    v.ReceiverNr = SpinValue(s.Identifiers.ReceiverNr, 16, 0xFF);
    v.LineNr = SpinValue(s.Identifiers.LineNr, 16, 0xF);
    v.ObjectNr = SpinValue(s.Identifiers.ObjectNr, 10, 0xFFFF);
    for (std::size_t i = 0; i < kOptionsEventCount; ++i) {
        v.EventCodes[i] = link::EventCodeDisplay(link::EventCodeStored(mr.EventCodes[i]));
        v.EventEnabled[i] = mr.EventEnabled[i];
    }
    v.Sounds = s.Sounds;
    return v;
}

std::optional<QString> RefusalOfSettings(const TGuiSettings& copy)
{
    // The lines OK and the import send, judged by the rules the engine judges them by.
    const TSettings& s = copy.Settings;
    const link::TIdentifierSettings& ids = s.Identifiers;
    using namespace link;
    const QString tcpPort = QString::number(s.ExternalTCP.Port);
    const std::pair<const TLineRules*, TParamArray> lines[] = {
        {&kStartGSMModemRules, linkfields::SerialFields(s.Modem.Port) << QString::number(s.General.ModemType)},
        {&kStartUDPServerRules, {QString::number(s.UDPInfo.Port)}},
        {&kStartModemServerRules, {QString::number(s.TCPInfo.Port)}},
        {&kSetIdentifiersRules, {ids.ReceiverNr, ids.LineNr, QStringLiteral("P"), ids.ObjectNr}},
        {&kSetSettingsRules, SetSettingsFields(copy)},
        {&kSetOptionsPasswordRules, {s.General.OptPassword}},
        {&kExternalCOMPortOpenRules, linkfields::SerialFields(s.ExternalCOM.Port)},
        {s.ExternalTCP.Reconnect ? &kExternalTCPConnectRules : &kExternalTCPDisconnectRules,
         {s.ExternalTCP.Host, tcpPort}},
        {&kSetSoundsRules, SoundFields(s.Sounds, copy.SoundState)},
    };
    for (const auto& [rules, fields] : lines) {
        if (const auto refusal = RefusalOfLine(*rules, fields))
            return refusal->Text();
    }
    return link::RefusalOfForwardingPeer(s.ExternalTCP.Host, s.ExternalTCP.Port, s.ExternalTCP.Reconnect);
}

TGuiSettings SettingsOfOptions(const TOptionsValues& v, TGuiSettings copy)
{
    TSettings& s = copy.Settings;
    auto& mr = s.MessageReceiving;
    s.Identifiers.ReceiverNr = HexSpinText(v.ReceiverNr);
    s.Identifiers.LineNr = HexSpinText(v.LineNr);
    s.Identifiers.ObjectNr = QString::number(v.ObjectNr);

    mr.GPRSLastSignal = v.GPRSLastSignal;
    mr.GSMLastSignal = v.GSMLastSignal;
    mr.GPRSRecoveryCount = v.GPRSRecoveryCount;
    mr.GSMRecoveryCount = v.GSMRecoveryCount;
    s.ExternalTCP.Host = v.ExternalTCPHost;
    bool portOk = false;
    const int port = v.ExternalTCPPort.trimmed().toInt(&portOk);
    // Not a number: -1, which the checks refuse.
    s.ExternalTCP.Port = v.ExternalTCPPort.trimmed().isEmpty() ? 0 : (portOk ? port : -1);
    s.ExternalCOM.HeartbeatIntervalMs = codec::SecondsToMs(v.COMHearbitSeconds);
    copy.COMHearbitEnabled = v.COMHearbitSeconds > 0;
    mr.PingTimeMultiplier = v.PingTimeMultiplier > 0 ? v.PingTimeMultiplier : 1;
    mr.PingTimeError = v.PingTimeError;
    mr.CloseConnections = v.CloseConnections;
    mr.Password = v.DataPassword;
    for (std::size_t i = 0; i < kOptionsEventCount; ++i) {
        mr.EventCodes[i] = v.EventCodes[i];
        mr.EventEnabled[i] = v.EventEnabled[i];
    }
    mr.RemoveAllObjectsOnStart = v.RemoveAllObjectsOnStart;
    mr.RemoveAllObjectsOnStartOnce = v.RemoveAllObjectsOnStartOnce;
    s.ExternalTCP.HeartbeatIntervalMs = codec::SecondsToMs(v.TCPHearbitSeconds);
    copy.TCPHearbitEnabled = v.TCPHearbitSeconds > 0;
    s.ExternalTCP.HeartbeatEnabled = copy.TCPHearbitEnabled;
    mr.GSMPingTimeMultiplier = v.GSMPingTimeMultiplier > 0 ? v.GSMPingTimeMultiplier : 1;
    mr.GSMPingTimeError = v.GSMPingTimeError;

    s.Sounds = v.Sounds;
    copy.SoundState = RestartedAlarmsFromWindow(v.Sounds);
    return copy;
}

std::optional<QString> RefusalOfOptions(const TOptionsValues& v, const TGuiSettings& copy)
{
    static const QRegularExpression code(QStringLiteral("^[ER] [0-9A-F]{3} [0-9A-F]{2} [0-9A-F]{3}$"));
    for (std::size_t i = 0; i < kOptionsEventCount; ++i) {
        if (!code.match(v.EventCodes[i]).hasMatch())
            return QStringLiteral("the event code %1 \"%2\" must be E or R and 8 hexadecimal digits")
                .arg(QLatin1String(link::kInternalEvents[i].ValueName), v.EventCodes[i]);
    }
    const std::pair<const char*, const QString*> sounds[] = {{"COM sound file", &v.Sounds.COMSoundFileName},
                                                             {"TCP sound file", &v.Sounds.TCPSoundFileName}};
    for (const auto& [name, file] : sounds) {
        if (link::SoundFileNameOf(*file) != *file)
            return QStringLiteral("the %1 \"%2\" must be the name of a file in the Sounds folder")
                .arg(QLatin1String(name), *file);
    }
    return RefusalOfSettings(SettingsOfOptions(v, copy));
}

std::optional<QString> RefusalOfSettingsAction(const TWindowLink& link)
{
    if (!link.ReachesEngine())
        return QStringLiteral("The receiver cannot be reached: its settings cannot be shown, changed or saved now, "
                              "and nothing was changed. Try again once the window is connected to it.");
    if (link.AllSettingsAnswers() == 0)
        return QStringLiteral("The receiver's settings have not arrived since the window connected to it: they "
                              "cannot be shown, changed or saved until they have, and nothing was changed. Try "
                              "again in a moment.");
    return std::nullopt;
}

TListenerChange ApplyListenerChoice(TTCPConnectionInfo& info, int port, bool started)
{
    TListenerChange change;
    if (port != info.Port) {
        info.Port = port;
        info.Started = started;
        change.Apply = true;
        change.PortChanged = true;
    } else if (started != info.Started) {
        info.Started = started;
        change.Apply = true;
    }
    return change;
}

TPasswordChangePlan PlanPasswordChange(const QString& stored, const QString& oldPassword, const QString& newPassword,
                                       const QString& repeatPassword)
{
    TPasswordChangePlan plan;
    if (!stored.isEmpty()) {
        const bool oldRight = link::VerifyOptionsPassword(oldPassword, stored);
        if (oldRight && (!newPassword.isEmpty() || !repeatPassword.isEmpty())) {
            if (newPassword != repeatPassword) {
                plan.Error = QStringLiteral("New password mismatch!");
            } else {
                plan.Question = QStringLiteral("Are you sure you want to change current password?");
                plan.QuestionCaption = QStringLiteral("Change password?");
                plan.NewPassword = newPassword;
                plan.Done = QStringLiteral("Password changed!");
            }
        } else if (!oldRight) {
            plan.Error = QStringLiteral("Wrong old password entered!");
        } else {
            plan.Question = QStringLiteral("New password is blank. Are you sure you want remove password?");
            plan.QuestionCaption = QStringLiteral("Remove password?");
            plan.Done = QStringLiteral("Password removed!");
        }
        return plan;
    }
    if (newPassword != repeatPassword || newPassword.isEmpty()) {
        plan.Error = QStringLiteral("Please fill up required fields!");
        return plan;
    }
    plan.Question = QStringLiteral("Are you sure you want to set new password?");
    plan.QuestionCaption = QStringLiteral("Password set up");
    plan.NewPassword = newPassword;
    plan.Done = QStringLiteral("New password set!");
    return plan;
}

} // namespace tarvo::receiver
