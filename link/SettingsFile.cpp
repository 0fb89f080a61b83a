// The settings file form of the groups, for the settings import and export: the windows'
// copy of the settings in the sections of an INI file. Window thread only.
#include "link/Settings.h"

#include "link/OptionsPassword.h"
#include "link/SettingsGroups.h"

namespace tarvo::link {

using platform::TIniFile;
using namespace stored;

// Reads section "MessageReceiving", then "Objects". The value lists come first; then come the data
// password, CloseConnections, one code per internal event and the switches, which the lists leave
// out. A null host only loses the report: Refuse still logs the refusal.
void TSettingsStore::LoadMessageReceivingSettings(const TIniFile& file, TMessageReceivingSettings& copy,
                                                  ISettingsHost* host)
{
    const QString section = S("MessageReceiving");
    LoadFromFile(kReceivingValues, copy, file, section, host);
    // A missing password is read as the default receiver password and judged like a stored one; a
    // refused value leaves copy.Password as it was.
    TakePassword(copy.Password, file.ReadString(section, S("Password"), S(kDefaultReceiverPassword)), host);
    // Only a stored 1 turns CloseConnections on: any other number, or a missing value read as 0,
    // leaves it off.
    copy.CloseConnections = file.ReadInteger(section, S("CloseConnections"), 0) == 1;
    for (std::size_t i = 0; i < kInternalEventCount; ++i) {
        const TInternalEventInfo& event = kInternalEvents[i];
        copy.EventCodes[i] = file.ReadString(section, S(event.ValueName), S(event.DefaultCode));
    }
    // A missing value reaches SetEventGenerationSwitches as -1.
    copy.SetEventGenerationSwitches(file.ReadInteger(section, S("EventGenerationSwitches"), -1));
    // BadMessagesMaxSize is registry only, so this walk skips it; the two remove-all flags take
    // their defaults when missing.
    LoadFromFile(kObjectsValues, copy, file, S("Objects"), host);
}

void TSettingsStore::SaveMessageReceivingSettings(TIniFile& file, const TMessageReceivingSettings& copy)
{
    TFileWriter w(file, S("MessageReceiving"));
    TFileWriter objects(file, S("Objects"));
    // The password is always written to a file (`password` true), so an import can restore it.
    WriteMessageReceiving(copy, w, objects, true);
}

void TSettingsStore::LoadIdentifierSettings(const TIniFile& file, TIdentifierSettings& copy)
{
    // No host is passed, and these texts have no Take of their own, so nothing is refused here;
    // Classificator is registry only and is skipped.
    LoadFromFile(kIdentifierValues, copy, file, S("CodesAndIdentifiers"), nullptr);
}

void TSettingsStore::SaveIdentifierSettings(TIniFile& file, const TIdentifierSettings& copy)
{
    TFileWriter w(file, S("CodesAndIdentifiers"));
    SaveValues(kIdentifierValues, copy, w);
}

void TSettingsStore::LoadExternalTCPSettings(const TIniFile& file, TExternalTCPSettings& copy)
{
    const QString section = S("ExternalTCP");
    LoadFromFile(kExternalTCPValues, copy, file, section, nullptr);
    // One stored "Started" feeds both fields, matching the save, which writes Reconnect under that
    // name; a missing value leaves both false.
    copy.Started = copy.Reconnect = file.ReadBool(section, S("Started"), false);
}

void TSettingsStore::SaveExternalTCPSettings(TIniFile& file, const TExternalTCPSettings& copy)
{
    TFileWriter w(file, S("ExternalTCP"));
    WriteExternalTCP(copy, w);
}

void TSettingsStore::LoadExternalCOMSettings(const TIniFile& file, TExternalCOMSettings& copy, ISettingsHost* host)
{
    const QString section = S("ExternalCOM");
    // The serial values are read first, in the order WriteExternalCOM writes them. Absent or
    // refused values keep their fields.
    ReadSerial(copy.Port, file, section, host);
    LoadFromFile(kExternalCOMValues, copy, file, section, host);
    copy.Started = file.ReadBool(section, S("Started"), false);
}

void TSettingsStore::SaveExternalCOMSettings(TIniFile& file, const TExternalCOMSettings& copy)
{
    TFileWriter w(file, S("ExternalCOM"));
    WriteExternalCOM(copy, w);
}

void TSettingsStore::LoadGeneralSettings(const TIniFile& file, TGeneralSettings& copy, TWindowGeneralSettings* window)
{
    const QString section = S("General");
    // A null window skips the main window's values, leaving only the engine's.
    if (window)
        LoadFromFile(kWindowGeneralValues, *window, file, section, nullptr);
    LoadFromFile(kGeneralValues, copy, file, section, nullptr);
    // Whatever was read, or the default for a missing password, passes through
    // NormalizeOptionsPassword before the copy keeps it.
    copy.OptPassword = NormalizeOptionsPassword(copy.OptPassword);
}

void TSettingsStore::SaveGeneralSettings(TIniFile& file, const TGeneralSettings& copy,
                                         const TWindowGeneralSettings* window)
{
    TFileWriter w(file, S("General"));
    WriteGeneral(&copy, window, w);
}

void TSettingsStore::LoadSoundSettings(const TIniFile& file, TSoundSettings& copy, ISettingsHost* host)
{
    LoadFromFile(kSoundValues, copy, file, S("Sounds"), host);
}

void TSettingsStore::SaveSoundSettings(TIniFile& file, const TSoundSettings& copy)
{
    TFileWriter w(file, S("Sounds"));
    SaveValues(kSoundValues, copy, w);
}

void TSettingsStore::LoadModemSettings(const TIniFile& file, TModemSettings& copy, ISettingsHost* host)
{
    const QString section = S("Modem");
    // Serial values first, then the modem's own, as WriteModem writes them.
    ReadSerial(copy.Port, file, section, host);
    LoadFromFile(kModemValues, copy, file, section, host);
}

void TSettingsStore::SaveModemSettings(TIniFile& file, const TModemSettings& copy)
{
    TFileWriter w(file, S("Modem"));
    WriteModem(copy, w);
}

void TSettingsStore::LoadSerialSettings(const TIniFile& file, const QString& section, TSerialSettings& copy,
                                        ISettingsHost* host)
{
    // Only the serial values are read, from whatever section the caller names.
    ReadSerial(copy, file, section, host);
}

void TSettingsStore::SaveSerialSettings(TIniFile& file, const QString& section, const TSerialSettings& copy)
{
    TFileWriter w(file, section);
    WriteSerial(copy, w);
}

} // namespace tarvo::link
