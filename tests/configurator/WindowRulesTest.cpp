// The configurator window's model, version, access and protocol rules without windows:
// for a device, version, access and the technician's choices, which controls are hidden or
// enabled and which items the reporting lists offer, in both configurator builds.
#include "configurator/WindowRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo::configurator {
namespace {

// Picks the profile the store is built with for each case.
enum class TBuild { Plugin, BuiltIn };

// A reporting list's items as text: a translated item as its key and suffix, one shown
// as it is (the protocol's restored items) after "=".
std::vector<std::string> ItemTexts(const TParameterValues& values)
{
    std::vector<std::string> texts;
    // Traced: an item with key "DATA", no suffix and Translated false prints "=DATA", and a
    // translated "GPRS" with suffix "_SIM1" prints "GPRS_SIM1".
    for (const TReportingItem& item : values.ReportingItems)
        texts.push_back((item.Translated ? "" : "=") + item.Key + item.Suffix);
    return texts;
}

// A selection is an index into the list: 0 is the empty item, 1 GPRS, 2 DATA, 3 SMS. Several
// models stop at DATA.
const std::vector<std::string> kFourItems = {"", "GPRS", "DATA", "SMS"};
const std::vector<std::string> kThreeItems = {"", "GPRS", "DATA"};

TEST(WindowRules, FollowTheDevicesModelVersionAccessAndChoices)
{
    // Each case builds a store for one device and version, sets access, the technician's check
    // boxes and selections, applies protocols in order, and then checks control flags, the
    // reporting list and the selections left afterwards.
    const struct {
        const char* what;
        // The same device can differ by build: the built-in build treats QX58 as no model of its
        // own and shows In1 and PGM on ZR71 1.22.
        TBuild build;
        const char* device;
        // The version changes rules: ZR71 on 1.21 has no In1, and WX4 shows the second backup
        // phone on 1.27 but not on 1.26.
        const char* version;
        // Without full access, ZR71 hides its panel number and access codes, and list C locks the
        // account unless AccountChk is set.
        bool fullAccess;
        // CidPing alone changes the QX58 case with protocol 83: the CID code, group and zone edits
        // are enabled there, while cidCodeEdt is disabled in the first QX58 case.
        bool accountChk, simPinChk, cidPing;
        int primary, backup;                 // selections before any protocol
        std::vector<std::string> protocols;  // selected one after the other
        // Only the names listed are checked. Z71M with primary 1 and backup 4, both GPRS items,
        // enables the second backup phone; primary 4 with backup 2, a DATA item, disables it.
        std::vector<std::string> hidden, shown, disabled, enabled;
        // Expected ItemTexts output once all protocols are applied; a protocol may cut the list or
        // bring items back untranslated.
        std::vector<std::string> items;
        // Protocol 83 with primary 2, the DATA item, resets it to 0 while backup 1, GPRS, stays;
        // Z71M drops primary 5, DATA_SIM2, to 0 but keeps all seven items.
        int primaryAfter, backupAfter;
    } cases[] = {
        {"QX58: three items, SIA-IP group instead of the key edit, no SMS ping",
         TBuild::Plugin, "Dev: QX58", "Ver: 1.27", true, false, false, false, 1, 2, {},
         {"EncryptionKeySpn", "EncryptionKeyLab", "SMSPingTimeChk", "SMSPingTimeSpn", "minLab", "NoLangGroupBox5",
          "NoLangSIM2Pnl", "panelNrEdt"},
         {"siaIpSettingsGrp", "AccessCode2Edt", "NoLangUserRightsPnl", "In1Cmb", "SMSlanguageCmb"},
         {"Tel1Edt", "ServerIPAddress2Edt", "cidCodeEdt"}, {"ServerIPaddress1Edt", "PortSpn", "Tel2Spn"},
         kThreeItems, 1, 2},
        {"QX58 with protocol 83: DATA reset to none, the three items kept",
         TBuild::Plugin, "Dev: QX58", "Ver: 1.27", true, false, false, true, 2, 1, {"83"},
         {}, {}, {"SecondBackupTelEdt", "SecondBackupReportingTelLab"}, {"cidCodeEdt", "cidGroupEdt", "cidZoneEdt"},
         kThreeItems, 0, 1},
        {"Z71M: seven items, SIM 2 access, labels numbered; item 4 as backup opens its server",
         TBuild::Plugin, "Dev: Z71M", "Ver: 1.27", true, false, false, false, 1, 4, {},
         {"siaIpSettingsGrp"}, {"NoLangSIM2Pnl", "EncryptionKeySpn", "SMSPingTimeChk"},
         {"Tel2Spn", "Tel1Edt"},
         {"ServerIPAddress2Edt", "PortSp1", "orDomainLab", "SecondBackupTelEdt", "SecondBackupReportingTelLab"},
         {"", "GPRS_SIM1", "DATA_SIM1", "SMS_SIM1", "GPRS_SIM2", "DATA_SIM2", "SMS_SIM2"}, 1, 4},
        {"Z71M: second backup phone only with IP on both channels",
         TBuild::Plugin, "Dev: Z71M", "Ver: 1.27", true, false, false, false, 4, 2, {},
         {}, {}, {"SecondBackupTelEdt", "ServerIPAddress2Edt"}, {"Tel2Spn", "ServerIPaddress1Edt"},
         {"", "GPRS_SIM1", "DATA_SIM1", "SMS_SIM1", "GPRS_SIM2", "DATA_SIM2", "SMS_SIM2"}, 4, 2},
        {"Z71M with protocol 83: seven items are not cut",
         TBuild::Plugin, "Dev: Z71M", "Ver: 1.27", true, false, false, false, 5, 1, {"83"},
         {}, {}, {"SecondBackupTelEdt", "ServerIPaddress1Edt", "Tel1Edt"}, {},
         {"", "GPRS_SIM1", "DATA_SIM1", "SMS_SIM1", "GPRS_SIM2", "DATA_SIM2", "SMS_SIM2"}, 0, 1},
        {"ZR71 on 1.21 with full access: panel number, no In1, no SMS",
         TBuild::Plugin, "Dev: ZR71", "Ver: 1.21", true, false, false, false, 0, 0, {},
         {"In1Cmb", "PGMCmb", "SMSPingTimeChk", "NoLangGroupBox5", "SMSlanguageCmb"},
         {"panelNrLab", "panelNrEdt", "digits4la2", "AccessCode2Edt", "SimCardPinEdt"},
         {"ServerIPaddress1Edt", "Tel1Edt", "SecondBackupTelEdt"}, {"SimCardPinEdt", "AccountNrEdt"},
         kThreeItems, 0, 0},
        {"ZR71 on 1.21 without full access: no panel number",
         TBuild::Plugin, "Dev: ZR71", "Ver: 1.21", false, false, false, false, 0, 0, {},
         {"panelNrLab", "panelNrEdt", "digits4la2", "AccessCodeEdt", "AccessCode2Edt", "NoLangUserRightsPnl",
          "SimCardPinEdt", "GPRSPingTimeChk", "CMSPhonesGrd", "ReturnToPrimaryAfterEdt"},
         {}, {"AccountNrEdt", "AccountLab"}, {}, kThreeItems, 0, 0},
        {"WX4 on 1.26: no second backup phone, one access code",
         TBuild::Plugin, "Dev: WX4", "Ver: 1.26", true, false, false, false, 1, 1, {},
         {"NoLangGroupBox5", "AccessCode2Edt", "NoLangUserRightsPnl", "panelNrEdt"},
         {"SMSPingTimeChk", "In1Cmb", "SimCardPinEdt", "EncryptionKeySpn"}, {}, {"AccountNrEdt", "SimCardPinEdt"},
         kFourItems, 1, 1},
        {"WX4 on 1.27: second backup phone",
         TBuild::Plugin, "Dev: WX4", "Ver: 1.27", true, false, false, false, 1, 1, {},
         {}, {"NoLangGroupBox5"}, {}, {"SecondBackupTelEdt"}, kFourItems, 1, 1},
        {"list C without full access, account right only: account editable, no SIM PIN",
         TBuild::Plugin, "Dev: Z71", "Ver: 1.27", false, true, false, false, 0, 0, {},
         {"SimCardPinEdt", "SimCardPINLab", "AccessCodeEdt", "Digits4Lab", "GPRSPingTimeChk", "SMSPingTimeChk",
          "TestTimeSpn", "WirelessProgrammingPhonesLab", "SMSmodeAfterSpn", "timesLab", "NoLangUserRightsPnl"},
         {"NoLangGroupBox5"}, {}, {"AccountNrEdt", "AccountLab"}, kFourItems, 0, 0},
        {"list C without full access, SIM PIN right only: PIN shown, not editable; account locked",
         TBuild::Plugin, "Dev: Z71", "Ver: 1.27", false, false, true, false, 0, 0, {},
         {}, {"SimCardPinEdt", "SimCardPINLab"}, {"SimCardPinEdt", "AccountNrEdt", "AccountLab"}, {}, kFourItems,
         0, 0},
        {"list C with full access: SIM PIN shown and editable, user rights",
         TBuild::Plugin, "Dev: Z71", "Ver: 1.27", true, false, false, false, 0, 0, {},
         {"NoLangSIM2Pnl"}, {"SimCardPinEdt", "NoLangUserRightsPnl", "AccessCode2Edt", "Digits4La1"}, {},
         {"SimCardPinEdt", "AccountNrEdt"}, kFourItems, 0, 0},
        {"old version: no SMS language, send type, In1 or PGM",
         TBuild::Plugin, "Dev: Z71", "Ver: 1.21", true, false, false, false, 0, 0, {},
         {"SMSlanguageLab", "SMSlanguageCmb", "SendSMSLab", "SendSMSTypeCmb", "In1Lab", "In1Cmb", "PGMLab", "PGMCmb"},
         {}, {}, {}, kFourItems, 0, 0},
        {"Z71P: no In1 or PGM",
         TBuild::Plugin, "Dev: Z71P", "Ver: 1.27", true, false, false, false, 0, 0, {},
         {"In1Cmb", "PGMLab"}, {"SMSlanguageCmb", "SMSPingTimeChk"}, {}, {}, kFourItems, 0, 0},
        {"protocol 83 with DATA chosen: reset to none, lists cut to GPRS, second backup phone off",
         TBuild::Plugin, "Dev: Z71", "Ver: 1.27", true, false, false, false, 2, 1, {"83"},
         {}, {}, {"SecondBackupTelEdt", "SecondBackupReportingTelLab", "Tel1Edt"}, {}, {"", "GPRS"}, 0, 1},
        {"protocol 83 then another: DATA and SMS back untranslated, selection stays none",
         TBuild::Plugin, "Dev: Z71", "Ver: 1.27", true, false, false, false, 3, 1, {"83", "10"},
         {}, {}, {}, {}, {"", "GPRS", "=DATA", "=SMS"}, 0, 1},
        {"another protocol with GPRS on both channels: second backup phone on",
         TBuild::Plugin, "Dev: Z71", "Ver: 1.27", true, false, false, false, 1, 1, {"10"},
         {}, {}, {}, {"SecondBackupTelEdt", "SecondBackupReportingTelLab"}, kFourItems, 1, 1},
        {"built-in: QX58 is no model of its own, SMS and key edit as for any",
         TBuild::BuiltIn, "Dev: QX58", "Ver: 1.27", true, false, false, false, 3, 0, {"83", "10"},
         {"siaIpSettingsGrp", "panelNrEdt"}, {"EncryptionKeySpn", "SMSPingTimeChk", "In1Cmb"}, {}, {},
         {"", "GPRS", "=DATA", "=SMS"}, 0, 0},
        {"built-in: ZR71 has In1 and PGM on a new version, no panel number",
         TBuild::BuiltIn, "Dev: ZR71", "Ver: 1.22", true, false, false, false, 0, 0, {},
         {"panelNrEdt", "NoLangGroupBox5"}, {"In1Cmb", "PGMCmb", "SMSPingTimeChk"}, {}, {}, kFourItems, 0, 0},
        {"built-in: Z71P is list C through Z71, with In1 and PGM",
         TBuild::BuiltIn, "Dev: Z71P", "Ver: 1.27", false, false, false, false, 0, 0, {},
         {"AccessCode2Edt", "SMSPingTimeChk"}, {"In1Cmb", "NoLangGroupBox5"}, {"AccountNrEdt"}, {}, kFourItems, 0,
         0},
    };
    // A new store for each case, so no selection or cut list carries into the next one.
    for (const auto& c : cases) {
        TParameterStore store(c.build == TBuild::Plugin ? TConfiguratorProfile::Plugin()
                                                        : TConfiguratorProfile::BuiltIn());
        // Model (000) and version (002) come as text with their prefixes, the way the device
        // reports them.
        store.ShowPacket({0, 0, 0, 0, "F1", {{"000", c.device}, {"001", "SN: 1"}, {"002", c.version}}});
        // The protocol list must be known before any case selects a code from it.
        store.ShowProtocols({{"700", "10 CID"}, {"701", "83 GPRS only"}});
        store.ApplyDeviceType(); // as 020 or the connection does
        store.SetFullAccess(c.fullAccess);
        TParameterValues& v = store.Values();
        v.AccountChk = c.accountChk;
        v.SIMcardPINchk = c.simPinChk;
        v.CidPing = c.cidPing;
        v.ReportingPrimary = c.primary;
        v.ReportingBackup = c.backup;
        // ProtocolReportingItems runs after each selection, as the window would, so "83" then "10"
        // first cuts the lists and then brings back DATA and SMS untranslated; the selection that
        // 83 reset to 0 stays 0.
        for (const std::string& code : c.protocols) {
            v.Protocols.SelectCode(code);
            ProtocolReportingItems(v, store.Model());
        }
        // The rules are computed once, after all changes; flags are looked up by control name.
        const TWindowRules rules = WindowRules(store);
        for (const std::string& name : c.hidden)
            EXPECT_TRUE(rules.Flags(name).Hidden) << c.what << ": " << name;
        for (const std::string& name : c.shown)
            EXPECT_FALSE(rules.Flags(name).Hidden) << c.what << ": " << name;
        for (const std::string& name : c.disabled)
            EXPECT_FALSE(rules.Flags(name).Enabled) << c.what << ": " << name;
        for (const std::string& name : c.enabled)
            EXPECT_TRUE(rules.Flags(name).Enabled) << c.what << ": " << name;
        // Items and selections are read from v, which the protocol steps may have changed.
        EXPECT_EQ(ItemTexts(v), c.items) << c.what;
        EXPECT_EQ(v.ReportingPrimary, c.primaryAfter) << c.what;
        EXPECT_EQ(v.ReportingBackup, c.backupAfter) << c.what;
        // Every name a rule sets is one the window has; the captions of Z71M count the SIM.
        const bool z71m = std::string(c.device) == "Dev: Z71M";
        // Z71M gives the APN caption the suffix " 1" and adds apnLa2; other devices have an empty
        // suffix and no apnLa2 entry.
        EXPECT_EQ(rules.Captions.at("APNLab").Suffix, z71m ? " 1" : "") << c.what;
        EXPECT_EQ(rules.Captions.count("apnLa2"), z71m ? 1u : 0u) << c.what;
    }
}

// Before a read, lists cut by the protocol get their phone channels back; whole lists
// stay as they are.
TEST(WindowRules, ReadRestoresCutReportingLists)
{
    const struct {
        const char* what;
        TBuild build;
        const char* device;
        std::vector<std::string> items;
    } cases[] = {
        {"list C: DATA and SMS", TBuild::Plugin, "Dev: Z71", {"", "GPRS", "=DATA", "=SMS"}},
        {"ZR71: DATA only", TBuild::Plugin, "Dev: ZR71", {"", "GPRS", "=DATA"}},
        {"built-in ZR71: both", TBuild::BuiltIn, "Dev: ZR71", {"", "GPRS", "=DATA", "=SMS"}},
    };
    for (const auto& c : cases) {
        TParameterStore store(c.build == TBuild::Plugin ? TConfiguratorProfile::Plugin()
                                                        : TConfiguratorProfile::BuiltIn());
        store.ShowPacket({0, 0, 0, 0, "F1", {{"000", c.device}, {"002", "Ver: 1.27"}}});
        store.ApplyDeviceType();
        // Cutting to two items leaves the empty item and GPRS, as protocol 83 does for list C.
        store.Values().ReportingItems.resize(2);
        // Appends the model's phone channels untranslated: DATA and SMS for Z71, only DATA for
        // ZR71 in the plugin build, and both in the built-in build.
        RestoreReportingItems(store.Values(), store.Model());
        EXPECT_EQ(ItemTexts(store.Values()), c.items) << c.what;
        // Run again on the restored list, it must not append the channels a second time.
        RestoreReportingItems(store.Values(), store.Model());
        EXPECT_EQ(ItemTexts(store.Values()), c.items) << c.what << ", again";
    }
}

} // namespace
} // namespace tarvo::configurator
