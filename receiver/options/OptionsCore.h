// The options dialog without its widgets: the values its controls hold, filled from the
// window's copy of the engine settings; the checks OK makes before anything is sent; the
// copy as OK sends it: the operator's changes over what the receiver has now, asking where
// the receiver changed a value too while the dialog was open; what the listener boxes do
// when the dialog closes; and the steps of an options password change. Pure functions; the
// dialog (Options.h) binds them to its controls, and the settings import uses the same
// checks.
#pragma once

#include "receiver/LinkTypes.h"

#include <QString>

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

namespace tarvo::receiver {

constexpr std::size_t kOptionsEventCount = link::kInternalEventCount;

// What the dialog's controls hold. Seconds where the copy keeps milliseconds; event codes
// in their display form ("E 627 99 000"); the three identifiers as the values of their
// hexadecimal spins.
struct TOptionsValues {
    // General.
    int PingTimeMultiplier = 1;
    int PingTimeError = 0;
    int GSMPingTimeMultiplier = 1;
    int GSMPingTimeError = 0;
    int GPRSLastSignal = 5;
    int GSMLastSignal = 60;
    int GPRSRecoveryCount = 1;
    int GSMRecoveryCount = 1;
    int COMHearbitSeconds = 0;
    bool ExternalCOMStarted = false;
    QString ExternalTCPHost;
    QString ExternalTCPPort; // the edit's text
    int TCPHearbitSeconds = 0;
    bool ExternalTCPStarted = false;
    bool StartWithDesktop = false;
    bool RemoveAllObjectsOnStart = false;
    bool RemoveAllObjectsOnStartOnce = false;
    // Connections.
    int TCPListenerPort = 0;
    bool TCPListenerStarted = false;
    bool CloseConnections = false;
    int UDPListenerPort = 0;
    bool UDPListenerStarted = false;
    QString DataPassword;
    int ModemType = 0;
    bool ModemStarted = false;
    // Receiver.
    int ReceiverNr = 0; // 0-FF
    int LineNr = 0;     // 0-F
    int ObjectNr = 0;   // 0-FFFF
    // Internal events, in the order of TInternalEvent.
    std::array<QString, kOptionsEventCount> EventCodes;
    std::array<bool, kOptionsEventCount> EventEnabled{};
    // Sounds.
    TSoundSettings Sounds;

    bool operator==(const TOptionsValues&) const = default;
};

// The internal events as the page "Internal events" names them, in the order of
// TInternalEvent.
extern const std::array<const char*, kOptionsEventCount> kOptionsEventCaptions;

// The controls as the dialog opens. A stored identifier that is no number shows as 0.
TOptionsValues OptionsValuesOf(const TGuiSettings& copy, bool startWithDesktop);

// The values that reach the receiver: those OK sends, and the device listeners' ports and
// "Started" boxes, which the dialog's close applies.
enum class TOptionsFieldGroup { SentByOk, Listeners };

// The dialog when it opened: the window's copy as values (what the receiver had) and what
// the controls showed of it (a control shows a value within its range only).
struct TOptionsOpening {
    TOptionsValues Receivers;
    TOptionsValues Shown;
};

// A value the operator changed since the dialog opened that the receiver changed too
// meanwhile (another window, or the receiver started again with other settings), to
// another value.
struct TOptionsConflict {
    QString Name;      // as the dialog names it: "Receiver", "GPRS multiplier"
    QString Yours;     // as the dialog shows it; empty for the data password
    QString Receivers; // what the receiver has now; empty for the data password
    bool operator==(const TOptionsConflict&) const = default;
};
// The conflicts of `group`: `shown` is what the controls hold, `now` the window's copy as
// values now (OptionsValuesOf).
std::vector<TOptionsConflict> OptionsConflicts(TOptionsFieldGroup group, const TOptionsOpening& opening,
                                               const TOptionsValues& shown, const TOptionsValues& now);
// The question that lists them: Yes replaces them with the operator's values, No keeps the
// receiver's (the operator's other changes go all the same), and, at OK, Cancel sends
// nothing and leaves the dialog open.
QString OptionsConflictQuestion(const std::vector<TOptionsConflict>& conflicts, bool withCancel);
// `now` with the values of `group` the operator changed; with `keepReceivers`, the
// conflicting ones stay as they are now.
TOptionsValues MergeOptions(TOptionsFieldGroup group, const TOptionsOpening& opening, const TOptionsValues& shown,
                            const TOptionsValues& now, bool keepReceivers);
// After OK has sent `sent` (the copy, as values) for the controls' values `shown`: what OK
// sends counts from there on, as the restart leaves the dialog open; the listeners, which the
// close applies, still count from the opening.
void OptionsSent(TOptionsOpening& opening, const TOptionsValues& shown, const TOptionsValues& sent);
// The copy OK sends: `copy` (the window's copy now) with only the values OK sends that the
// operator changed, so that whatever else changed meanwhile is not undone; with
// `keepReceivers`, the conflicting ones stay as they are now. An identifier the receiver
// has not got (a fresh receiver) goes as the dialog shows it. The sound state restarts.
TGuiSettings SettingsOfChangedOptions(const TOptionsOpening& opening, const TOptionsValues& shown, TGuiSettings copy,
                                      bool keepReceivers);

// An identifier spin's text: upper-case hexadecimal without leading zeros.
QString HexSpinText(int value);

// The receiver's data password is the key of the device ciphers: OK sends nothing until it
// has exactly 6 characters.
bool DataPasswordLengthRight(const QString& password);


// Whether the window's copy of the engine settings may be shown, sent or saved now (the
// options, their OK, the settings import and export): the engine must be reachable, and
// its settings must have come since the link was last made, since after a reconnection
// the copy holds what the engine had before. Why not, for a box; none when it may.
std::optional<QString> RefusalOfSettingsAction(const TWindowLink& link);

// The checks a copy of the settings must pass before it is sent: what the link's
// ";"-separated lines can carry, the forwarding peer, and each value within its control's
// range. The first refusal, as a sentence fragment ("the ... must ..."), or none. The
// settings import makes the same checks.
std::optional<QString> RefusalOfSettings(const TGuiSettings& copy);

// The copy with all the values OK sends ("SetIdentifiers=", "SetSettings", "SetSounds="):
// a multiplier of 0 means 1, each heartbeat is on when its interval is above 0, the sound
// state restarts. The listener boxes, the switches and the start with the desktop are not
// part of it.
TGuiSettings SettingsOfOptions(const TOptionsValues& values, TGuiSettings copy);

// The checks of the values themselves: the event codes complete, the sound files plain
// names.
std::optional<QString> RefusalOfOptionValues(const TOptionsValues& values);
// The check of all the values, after the data password's length: RefusalOfOptionValues, then
// RefusalOfSettings of the copy with them all.
std::optional<QString> RefusalOfOptions(const TOptionsValues& values, const TGuiSettings& copy);
// OK's check, after the data password's length: that of the values OK stands for (the
// operator's changes over the copy's, MergeOptions) and of the copy it sends
// (SettingsOfChangedOptions).
std::optional<QString> RefusalOfChangedOptions(const TOptionsOpening& opening, const TOptionsValues& shown,
                                               const TGuiSettings& copy, bool keepReceivers);

// What the dialog's close does with one kind of device listener: a changed port stores the
// port and the "Started" box; an unchanged port stores a changed box alone.
struct TListenerChange {
    bool Apply = false;       // the start or stop line goes out
    bool PortChanged = false; // ShowOptions reports a change
};
TListenerChange ApplyListenerChoice(TTCPConnectionInfo& info, int port, bool started);

// One press of "Change" on the password page, decided from the stored options password
// (its stored form; empty: none) and the three edits.
struct TPasswordChangePlan {
    QString Error;            // shown in an error box; nothing else happens
    QString Question;         // asked with Yes/No when Error is empty
    QString QuestionCaption;
    QString NewPassword;      // sent on Yes ("" removes the password)
    QString Done;             // shown after sending
};
TPasswordChangePlan PlanPasswordChange(const QString& stored, const QString& oldPassword, const QString& newPassword,
                                       const QString& repeatPassword);

} // namespace tarvo::receiver
