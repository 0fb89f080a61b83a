/*
 * Each rule step writes hidden and enabled flags, or caption keys with suffixes, into a
 * TWindowRules keyed by component name. Hide and Enable create an entry with the design defaults
 * the first time a name is touched, so a later step simply overwrites what an earlier one set for
 * that control. WindowRules builds a fresh set and runs the steps in a fixed order, so the result
 * depends only on the store's model, access and values. ProtocolReportingItems and
 * RestoreReportingItems differ from the rule steps: they edit the reporting selections and item
 * list in the values themselves.
 */
#include "configurator/WindowRules.h"

namespace tarvo::configurator {

namespace {

// Items 1 and 4 of the reporting lists (GPRS, and GPRS of SIM 2) use a server address.
bool IsIpChannel(int item)
{
    // Item 0 is the empty item; ChannelRules treats 0 and below as no channel.
    return item == 1 || item == 4;
}

bool GprsOnly(const TParameterValues& values)
{
    return values.Protocols.SelectedCode() == kProtocolGprsOnly;
}

struct TChannelControls {
    std::initializer_list<const char*> Server; // address, domain and port
    std::initializer_list<const char*> Phone;
};

// For example, item 1 enables the server controls and disables the phone controls, item 2 does the
// reverse, and item 0 or -1 disables both.
void ChannelRules(TWindowRules& rules, int item, const TChannelControls& controls)
{
    const bool none = item <= 0;
    rules.Enable(controls.Server, !none && IsIpChannel(item));
    rules.Enable(controls.Phone, !none && !IsIpChannel(item));
}

} // namespace

TControlFlags TWindowRules::Flags(const std::string& name) const
{
    const auto it = Controls.find(name);
    // A name no step has touched reads as not hidden and enabled.
    return it == Controls.end() ? TControlFlags{} : it->second;
}

void TWindowRules::Hide(std::initializer_list<const char*> names, bool hidden)
{
    // operator[] inserts default flags for an unseen name, so hiding a control leaves its Enabled
    // flag at true.
    for (const char* name : names)
        Controls[name].Hidden = hidden;
}

void TWindowRules::Enable(std::initializer_list<const char*> names, bool enabled)
{
    for (const char* name : names)
        Controls[name].Enabled = enabled;
}

void DeviceTypeRules(TWindowRules& rules, const TDeviceModel& model)
{
    const bool z71m = model.IsExactlyZ71M();
    // With two SIM cards the labels say which one they belong to.
    const std::string sim1 = z71m ? " 1" : "";
    rules.Captions["APNLab"] = {"APN", sim1};
    rules.Captions["UserLab"] = {"User", sim1};
    rules.Captions["PasswordLab"] = {"Password", sim1};
    // The SIM 2 panel and its captions exist only for that model; on other models the second set
    // of captions is never written.
    rules.Hide({"NoLangSIM2Pnl"}, !z71m);
    if (z71m) {
        rules.Captions["apnLa2"] = {"APN", " 2"};
        rules.Captions["userLa2"] = {"User", " 2"};
        rules.Captions["passwordLa2"] = {"Password", " 2"};
    }
    // List B keeps its 16-character key in the SIA-IP group, which takes the lower part.
    rules.Hide({"EncryptionKeySpn", "EncryptionKeyLab"}, model.InListB());
    // This complements the line above: list B shows the SIA-IP group and hides the key field, and
    // every other model does the reverse.
    rules.Hide({"siaIpSettingsGrp"}, !model.InListB());
}

void FirmwareVersionRules(TWindowRules& rules, const TDeviceModel& model)
{
    const bool isNew = model.IsNewVersion();
    const bool listB = model.InListB(), listC = model.InListC(), listD = model.InListD();
    rules.Hide({"SMSlanguageLab", "SMSlanguageCmb", "SendSMSLab", "SendSMSTypeCmb"}, !isNew);
    // In1 and PGM are shown only on a new version that is neither exactly Z71P nor in list D.
    rules.Hide({"In1Lab", "In1Cmb", "PGMLab", "PGMCmb"}, !(isNew && !model.IsExactlyZ71P() && !listD));
    // The group is shown for list A at or above the second-backup-phone version, or for any list C
    // model.
    rules.Hide({"NoLangGroupBox5"},
               !((model.VersionAtLeast(kVersionSecondBackupPhone) && model.InListA()) || listC));
    rules.Hide({"AccessCode2Edt", "AccessCode2Lab", "Digits4La1"}, !(listC || listB));
    rules.Hide({"NoLangUserRightsPnl"}, !listC);
    // For list C these are disabled and the PIN controls are hidden; AccessRightsRules runs later
    // in WindowRules and sets them again.
    rules.Enable({"AccountNrEdt", "SimCardPINLab", "SimCardPinEdt"}, !listC);
    rules.Hide({"SimCardPINLab", "SimCardPinEdt"}, listC);
    // Stays as hidden as it already is: the flag set above or by an earlier step.
    for (const char* name : {"SMSPingTimeChk", "SMSPingTimeSpn", "minLab", "NoLangGroupBox5"})
        rules.Controls[name].Hidden = rules.Flags(name).Hidden || !model.HasSms();
    rules.Hide({"panelNrLab", "panelNrEdt", "digits4la2"}, !(isNew && listD));
}

void AccessRightsRules(TWindowRules& rules, const TDeviceModel& model, bool fullAccess, const TParameterValues& values)
{
    const bool f = fullAccess;
    const bool twoCodes = model.InListC() || model.InListB();
    // Without full access, both access codes, the ping and test times, the programming phones and
    // the return timers are hidden.
    rules.Hide({"AccessCode1Lab", "AccessCodeEdt", "Digits4Lab"}, !f);
    rules.Hide({"AccessCode2Lab", "AccessCode2Edt", "Digits4La1"}, !(f && twoCodes));
    rules.Hide({"GPRSPingTimeChk", "GPRSPingTimeSpn", "sLab", "DATAPingTimeChk", "DataPingTimeSpn", "minLb1"}, !f);
    rules.Hide({"SMSPingTimeChk", "SMSPingTimeSpn", "minLab"}, !(f && model.HasSms()));
    rules.Hide({"TestTimeChk", "TestTimeSpn", "hLab"}, !f);
    rules.Hide({"WirelessProgrammingPhonesLab", "CMSPhonesGrd", "PhoneNumberRemarkLb1"}, !f);
    rules.Hide({"NoLangUserRightsPnl"}, !(f && twoCodes));
    // With limited access the account number stays editable only when AccountChk is set.
    rules.Enable({"AccountLab", "AccountNrEdt"}, f || values.AccountChk);
    rules.Enable({"SimCardPINLab", "SimCardPinEdt"}, f);
    // With limited access the PIN controls are disabled, and they are shown only when
    // SIMcardPINchk is set.
    rules.Hide({"SimCardPINLab", "SimCardPinEdt"}, !(f || values.SIMcardPINchk));
    rules.Hide({"ReturnToPrimaryAfterLab", "ReturnToPrimaryAfterEdt", "SMSModeAfterLab", "SMSmodeAfterSpn", "sLb1",
                "timesLab"},
               !f);
    // In WindowRules this runs after FirmwareVersionRules, so this flag, which carries no version
    // test, is the one that stands.
    rules.Hide({"panelNrLab", "panelNrEdt", "digits4la2"}, !(f && model.InListD()));
}

void ReportingPrimaryRules(TWindowRules& rules, const TParameterValues& values)
{
    // For example, primary 1 with backup 4 enables the controls, while primary 1 with backup 2
    // disables them.
    rules.Enable({"SecondBackupReportingTelLab", "SecondBackupTelEdt"},
                 IsIpChannel(values.ReportingPrimary) && IsIpChannel(values.ReportingBackup));
    ChannelRules(rules, values.ReportingPrimary,
                 {{"ServerIP1AddressLab", "ServerIPaddress1Edt", "orDomainLa1", "PortLab", "PortSpn"},
                  {"Tel1Lab", "Tel1Edt"}});
}

void ReportingBackupRules(TWindowRules& rules, const TParameterValues& values)
{
    // This is the same test plus "not GPRS only"; it runs after the primary step, so its result is
    // the one that stands.
    rules.Enable({"SecondBackupReportingTelLab", "SecondBackupTelEdt"},
                 IsIpChannel(values.ReportingPrimary) && IsIpChannel(values.ReportingBackup) && !GprsOnly(values));
    ChannelRules(rules, values.ReportingBackup,
                 {{"ServerIP2AddressLab", "orDomainLab", "ServerIPAddress2Edt", "PortLa1", "PortSp1"},
                  {"Tel2Lab", "Tel2Spn"}});
}

void CidPingRules(TWindowRules& rules, const TParameterValues& values)
{
    rules.Enable({"cidCodeEdt", "cidGroupEdt", "cidZoneEdt"}, values.CidPing);
}

void ProtocolRules(TWindowRules& rules, const TParameterValues& values)
{
    // A negative index means no protocol is chosen, and the earlier flags stay as they are.
    if (values.Protocols.Selected < 0)
        return;
    // Under GPRS only the second backup phone is always disabled; other protocols enable it only
    // when both channels are item 1, and otherwise leave the earlier flag untouched.
    if (GprsOnly(values))
        rules.Enable({"SecondBackupTelEdt", "SecondBackupReportingTelLab"}, false);
    else if (values.ReportingPrimary == 1 && values.ReportingBackup == 1)
        rules.Enable({"SecondBackupTelEdt", "SecondBackupReportingTelLab"}, true);
}

void ProtocolReportingItems(TParameterValues& values, const TDeviceModel& model)
{
    if (values.Protocols.Selected < 0)
        return;
    auto& items = values.ReportingItems;
    if (GprsOnly(values)) {
        // Any selection past GPRS falls back to none, e.g. backup 3 becomes 0 while primary 1
        // stays.
        for (int* selected : {&values.ReportingPrimary, &values.ReportingBackup})
            if (*selected > 1)
                *selected = 0;
        // Only a list of exactly four items is cut.
        if (items.size() == 4)
            items.resize(2); // the empty item and GPRS
        return;
    }
    // Any other protocol puts back the items that a GPRS-only choice removed.
    RestoreReportingItems(values, model);
}

void RestoreReportingItems(TParameterValues& values, const TDeviceModel& model)
{
    auto& items = values.ReportingItems;
    // Only a list cut to two items is extended, so a repeated call adds nothing: two items become
    // three, or four with SMS.
    if (items.size() != 2)
        return;
    items.push_back({"DATA", {}, false});
    if (model.HasSms())
        items.push_back({"SMS", {}, false});
}

TWindowRules WindowRules(const TParameterStore& store)
{
    const TDeviceModel& model = store.Model();
    const TParameterValues& values = store.Values();
    // Starts empty, so every control no step touches keeps its design flags.
    TWindowRules rules;
    // Access rights run after the reporting steps and override their flags; protocol runs last, so
    // its second-backup flag decides.
    FirmwareVersionRules(rules, model);
    DeviceTypeRules(rules, model);
    ReportingPrimaryRules(rules, values);
    ReportingBackupRules(rules, values);
    CidPingRules(rules, values);
    AccessRightsRules(rules, model, store.FullAccess(), values);
    ProtocolRules(rules, values);
    return rules;
}

} // namespace tarvo::configurator
