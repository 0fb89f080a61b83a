// The configurator's parameter store (TParameterStore): the values of one device's
// settings as the configurator window's pages hold them, the rule by which each received
// parameter reaches its page (Show) and by which each packet to write is built from the
// pages (Collect), and the model, version and access tests that shape both. No widgets:
// the window binds its controls to TParameterValues, and the plug-in's silent operations
// use the store alone. Device texts stay 8-bit bytes here. One owner, one thread.
//
// Show: received packet --ShowPacket--> values (by the packet's first id)
// Collect: values --CollectWritePackets--> packets 1 to 6 of a write
#pragma once

#include "configurator/PacketParser.h"
#include "configurator/DataCommunication.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::configurator {

inline constexpr std::string_view kDefaultAccessCode = "418257";
// Version texts from which a device has more parameters.
inline constexpr std::string_view kVersionNewParameters = "Ver: 1.22";
inline constexpr std::string_view kVersionSecondBackupPhone = "Ver: 1.27";
// The protocol under which a device reports over GPRS alone.
inline constexpr std::string_view kProtocolGprsOnly = "83";

// The model and version tests of the window. Model lists come from the profile; every test
// is a case-sensitive prefix test of the device text ("Dev: Z71M" is in list C through
// "Dev: Z71"), except the "exactly" ones. Versions compare as texts, character by
// character ("Ver: 1.3" is at least "Ver: 1.22", "Ver: 1.100" is not).
struct TDeviceModel {
    TConfiguratorProfile Profile;
    std::string Device;  // parameter 000, "Dev: " and the model
    std::string Version; // parameter 002, "Ver: " and the version

    bool InListA() const { return IsModelInList(Device, Profile.ModelListA); }
    bool InListB() const { return IsModelInList(Device, Profile.ModelListB); }
    bool InListC() const { return IsModelInList(Device, Profile.ModelListC); }
    bool InListD() const { return IsModelInList(Device, Profile.ModelListD); }
    bool IsZ71K() const { return Device.starts_with("Dev: Z71K"); }
    bool IsExactlyZ71M() const { return Device == "Dev: Z71M"; }
    bool IsExactlyZ71P() const { return Profile.KnowsZ71P && Device == "Dev: Z71P"; }
    bool VersionAtLeast(std::string_view version) const { return std::string_view(Version) >= version; }
    bool IsNewVersion() const { return VersionAtLeast(kVersionNewParameters); }
    // Lists B and D have no SMS channel: no SMS reporting item, no SMS ping.
    bool HasSms() const { return !InListB() && !InListD(); }
    // Characters of the channel strings 020 and 021.
    std::size_t ChannelWidth() const { return IsExactlyZ71M() ? 16 : 8; }
    // Z71P and list D have no "Open/Close" events (row 1 of the event selection).
    bool EventRowShown(std::size_t row) const { return row != 1 || !(IsExactlyZ71P() || InListD()); }
};

// Full access: a device outside list C has one access code; one in list C grants it only
// to the second code (its four digits followed by "00").
bool HasFullAccess(const TDeviceModel& model, std::string_view currentCode, std::string_view accessCode2);

// Keys of the page tree's nodes, in order.
std::vector<std::string> PageTreeKeys(const TDeviceModel& model, bool fullAccess, bool textSmsReporting);

// The flag a special event code cell carries.
enum class TCodeFlag : std::uint8_t {
    Unset,    // the cell was never filled: not written back
    None,     // the device's value was shorter than 3 characters
    Active,   // "True"
    Inactive, // "False"
};

// An item of a drop-down list: a code and its text. Key set: the text is the translation
// of that language key (lists the window builds); else Text, the device's bytes.
struct TCodeItem {
    std::string Code;
    std::string Text;
    std::string Key;
};

struct TCodeList {
    std::vector<TCodeItem> Items;
    int Selected = -1; // none

    // The selected item's code, empty when none.
    std::string SelectedCode() const;
    // Selects the first item with the code; false, leaving the selection, when none has it.
    bool SelectCode(std::string_view code);
};

// An item of the reporting lists: the translation of Key (none for the empty item), then
// Suffix ("_SIM1"). Untranslated items show Key as it is.
struct TReportingItem {
    std::string Key;
    std::string Suffix;
    bool Translated = true;
};

struct TNameRow {
    std::string Number;
    std::string Name;
};

struct TEventCodeRow {
    std::string Event;                // column 0, as the device sent it
    std::array<std::string, 2> Codes; // columns 1 and 2, as shown ("E 130 01 001")
    std::array<TCodeFlag, 3> Flags{}; // per column
};

inline constexpr std::size_t kPhoneRows = 4;
inline constexpr std::size_t kEventRows = 4;

// Everything the pages show, by control. Numbers are what the numeric controls hold.
struct TParameterValues {
    // Status panels (000 to 002).
    std::string Device, SerialNumber, Version;
    // Page MainTbs.
    std::int64_t AccountNr = 0xFFFF; // "FFFF" until a device gives its account
    bool HexMode = true;
    std::string SimCardPin, AccessCode = "0", AccessCode2, PanelNr = "1";
    TCodeList PanelTypes, In1, PGM;
    bool GPRSPingTimeChk = false, DATAPingTimeChk = false, SMSPingTimeChk = false, TestTimeChk = false;
    std::int64_t GPRSPingTime = 30, DataPingTime = 3, SMSPingTime = 3, TestTime = 0;
    std::int64_t ReturnToPrimaryAfter = 0, SMSmodeAfter = 0;
    // Page GPRSGSMReportingTbs.
    std::vector<TReportingItem> ReportingItems; // both reporting lists hold the same items
    int ReportingPrimary = -1, ReportingBackup = -1;
    std::string Server1, Tel1, Server2, Tel2, SecondBackupTel;
    std::int64_t Port1 = 0, Port2 = 0;
    std::string APN, User, Password, DNS1, DNS2, APN2, User2, Password2;
    TCodeList Protocols;
    std::string EncryptionKey;    // EncryptionKeySpn: every model but list B
    std::string EncryptionKeyB;   // EncryptionKeyEdt: list B
    std::string ReceiverNumber, AccountPrefix, ModuleId, CidCode, CidGroup, CidZone;
    bool EncryptionEnabled = false, CidPing = false;
    std::vector<TEventCodeRow> SpecialEventCodes;
    // Page TextSMSreportingTbs.
    int SendSMSType = -1; // 0 described events only, 1 all
    TCodeList SMSLanguages;
    std::string AccountName;
    std::array<std::string, kPhoneRows> PhoneNames;
    std::array<std::array<bool, kPhoneRows>, kEventRows> EventsSelection{}; // [event row][phone]
    std::vector<TNameRow> Partitions, Users, Zones;
    // Page ComportTbs.
    bool TextSMSReportingChk = false, SIMcardPINchk = false, AccountChk = false;
    std::array<std::string, kPhoneRows> CMSPhones;
    // Remembered codes: their lists may arrive after packet 1.
    std::string PanelTypeCode, ProtocolCode, SMSLanguageCode;
};

// Where an entry check failed: the language key of the message, the page and the control
// to show.
struct TInputRefusal {
    std::string Key;
    std::string Page;
    std::string Control;
};

// What a collected packet is for: a settings file keeps no first access code, and no second
// one unless the window has full access.
enum class TCollectFor { Device, SettingsFile };

class TParameterStore {
public:
    explicit TParameterStore(const TConfiguratorProfile& profile);

    const TDeviceModel& Model() const { return m_model; }
    TParameterValues& Values() { return m_values; }
    const TParameterValues& Values() const { return m_values; }
    bool FullAccess() const { return m_fullAccess; }
    void SetFullAccess(bool fullAccess) { m_fullAccess = fullAccess; }
    // The access rule for the device shown and a current code.
    bool FullAccessFor(std::string_view currentCode) const;
    // A device that answers the wake-up: its status comes next.
    void ForgetDevice();

    // A received packet: "F1" to the main parameters; "F3" by the group of its first id
    // (all its parameters go to that group); anything else ignored. Every packet sets the
    // account number back to hexadecimal.
    void ShowPacket(const TPacket& packet);
    void ShowParameters(const TPacketDataArray& parameters);
    void ShowMainParameters(const TPacketDataArray& parameters);
    void ShowAccountName(const TPacketDataArray& parameters);
    void ShowPartitionNames(const TPacketDataArray& parameters);
    void ShowUserNames(const TPacketDataArray& parameters);
    void ShowZoneNames(const TPacketDataArray& parameters);
    void ShowSpecialEventCodes(const TPacketDataArray& parameters); // rows anew
    void ShowPanelTypes(const TPacketDataArray& parameters);        // list anew
    void ShowProtocols(const TPacketDataArray& parameters);
    void ShowSMSLanguages(const TPacketDataArray& parameters);

    // One parameter by its id, shown as a packet would show it but without emptying its
    // grid or list. False for an id no page holds.
    bool SetParameter(std::string_view id, std::string_view value);
    // One parameter as a write (or, for 000 to 002 and the lists, the pages) would give it;
    // none when it is not sent under the device's rules.
    std::optional<std::string> GetParameter(std::string_view id) const;

    // Packets of a write, each built afresh.
    TPacketDataArray CollectMainParameters(TCollectFor purpose = TCollectFor::Device) const; // packet 1
    TPacketDataArray CollectAccountName() const;                                              // 2
    TPacketDataArray CollectPartitionNames() const;                                           // 3
    TPacketDataArray CollectUserNames() const;                                                // 4
    TPacketDataArray CollectZoneNames() const;                                                // 5
    TPacketDataArray CollectSpecialEventCodes() const;                                        // 6
    TPacketDataArray CollectPanelTypes() const; // settings files only
    TPacketDataArray CollectProtocols() const;
    // Packets 1 to 6, in order.
    std::vector<TPacketDataArray> CollectWritePackets() const;

    // Entry checks before a write; the first that fails, or none.
    std::optional<TInputRefusal> CheckInputs() const;

    // Lays out the grids and the In1 and PGM lists for the device shown: every grid but the
    // special event codes loses its contents.
    void InitGrids();
    // Rebuilds both reporting lists for the device shown; their selections are lost.
    void ApplyDeviceType();
    // The channel strings 020 and 021 of the reporting lists, and back.
    std::string GetPrimaryChannels() const;
    std::string GetBackupChannels() const;
    void SetPrimaryChannels(std::string_view text);
    void SetBackupChannels(std::string_view text);
    // Users and zones the device holds.
    std::size_t NameRows() const { return m_model.IsNewVersion() ? 32 : 16; }

private:
    void ShowMainParameter(const TPacketData& p);
    void ShowSpecialEventCode(const TPacketData& p);
    void SetUserRights(std::string_view text);
    std::string GetUserRights() const;

    TDeviceModel m_model;
    TParameterValues m_values;
    bool m_fullAccess = true;
};

// Text helpers of the pages, table-tested.
// `fill` in front up to `width`; a text of the width or longer cut to its first `width`.
std::string PadLeft(char fill, std::string_view text, std::size_t width);
// Display text of a special event code value ("01113001001" gives "E 130 01 001").
std::string FormatEventCode(std::string_view value);
// Device code of a display text ("E 130 01 001" gives "113001001").
std::string ParseEventCode(std::string_view text);
std::string StripPlusSign(std::string_view text);
// After an edit of a name grid: the padded number of a row (width 2 for partitions, 3 for
// users and zones), "" for a row with neither number nor name.
std::string PaddedRowNumber(std::string_view number, std::string_view name, std::size_t width);
// Whether a key may be typed into a phone cell or edit at the caret position.
bool PhoneKeyAccepted(char32_t key, int caretPosition);
// Whether a key may be typed into a name grid's number column.
bool NumberKeyAccepted(char32_t key);
// GPRS ping period rounded to tens of seconds, halves to even, kept within 30 to 1800.
std::int64_t RoundPingTime(std::int64_t seconds);

} // namespace tarvo::configurator
