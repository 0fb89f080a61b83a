// The configurator window's model, version, access and protocol rules without widgets:
// which controls are hidden or enabled, which captions the GPRS access labels carry, and
// how the protocol cuts and restores the reporting lists. The window keeps no state of its
// own for them: after every change it asks WindowRules for the flags of the store's device,
// access and choices, and sets each control by its component name. Visibility is the
// control's own hidden flag as these rules set it, never whether it can be seen (a control
// on a page not shown is not hidden). Pure functions, any thread.
//
// Order of a read, which WindowRules follows: version (002), device type (020), primary
// and backup selection (020, 021), Contact ID ping (074), access rights (after the read),
// protocol (at its end). Where two steps set one control, the later decides.
#pragma once

#include "configurator/ParameterStore.h"

#include <initializer_list>
#include <map>
#include <string>

namespace tarvo::configurator {

// A control's own flags, as the design form has them until a rule sets them.
struct TControlFlags {
    bool Hidden = false;
    bool Enabled = true;
    bool operator==(const TControlFlags&) const = default;
};

// A caption set by a rule: the translation of Key, then Suffix (" 1").
struct TRuleCaption {
    std::string Key;
    std::string Suffix;
    bool operator==(const TRuleCaption&) const = default;
};

struct TWindowRules {
    std::map<std::string, TControlFlags> Controls; // by component name
    std::map<std::string, TRuleCaption> Captions;  // by component name

    // A control no rule has set keeps its design flags.
    TControlFlags Flags(const std::string& name) const;
    void Hide(std::initializer_list<const char*> names, bool hidden);
    void Enable(std::initializer_list<const char*> names, bool enabled);
};

// The steps, each in its own order; each sets only its controls.
// Reporting labels and layout by model.
void DeviceTypeRules(TWindowRules& rules, const TDeviceModel& model);
// Controls by version and model (the grids are laid out by the store when 002 is shown).
void FirmwareVersionRules(TWindowRules& rules, const TDeviceModel& model);
// What a technician who knows only the first access code may see and change.
void AccessRightsRules(TWindowRules& rules, const TDeviceModel& model, bool fullAccess, const TParameterValues& values);
// Server, domain and port fields for an IP channel (items 1 and 4), phone fields for the
// others, nothing for no channel; the second backup phone only with IP on both channels.
void ReportingPrimaryRules(TWindowRules& rules, const TParameterValues& values);
void ReportingBackupRules(TWindowRules& rules, const TParameterValues& values);
// The Contact ID ping's code, group and zone are edited only while the ping is on.
void CidPingRules(TWindowRules& rules, const TParameterValues& values);
// The protocol's flags; nothing while no protocol is selected.
void ProtocolRules(TWindowRules& rules, const TParameterValues& values);

// The protocol's effect on the reporting lists, only while a protocol is selected: "83"
// (GPRS only) resets a phone channel to none and cuts four-item lists to the empty item
// and GPRS; any other protocol gives cut lists "DATA" and, where the device has SMS,
// "SMS" back (untranslated).
void ProtocolReportingItems(TParameterValues& values, const TDeviceModel& model);
// Before a read: cut lists get "DATA" and, where the device has SMS, "SMS" back.
void RestoreReportingItems(TParameterValues& values, const TDeviceModel& model);

// Every step for the store's device, access and choices, in the order of a read.
TWindowRules WindowRules(const TParameterStore& store);

} // namespace tarvo::configurator
