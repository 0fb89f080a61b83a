// The GPRS parameter programmer's rules without widgets: the parameter record a module
// takes and answers with (STX, the fields "00" to "17" each as id, value and LF, then CR
// LF), the ".gps" files that hold one record, the time-zone list, and which controls a
// record's values enable. Pure functions with table tests; TForm1 (GprsProgrammer) binds them.
#pragma once

#include "codec/ProgrammingExchange.h"
#include "link/SettingsRules.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tarvo::receiver {

// The controls' values, as the record carries them.
struct TGprsParameters {
    QString Version;      // "00"
    QString Account;      // "01"
    QString Password;     // "02", the module's
    QString SMSNumber;    // "03"
    QString APN;          // "04"
    QString User;         // "05"
    QString APNPassword;  // "06"
    QString ServerIP = QStringLiteral("0.0.0.0"); // "07"
    int Port = 0;         // "08"
    QString DomainName;   // "09"
    QString DNS1 = QStringLiteral("0.0.0.0"); // "10"
    QString DNS2 = QStringLiteral("0.0.0.0"); // "11"
    int DeviceMode = 2;   // "12": list position of "GPRS", "SMS", "GPRS & SMS"
    bool Encrypted = false; // "13"
    QString GprsTestTime = QStringLiteral("10"); // "14", seconds
    QString SMSTestTime = QStringLiteral("1");   // "15", minutes
    QString TimeZone = QStringLiteral("+00:00"); // "16"
    QString SerialNr;     // "17"
    bool operator==(const TGprsParameters&) const = default;
};

inline const QString kNoAddress = QStringLiteral("0.0.0.0");
inline const QStringList kDeviceModes = {QStringLiteral("GPRS"), QStringLiteral("SMS"), QStringLiteral("GPRS & SMS")};

// Which controls the values enable: a domain name and the DNS servers only without a
// server address, a server address only without a domain name, each test time by mode.
struct TGprsEnables {
    bool ServerIP = true;
    bool DomainName = true; // also the DNS servers
    bool GprsTestTime = true;
    bool SMSTestTime = true;
};
TGprsEnables GprsEnables(const TGprsParameters& parameters);

// What each field of the record may hold for the module to use it, named as the window
// labels it. A write checks the form by these rules (RefusalOfParameters), and the
// controls take their lengths and ranges from them.
namespace gprs_rules {
using link::TRuleKind;
using link::TSettingRule;
inline constexpr TSettingRule kVersion{"Version", TRuleKind::Text, 0, 32};
inline constexpr TSettingRule kAccount{"Account", TRuleKind::Text, 1, 8};
inline constexpr TSettingRule kPassword{"Password", TRuleKind::Text, 0, 8, true};
inline constexpr TSettingRule kSMSNumber{"SMS phone Nr.", TRuleKind::Text, 0, 16};
inline constexpr TSettingRule kAPN{"APN", TRuleKind::Text, 0, 32};
inline constexpr TSettingRule kUser{"User", TRuleKind::Text, 0, 16};
inline constexpr TSettingRule kAPNPassword{"APN Password", TRuleKind::Text, 0, 16, true};
inline constexpr TSettingRule kServerIP{"Server IP", TRuleKind::IPv4Address};
// A TCP port: the spin edit holds up to 99999, which no module can connect to.
inline constexpr TSettingRule kPort{"Port", TRuleKind::Integer, 1, 65535};
inline constexpr TSettingRule kDomainName{"Domain Name", TRuleKind::Host, 0, 32};
inline constexpr TSettingRule kDNS1{"DNS1", TRuleKind::IPv4Address};
inline constexpr TSettingRule kDNS2{"DNS2", TRuleKind::IPv4Address};
inline constexpr TSettingRule kDeviceMode{"Device Mode", TRuleKind::Integer, 1, 3};
inline constexpr TSettingRule kGprsTestTime{"GPRS Test time", TRuleKind::Integer, 10, 360};
inline constexpr TSettingRule kSMSTestTime{"SMS Test time", TRuleKind::Integer, 1, 360};
inline constexpr TSettingRule kSerialNr{"Serial nr.", TRuleKind::Text, 0, 0};
} // namespace gprs_rules

// The messages of the programmer.
inline const QString kNoDnsServer = QStringLiteral("Specify at least one DNS server !");
inline const QString kErrorReceivingSettings = QStringLiteral("Error receiving settings !");
inline const QString kIncorrectParameterFile = QStringLiteral("Incorrect parameter file");
inline const QString kCannotLoadSettings = QStringLiteral("Cannot load settings !");
inline const QString kCannotStartProgramming = QStringLiteral("Can not start object module programing !");
inline const QString kModuleAnsweredWithRecord =
    QStringLiteral("The module did not confirm the settings: it answered with its own, which are shown now.");

// "0" put in front until the text has `width` characters.
QString PadWithZeros(const QString& text, int width);
// Leading "0" removed while at least 2 characters remain.
QString StripLeadingZeros(const QString& text);

// The record of the values; none, with kNoDnsServer, when a domain name is entered and
// no DNS server.
std::optional<QString> BuildParameterRecord(const TGprsParameters& parameters, QString* error = nullptr);
// Why the record of the values must not be written, naming the first field in record
// order that the module could not use: an empty account, neither a server address nor a
// domain name, a server or DNS address that is no address, a domain name without a DNS
// server (kNoDnsServer; "0.0.0.0" is none), a port outside 1 to 65535, and any value
// outside its rule or the record's lists. Only what the record carries is checked: a
// disabled control writes only its id. None when the record may be written.
std::optional<QString> RefusalOfParameters(const TGprsParameters& parameters);

// Applies a record's fields to `parameters` in order. False with kErrorReceivingSettings
// at the first field that cannot be read (an id that is no number, a mode or encryption
// that is no number, a mode outside the list); the fields before it stay applied.
bool LoadParameterRecord(const QString& record, TGprsParameters& parameters, QString* error = nullptr);

// A ".gps" file: "1", CR LF, the record, CR LF; 8-bit text in `codePage`.
QByteArray ParameterFileBytes(const QString& record, const QByteArray& codePage);
// The record of a file's bytes; none, with kIncorrectParameterFile, when its first line
// is not "1".
std::optional<QString> ParameterFileRecord(const QByteArray& bytes, const QByteArray& codePage,
                                           QString* error = nullptr);

// The frame asking a module to program (or acknowledging its answer with "OK"): STX,
// "17" + serial number, "02" + password, "98" + command, each with LF, then CR LF.
QString ProgrammingFrame(const QString& serialNumber, const QString& password, const QString& command);

// The command of the frame that opens a write: the module answers it "READY" when the
// serial number and password are its own.
inline const QString kProgrammingStartCommand = QStringLiteral("PROGRAM");
// The command that acknowledges a parameter record the module answers with.
inline const QString kProgrammingAcknowledgement = QStringLiteral("OK");

// What a write sends the module, as 8-bit text in `codePage`: the frame with
// kProgrammingStartCommand, the record, and the frame with kProgrammingAcknowledgement.
codec::TProgrammingFrames ModuleProgrammingFrames(const QString& serialNumber, const QString& password,
                                                  const QString& record, const QByteArray& codePage);

struct TTimeZone {
    QString Description;
    QString Value; // "+02:00"
};
// The 63 zones in list order.
const std::vector<TTimeZone>& TimeZones();
// The offset a description's prefix names: "(GMT -03:30) ..." gives "-03:30", "(GMT) ..."
// "+00:00".
QString TimeZoneValue(const QString& description);

} // namespace tarvo::receiver
