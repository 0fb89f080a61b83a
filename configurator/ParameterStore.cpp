/*
 * Translates between the parameter lines of configuration packets and the values the configurator
 * window edits, kept in m_values, with the device identity also held in m_model. Received packets
 * go through ShowPacket and ShowParameters, which choose a group reader from the first digit of
 * the first id. Each reader writes into m_values. The Collect methods build the lines back,
 * CollectWritePackets gathers the six arrays of a write, and CheckInputs refuses values before
 * one. Order matters: "002" reruns InitGrids, which empties every grid and the In1 and PGM lists,
 * and "020" can rebuild the reporting items and reset both channel choices, so "021" has to come
 * after it.
 */
#include "configurator/ParameterStore.h"

#include "codec/Saturating.h"
#include "configurator/PlainFile.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace tarvo::configurator {

namespace {

// The partition grid always has 16 rows, while users and zones take their row count from the
// model's NameRows().
constexpr std::size_t kPartitionRows = 16;
// A PIN is left-padded with zeros to four digits when collected, and CheckInputs refuses a longer
// one.
constexpr std::size_t kSimPinLength = 4;

// Characters from `pos` (0-based), at most `count`; none past the end.
std::string_view Mid(std::string_view text, std::size_t pos, std::size_t count = std::string_view::npos)
{
    // The pos check matters because substr throws when pos exceeds the size, so Mid("abc", 5)
    // gives an empty view instead.
    return pos >= text.size() ? std::string_view() : text.substr(pos, count);
}

// The whole text must be one number in `base`, so empty text, overflow or trailing characters give
// no value; for example "1A" in base 16 gives 26, but "1A " gives none.
std::optional<std::int64_t> ToNumber(std::string_view text, int base)
{
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A received number as the window's number controls hold it (32 bits): a wider one,
// however many digits it has, stops at the nearest bound; 0 when the value is not a number.
std::int64_t Decimal(std::string_view text)
{
    // On overflow from_chars still moves `end` past the digits, so the end check passes and the
    // sign picks the bound. Example: "-99999999999999999999" gives the int32 minimum, and
    // "5000000000" fits int64 and then saturates to 2147483647.
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || end != text.data() + text.size())
        return 0;
    using TLimits = std::numeric_limits<std::int32_t>;
    if (ec == std::errc::result_out_of_range)
        return text.front() == '-' ? TLimits::min() : TLimits::max();
    return ec == std::errc() ? codec::SaturateCast<std::int32_t>(value) : 0;
}

// A received number of tens of seconds, in seconds.
std::int64_t TensOfSeconds(std::string_view text)
{
    // Decimal already lies within int32, so multiplying by 10 cannot overflow int64 before the
    // second saturation; "018" gives 180.
    return codec::SaturateCast<std::int32_t>(Decimal(text) * 10);
}

// 24 characters hold any int64 in base 16 with its sign. A failed conversion gives an empty text,
// and the lowercase digits are raised to uppercase, so 26 becomes "1A".
std::string Hex(std::int64_t value)
{
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value, 16);
    std::string text(digits, ec == std::errc() ? end : digits);
    std::transform(text.begin(), text.end(), text.begin(), [](char c) { return c >= 'a' && c <= 'f' ? c - 32 : c; });
    return text;
}

// `value` as a field of `width` decimal digits. A value the field cannot hold is sent as
// the nearest one it can: cut to its first digits, a long period would become a short one.
std::string Number(std::int64_t value, std::size_t width)
{
    // `largest` is `width` nines, for example 999 for width 3. The value is clamped to 0..largest
    // and then zero-padded, so 1234 at width 3 is sent as "999" and a negative value as "000".
    std::int64_t largest = 9;
    for (std::size_t i = 1; i < width; ++i)
        largest = largest * 10 + 9;
    return PadLeft('0', std::to_string(std::clamp<std::int64_t>(value, 0, largest)), width);
}

std::string Flag(bool on)
{
    return on ? "1" : "0";
}

// Gives -1 for any character that is not a hexadecimal digit; the special-event ids use it for
// their row and column.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Rows of a name grid: id "gNN" fills row NN, when the grid has it.
std::optional<std::size_t> NameRow(std::string_view id, std::size_t rows)
{
    // The row comes from the second and third characters only, and the id must be exactly three
    // long. Example: "215" gives row 15, while "216" in a 16-row grid gives no row.
    const auto row = ToNumber(Mid(id, 1, 2), 10);
    if (id.size() != 3 || !row || *row < 0 || static_cast<std::size_t>(*row) >= rows)
        return std::nullopt;
    return static_cast<std::size_t>(*row);
}

void ShowPartition(std::vector<TNameRow>& rows, const TPacketData& p)
{
    // A partition value is read as characters 1-2 for the number and 4 onward for the name. This
    // matches CollectNames, which writes prefix "0", number, a blank and the name; for example
    // "007 Hall" gives number "07" and name "Hall".
    if (const auto row = NameRow(p.Id, rows.size()))
        rows[*row] = {std::string(TrimBlanks(Mid(p.Value, 1, 2))), std::string(TrimBlanks(Mid(p.Value, 4)))};
}

void ShowUserOrZone(std::vector<TNameRow>& rows, const TPacketData& p)
{
    // Users and zones carry no prefix, so the number is characters 0-2 and the name starts at
    // character 4.
    if (const auto row = NameRow(p.Id, rows.size()))
        rows[*row] = {std::string(TrimBlanks(Mid(p.Value, 0, 3))), std::string(TrimBlanks(Mid(p.Value, 4)))};
}

// Every row is sent, empty ones included, with id firstId + row. Example: partition row 3 with
// number "07" and name "Hall" becomes id "203" with value "007 Hall".
TPacketDataArray CollectNames(const std::vector<TNameRow>& rows, int firstId, std::string_view prefix)
{
    TPacketDataArray parameters;
    for (std::size_t i = 0; i < rows.size(); ++i)
        parameters.push_back({std::to_string(firstId + static_cast<int>(i)),
                              std::string(prefix) + rows[i].Number + " " + rows[i].Name});
    return parameters;
}

// A device list item: "code name".
void AddListItem(TCodeList& list, std::string_view value, std::size_t index)
{
    // The code is characters 0-1 and the text starts at 3. An index equal to the size appends, and
    // SetParameter clamps larger indexes to the size, so no gap forms.
    TCodeItem item{std::string(Mid(value, 0, 2)), std::string(Mid(value, 3)), {}};
    if (index < list.Items.size())
        list.Items[index] = std::move(item);
    else
        list.Items.push_back(std::move(item));
}

void ShowList(TCodeList& list, const TPacketDataArray& parameters, const std::string& remembered)
{
    // The list is rebuilt from scratch and the remembered code is selected again; when that code
    // is absent, the selection stays at -1.
    list.Items.clear();
    list.Selected = -1;
    for (const TPacketData& p : parameters)
        AddListItem(list, p.Value, list.Items.size());
    list.SelectCode(remembered);
}

TPacketDataArray CollectList(const TCodeList& list, int firstId)
{
    TPacketDataArray parameters;
    for (std::size_t i = 0; i < list.Items.size(); ++i)
        parameters.push_back(
            {std::to_string(firstId + static_cast<int>(i)), list.Items[i].Code + " " + list.Items[i].Text});
    return parameters;
}

// All zeros unless index is positive. Example for a width of 6: primary (offset 2) with index 1
// puts the "1" at position 6, giving "000001"; backup (offset 1) with index 1 gives "000010".
std::string ChannelString(std::size_t width, int index, std::size_t offset)
{
    std::string text(width, '0');
    if (index > 0) {
        // 1-based position width - 2 * index + offset.
        const auto position = static_cast<std::int64_t>(width) - 2 * index + static_cast<std::int64_t>(offset);
        if (position >= 1 && position <= static_cast<std::int64_t>(width))
            text[static_cast<std::size_t>(position - 1)] = '1';
    }
    return text;
}

// Distance of the first "1" from the right end (1 for the last character); 0 for none.
std::int64_t ChannelPosition(std::string_view text, std::size_t width)
{
    // Together with the divisions in SetPrimaryChannels and SetBackupChannels, this reverses
    // ChannelString. Example: "000010" at width 6 has its "1" at p = 4, giving 2.
    const auto p = text.find('1');
    if (p == std::string_view::npos || p >= width)
        return 0; // a "1" past the device's width marks no channel of its lists
    return static_cast<std::int64_t>(width) - static_cast<std::int64_t>(p);
}

int ReportingIndex(std::int64_t index, std::size_t items)
{
    // An in-range positive index is kept, 0 stays 0 (the empty first reporting item), and a
    // negative index or one at or past `items` becomes -1, meaning nothing is selected.
    return index > 0 && static_cast<std::size_t>(index) < items ? static_cast<int>(index) : (index == 0 ? 0 : -1);
}

} // namespace

// A longer text is cut to its first `width` characters rather than kept. Example: PadLeft('0',
// "7", 4) gives "0007", and "12345" gives "1234".
std::string PadLeft(char fill, std::string_view text, std::size_t width)
{
    if (text.size() >= width)
        return std::string(text.substr(0, width));
    return std::string(width - text.size(), fill) + std::string(text);
}

std::string FormatEventCode(std::string_view value)
{
    // Character 2 chooses E for '1' and R for anything else, and characters 3-5, 6-7 and 8-10
    // follow, separated by blanks. Example: "01113001005" gives "E 130 01 005".
    if (value.size() < 3)
        return {};
    std::string text = value[2] == '1' ? "E" : "R";
    text += " ";
    text += Mid(value, 3, 3);
    text += " ";
    text += Mid(value, 6, 2);
    text += " ";
    text += Mid(value, 8, 3);
    return text;
}

std::string ParseEventCode(std::string_view text)
{
    if (text.empty())
        return {};
    // This reverses FormatEventCode without the two leading flag characters, which
    // CollectSpecialEventCodes adds. Example: "E 130 01 005" gives "113001005". Any first
    // character other than 'E' writes "3".
    std::string code = text[0] == 'E' ? "1" : "3";
    code += Mid(text, 2, 3);
    code += Mid(text, 6, 2);
    code += Mid(text, 9, 3);
    return code;
}

// Only one leading '+' is removed.
std::string StripPlusSign(std::string_view text)
{
    return std::string(text.starts_with('+') ? text.substr(1) : text);
}

std::string PaddedRowNumber(std::string_view number, std::string_view name, std::size_t width)
{
    // Unlike PadLeft, a number longer than `width` keeps its last digits. Example: ("7", "x", 2)
    // gives "07", ("123", "", 2) gives "23", and an empty number with a name gives "00".
    if (number.empty() && name.empty())
        return {};
    const std::string padded = std::string(width, '0') + std::string(number);
    return padded.substr(padded.size() - width);
}

bool PhoneKeyAccepted(char32_t key, int caretPosition)
{
    // Digits and backspace are always allowed, but '+' is accepted only as the first character.
    return (key >= '0' && key <= '9') || key == '\b' || (key == '+' && caretPosition == 0);
}

bool NumberKeyAccepted(char32_t key)
{
    return (key >= '0' && key <= '9') || key == '\b';
}

std::int64_t RoundPingTime(std::int64_t seconds)
{
    // Rounds to the nearest ten with halves going to the even ten, then clamps to 30..1800.
    // Example: 45 gives 40, 55 gives 60, and 12 gives 10, which is then raised to 30.
    std::int64_t tens = seconds / 10;
    const std::int64_t rest = seconds % 10;
    if (rest > 5 || (rest == 5 && tens % 2 != 0))
        ++tens;
    return std::clamp<std::int64_t>(tens * 10, 30, 1800);
}

bool HasFullAccess(const TDeviceModel& model, std::string_view currentCode, std::string_view accessCode2)
{
    // Models outside list C always have full access. In list C the current code must equal the
    // second access code plus "00"; for example "1234" needs "123400", the same text PadAccessCode
    // makes of "1234".
    return !model.InListC() || currentCode == std::string(accessCode2) + "00";
}

std::vector<std::string> PageTreeKeys(const TDeviceModel& model, bool fullAccess, bool textSmsReporting)
{
    // The Main, Settings and Firmware pages are always present. GPRS reporting needs full access,
    // and text SMS reporting needs full access, a model outside list C, or text SMS reporting
    // switched on.
    std::vector<std::string> keys{"MainTvi"};
    if (fullAccess)
        keys.push_back("GPRS&GSMreportingTvi");
    if (fullAccess || !model.InListC() || textSmsReporting)
        keys.push_back("TextSMSreportingTvi");
    keys.push_back("SettingsTvi");
    keys.push_back("FirmwareTvi");
    return keys;
}

std::string TCodeList::SelectedCode() const
{
    // An unselected or out-of-range choice gives an empty code, which CollectMainParameters pads
    // to "00".
    return Selected >= 0 && static_cast<std::size_t>(Selected) < Items.size() ? Items[Selected].Code : std::string();
}

// On no match Selected is left as it was, so callers that want "none" reset it to -1 first, as
// "013", "018" and ShowList do; "024" and "025" do not reset, so an unknown code keeps the earlier
// choice.
bool TCodeList::SelectCode(std::string_view code)
{
    for (std::size_t i = 0; i < Items.size(); ++i) {
        if (Items[i].Code == code) {
            Selected = static_cast<int>(i);
            return true;
        }
    }
    return false;
}

TParameterStore::TParameterStore(const TConfiguratorProfile& profile)
{
    // The profile goes into the model first because InitGrids and ApplyDeviceType both ask the
    // model which device variant it is.
    m_model.Profile = profile;
    InitGrids();
    ApplyDeviceType();
}

bool TParameterStore::FullAccessFor(std::string_view currentCode) const
{
    return HasFullAccess(m_model, currentCode, m_values.AccessCode2);
}

void TParameterStore::ForgetDevice()
{
    // Only the identity is cleared; all edited values, grids and lists stay as they are.
    m_model.Device.clear();
    m_model.Version.clear();
    m_values.Device.clear();
    m_values.SerialNumber.clear();
    m_values.Version.clear();
}

void TParameterStore::ShowPacket(const TPacket& packet)
{
    // Any other command shows nothing, yet HexMode is still set to true.
    if (packet.Command == "F1")
        ShowMainParameters(packet.Parameters);
    else if (packet.Command == "F3")
        ShowParameters(packet.Parameters);
    m_values.HexMode = true;
}

void TParameterStore::ShowParameters(const TPacketDataArray& parameters)
{
    // Only the first id picks the reader, and the rest of the packet is handed to it whole.
    if (parameters.empty() || parameters[0].Id.empty())
        return;
    switch (parameters[0].Id[0]) {
    case '0': ShowMainParameters(parameters); break;
    case '1': ShowAccountName(parameters); break;
    case '2': ShowPartitionNames(parameters); break;
    case '3': ShowUserNames(parameters); break;
    case '4': ShowZoneNames(parameters); break;
    case '5': ShowSpecialEventCodes(parameters); break;
    case '6': ShowPanelTypes(parameters); break;
    case '7': ShowProtocols(parameters); break;
    case '8': ShowSMSLanguages(parameters); break;
    default: break; // group 9 and anything else: accepted, nothing to show
    }
}

void TParameterStore::ShowMainParameters(const TPacketDataArray& parameters)
{
    for (const TPacketData& p : parameters)
        ShowMainParameter(p);
}

void TParameterStore::ShowMainParameter(const TPacketData& p)
{
    TParameterValues& v = m_values;
    const std::string& id = p.Id;
    const std::string& value = p.Value;
    const TDeviceModel& m = m_model;
    if (id == "000") {
        // The device name also goes into the model, so later ids in the same packet are read with
        // the connected device's model checks.
        v.Device = m_model.Device = value;
    } else if (id == "001") {
        v.SerialNumber = value;
    } else if (id == "002") {
        v.Version = m_model.Version = value;
        // The grids are rebuilt for the new version, which drops any phone, event, name, In1 or
        // PGM data received before "002".
        InitGrids();
    } else if (id == "010") {
        // The account number travels as hexadecimal, so "1A2B" gives 6699; text that is not a
        // number gives 0.
        v.AccountNr = ToNumber(value, 16).value_or(0);
    } else if (id == "011") {
        v.SimCardPin = value;
    } else if (id == "012") {
        // Without full access only the first four characters are kept, so "123456" is stored as
        // "1234".
        v.AccessCode = m_fullAccess ? value : std::string(Mid(value, 0, 4));
    } else if (id == "013") {
        v.PanelTypeCode = value;
        // The code text is kept even when no item matches, so ShowList can select it once the
        // panel type list arrives.
        v.PanelTypes.Selected = -1;
        v.PanelTypes.SelectCode(value);
    } else if (id == "014") {
        // The value counts tens of seconds, so "018" gives 180 seconds; the check box is on for
        // any positive value.
        v.GPRSPingTime = TensOfSeconds(value);
        v.GPRSPingTimeChk = v.GPRSPingTime > 0;
    } else if (id == "015") {
        // Models without SMS ignore this id.
        if (m.HasSms()) {
            v.SMSPingTime = Decimal(value);
            v.SMSPingTimeChk = v.SMSPingTime > 0;
        }
    } else if (id == "016") {
        v.TestTime = Decimal(value);
        v.TestTimeChk = v.TestTime > 0;
    } else if (id == "017") {
        v.SMSmodeAfter = Decimal(value);
    } else if (id == "018") {
        v.ProtocolCode = value;
        v.Protocols.Selected = -1;
        v.Protocols.SelectCode(value);
    } else if (id == "019") {
        (m.InListB() ? v.EncryptionKeyB : v.EncryptionKey) = value;
    } else if (id == "020") {
        // This may rebuild the reporting items and reset the backup choice, which is why "021" is
        // collected after "020".
        SetPrimaryChannels(value);
    } else if (id == "021") {
        SetBackupChannels(value);
    } else if (id == "022") {
        v.ReturnToPrimaryAfter = TensOfSeconds(value);
    } else if (id == "023") {
        v.DataPingTime = Decimal(value);
        v.DATAPingTimeChk = v.DataPingTime > 0;
    } else if (id == "024") {
        // SelectCode is used without a reset, so an unknown code leaves the previous choice in
        // place.
        v.In1.SelectCode(value);
    } else if (id == "025") {
        v.PGM.SelectCode(value);
    } else if (id == "026") {
        v.SMSLanguageCode = value;
    } else if (id == "027") {
        const auto number = ToNumber(value, 16);
        // "01" gives 0 and "02" gives 1; anything else gives -1. The collector adds 1 back, and -1
        // goes out as "00".
        v.SendSMSType = number && *number >= 1 && *number <= 2 ? static_cast<int>(*number - 1) : -1;
    } else if (id == "028") {
        v.AccessCode2 = value;
    } else if (id == "029") {
        SetUserRights(value);
    } else if (id == "030") {
        v.APN = value;
    } else if (id == "031") {
        v.User = value;
    } else if (id == "032") {
        v.Password = value;
    } else if (id == "033") {
        v.DNS1 = value;
    } else if (id == "034") {
        v.DNS2 = value;
    } else if (id == "035" || id == "036" || id == "037") {
        // Only the exact Z71M model stores the second APN set; other models ignore these ids.
        if (m.IsExactlyZ71M())
            (id == "035" ? v.APN2 : id == "036" ? v.User2 : v.Password2) = value;
    } else if (id == "040") {
        v.Server1 = value;
    } else if (id == "041") {
        v.Port1 = Decimal(value);
    } else if (id == "042") {
        v.Tel1 = value;
    } else if (id == "050") {
        v.Server2 = value;
    } else if (id == "051") {
        v.Port2 = Decimal(value);
    } else if (id == "052") {
        v.Tel2 = value;
    } else if (id == "060") {
        // List B models ignore "060".
        if (!m.InListB())
            v.SecondBackupTel = value;
    } else if (id == "070") {
        // The meaning of "070" depends on the model list: list B stores the receiver number, list
        // D stores the panel number, and others ignore it.
        if (m.InListB())
            v.ReceiverNumber = value;
        else if (m.InListD())
            v.PanelNr = value;
    } else if (id == "071" || id == "072" || id == "073" || id == "074") {
        // Ids "071" to "074" apply only to list B models.
        if (!m.InListB())
            return;
        if (id == "071") {
            v.AccountPrefix = value;
        } else if (id == "072") {
            v.ModuleId = value;
        } else if (id == "073") {
            // Character 0 is skipped; the CID code is characters 1-3, the group 4-5 and the zone
            // 6-8. Example: "113001005" gives "130", "01" and "005". Any other length leaves all
            // three unchanged.
            if (value.size() == 9) {
                v.CidCode = value.substr(1, 3);
                v.CidGroup = value.substr(4, 2);
                v.CidZone = value.substr(6, 3);
            }
        } else if (value.size() > 1) {
            // The last character is the encryption flag and the one before it the CID ping flag,
            // matching the "000000" prefix the collector writes.
            v.EncryptionEnabled = value.back() == '1';
            v.CidPing = value[value.size() - 2] == '1';
        }
    } else if (id.size() == 3 && id[0] == '0' && id[1] == '8' && id[2] >= '0' && id[2] <= '3') {
        // Ids "080" to "083" fill phones 0 to 3.
        v.CMSPhones[static_cast<std::size_t>(id[2] - '0')] = value;
    } else if (id.size() == 3 && id[0] == '0' && id[1] == '9' && id[2] >= '0' && id[2] <= '3') {
        v.PhoneNames[static_cast<std::size_t>(id[2] - '0')] = value;
    } else if (id.size() == 3 && id[0] == '0' && id[1] == '9' && id[2] >= '4' && id[2] <= '7') {
        // Each of "094" to "097" belongs to one phone, and each character is one event row.
        // Example: "095" with "101" marks rows 0 and 2 for phone 1; characters beyond kEventRows
        // are ignored.
        const auto phone = static_cast<std::size_t>(id[2] - '4');
        for (std::size_t row = 0; row < value.size() && row < kEventRows; ++row)
            v.EventsSelection[row][phone] = value[row] == '1';
    }
}

void TParameterStore::SetUserRights(std::string_view text)
{
    // Character 0 is never read, and a short text leaves the remaining flags unchanged;
    // GetUserRights writes "0" in that place.
    if (text.size() > 1)
        m_values.TextSMSReportingChk = text[1] == '1';
    if (text.size() > 2)
        m_values.SIMcardPINchk = text[2] == '1';
    if (text.size() > 3)
        m_values.AccountChk = text[3] == '1';
}

std::string TParameterStore::GetUserRights() const
{
    return "0" + Flag(m_values.TextSMSReportingChk) + Flag(m_values.SIMcardPINchk) + Flag(m_values.AccountChk);
}

void TParameterStore::ShowAccountName(const TPacketDataArray& parameters)
{
    // Only id "100" is stored, and the last one in the packet wins.
    for (const TPacketData& p : parameters)
        if (p.Id == "100")
            m_values.AccountName = p.Value;
}

void TParameterStore::ShowPartitionNames(const TPacketDataArray& parameters)
{
    for (const TPacketData& p : parameters)
        ShowPartition(m_values.Partitions, p);
}

void TParameterStore::ShowUserNames(const TPacketDataArray& parameters)
{
    for (const TPacketData& p : parameters)
        ShowUserOrZone(m_values.Users, p);
}

void TParameterStore::ShowZoneNames(const TPacketDataArray& parameters)
{
    for (const TPacketData& p : parameters)
        ShowUserOrZone(m_values.Zones, p);
}

void TParameterStore::ShowSpecialEventCodes(const TPacketDataArray& parameters)
{
    // The rows are cleared first, so one packet replaces the whole table.
    m_values.SpecialEventCodes.clear();
    for (const TPacketData& p : parameters)
        ShowSpecialEventCode(p);
}

void TParameterStore::ShowSpecialEventCode(const TPacketData& p)
{
    if (p.Id.size() != 3)
        return;
    // The second id character picks the row (0-15) and the third the column: 0 is the event text,
    // 1 and 2 are the codes. Example: "5A1" with "01113001005" sets row 10, code 0 to "E 130 01
    // 005" and flag 1 to Active.
    const int row = HexDigit(p.Id[1]);
    const int column = HexDigit(p.Id[2]);
    if (row < 0 || column < 0 || column > 2)
        return;
    auto& rows = m_values.SpecialEventCodes;
    // Rows below the highest one received are created empty.
    if (rows.size() <= static_cast<std::size_t>(row))
        rows.resize(static_cast<std::size_t>(row) + 1);
    TEventCodeRow& r = rows[static_cast<std::size_t>(row)];
    if (column == 0)
        r.Event = p.Value;
    else
        r.Codes[static_cast<std::size_t>(column - 1)] = FormatEventCode(p.Value);
    // The collector writes "01" only for Active; None and Inactive both go out as "00".
    r.Flags[static_cast<std::size_t>(column)] = p.Value.size() < 3 ? TCodeFlag::None
                                                : p.Value.starts_with("00") ? TCodeFlag::Inactive
                                                                            : TCodeFlag::Active;
}

void TParameterStore::ShowPanelTypes(const TPacketDataArray& parameters)
{
    ShowList(m_values.PanelTypes, parameters, m_values.PanelTypeCode);
}

void TParameterStore::ShowProtocols(const TPacketDataArray& parameters)
{
    ShowList(m_values.Protocols, parameters, m_values.ProtocolCode);
}

void TParameterStore::ShowSMSLanguages(const TPacketDataArray& parameters)
{
    ShowList(m_values.SMSLanguages, parameters, m_values.SMSLanguageCode);
}

bool TParameterStore::SetParameter(std::string_view id, std::string_view value)
{
    // Only three-character ids are accepted, and the result tells whether the id addresses a
    // field.
    if (id.size() != 3)
        return false;
    const TPacketData p{std::string(id), std::string(value)};
    const auto listIndex = [&]() -> std::optional<std::size_t> {
        // For list ids, the last two digits give the item index, so "612" gives 12.
        const auto index = ToNumber(id.substr(1), 10);
        return index ? std::optional<std::size_t>(static_cast<std::size_t>(*index)) : std::nullopt;
    };
    switch (id[0]) {
    // This always reports success, even for an id ShowMainParameter ignores.
    case '0': ShowMainParameter(p); return true;
    // Any "1xx" id is passed on, but only "100" is stored and reported as set.
    case '1': ShowAccountName({p}); return id == "100";
    case '2': ShowPartition(m_values.Partitions, p); return NameRow(id, m_values.Partitions.size()).has_value();
    case '3': ShowUserOrZone(m_values.Users, p); return NameRow(id, m_values.Users.size()).has_value();
    case '4': ShowUserOrZone(m_values.Zones, p); return NameRow(id, m_values.Zones.size()).has_value();
    // The success test repeats the row and column limits that ShowSpecialEventCode applies.
    case '5': ShowSpecialEventCode(p); return HexDigit(id[1]) >= 0 && HexDigit(id[2]) >= 0 && HexDigit(id[2]) <= 2;
    case '6':
    case '7':
    case '8': {
        const auto index = listIndex();
        if (!index)
            return false;
        TParameterValues& v = m_values;
        TCodeList& list = id[0] == '6' ? v.PanelTypes : id[0] == '7' ? v.Protocols : v.SMSLanguages;
        // Too large an index is clamped to the size, so "699" on a three-item list appends item 3.
        AddListItem(list, value, std::min(*index, list.Items.size()));
        return true;
    }
    default: return false;
    }
}

std::optional<std::string> TParameterStore::GetParameter(std::string_view id) const
{
    // The identity ids are answered directly because CollectMainParameters does not produce them.
    if (id == "000")
        return m_values.Device;
    if (id == "001")
        return m_values.SerialNumber;
    if (id == "002")
        return m_values.Version;
    if (id.empty())
        return std::nullopt;
    // The whole group is collected and then searched, so the value comes back in the form it would
    // be sent in.
    TPacketDataArray packet;
    switch (id[0]) {
    case '0': packet = CollectMainParameters(); break;
    case '1': packet = CollectAccountName(); break;
    case '2': packet = CollectPartitionNames(); break;
    case '3': packet = CollectUserNames(); break;
    case '4': packet = CollectZoneNames(); break;
    case '5': packet = CollectSpecialEventCodes(); break;
    case '6': packet = CollectPanelTypes(); break;
    case '7': packet = CollectProtocols(); break;
    // SMS languages have no collector of their own, so their lines are built here with ids from
    // 800.
    case '8': packet = CollectList(m_values.SMSLanguages, 800); break;
    default: return std::nullopt;
    }
    for (const TPacketData& p : packet)
        if (p.Id == id)
            return p.Value;
    return std::nullopt;
}

TPacketDataArray TParameterStore::CollectMainParameters(TCollectFor purpose) const
{
    const TParameterValues& v = m_values;
    const TDeviceModel& m = m_model;
    TPacketDataArray out;
    const auto add = [&](const char* id, std::string value) { out.push_back({id, std::move(value)}); };

    // Example: 6699 gives "1A2B"; an account number above four hex digits is cut to its first
    // four.
    add("010", PadLeft('0', Hex(v.AccountNr), 4));
    add("011", PadLeft('0', v.SimCardPin, kSimPinLength));
    // The access code is sent only toward the device.
    if (purpose == TCollectFor::Device)
        add("012", PadLeft('0', v.AccessCode, 4));
    add("013", PadLeft('0', v.PanelTypes.SelectedCode(), 2));
    // Seconds go back to tens, so 180 gives "018"; when the check box is off, "000" is sent.
    add("014", v.GPRSPingTimeChk ? Number(v.GPRSPingTime / 10, 3) : "000");
    if (m.HasSms())
        add("015", v.SMSPingTimeChk ? Number(v.SMSPingTime, 3) : "000");
    add("016", v.TestTimeChk ? Number(v.TestTime, 2) : "00");
    add("017", Number(v.SMSmodeAfter, 2));
    add("018", PadLeft('0', v.Protocols.SelectedCode(), 2));
    add("019", m.InListB() ? v.EncryptionKeyB : v.EncryptionKey);
    add("020", GetPrimaryChannels());
    add("021", GetBackupChannels());
    add("022", Number(v.ReturnToPrimaryAfter / 10, 3));
    add("023", v.DATAPingTimeChk ? Number(v.DataPingTime, 3) : "000");
    if (m.IsNewVersion()) {
        add("024", PadLeft('0', v.In1.SelectedCode(), 2));
        add("025", PadLeft('0', v.PGM.SelectedCode(), 2));
        add("026", PadLeft('0', v.SMSLanguages.SelectedCode(), 2));
        add("027", PadLeft('0', v.SendSMSType >= 0 ? std::to_string(v.SendSMSType + 1) : std::string(), 2));
    }
    // The second access code and the user rights apply only to list C or list B models.
    if (m.InListC() || m.InListB()) {
        // The second code opens full access: a settings file keeps it only for a user who has it.
        if (purpose == TCollectFor::Device || m_fullAccess)
            add("028", PadLeft('0', v.AccessCode2, 4));
        add("029", GetUserRights());
    }
    add("030", v.APN);
    add("031", v.User);
    add("032", v.Password);
    add("033", v.DNS1);
    add("034", v.DNS2);
    if (m.IsExactlyZ71M()) {
        add("035", v.APN2);
        add("036", v.User2);
        add("037", v.Password2);
    }
    add("040", v.Server1);
    add("041", std::to_string(v.Port1));
    add("042", v.Tel1);
    add("050", v.Server2);
    add("051", std::to_string(v.Port2));
    add("052", v.Tel2);
    // Line "060" exists for list A from a given version and for list C, and is blank when the
    // protocol is GPRS only.
    if ((m.InListA() && m.VersionAtLeast(kVersionSecondBackupPhone)) || m.InListC())
        add("060", v.Protocols.SelectedCode() == kProtocolGprsOnly ? std::string() : v.SecondBackupTel);
    if (m.InListB()) {
        add("070", v.ReceiverNumber);
        add("071", v.AccountPrefix);
        add("072", v.ModuleId);
        // Example: code "130", group "1" and zone "5" give "113001005".
        add("073", "1" + PadLeft('0', v.CidCode, 3) + PadLeft('0', v.CidGroup, 2) + PadLeft('0', v.CidZone, 3));
        add("074", "000000" + Flag(v.CidPing) + Flag(v.EncryptionEnabled));
    } else if (m.InListD()) {
        add("070", v.PanelNr);
    }
    for (std::size_t i = 0; i < kPhoneRows; ++i)
        out.push_back({"08" + std::to_string(i), StripPlusSign(v.CMSPhones[i])});
    for (std::size_t i = 0; i < kPhoneRows; ++i)
        out.push_back({"09" + std::to_string(i), StripPlusSign(v.PhoneNames[i])});
    // The event grid is transposed here: one string per phone, one flag per event row, written
    // under ids "094" onward.
    for (std::size_t phone = 0; phone < kPhoneRows; ++phone) {
        std::string events;
        for (std::size_t row = 0; row < kEventRows; ++row)
            events += Flag(v.EventsSelection[row][phone]);
        out.push_back({"09" + std::to_string(phone + 4), events});
    }
    return out;
}

TPacketDataArray TParameterStore::CollectAccountName() const
{
    return {{"100", m_values.AccountName}};
}

TPacketDataArray TParameterStore::CollectPartitionNames() const
{
    return CollectNames(m_values.Partitions, 200, "0");
}

TPacketDataArray TParameterStore::CollectUserNames() const
{
    return CollectNames(m_values.Users, 300, "");
}

TPacketDataArray TParameterStore::CollectZoneNames() const
{
    return CollectNames(m_values.Zones, 400, "");
}

TPacketDataArray TParameterStore::CollectSpecialEventCodes() const
{
    TPacketDataArray out;
    const auto& rows = m_values.SpecialEventCodes;
    // At most 16 rows are written because the row is one hex digit; for example row 10 becomes ids
    // "5A0" to "5A2".
    for (std::size_t i = 0; i < rows.size() && i < 16; ++i) {
        const std::string h = Hex(static_cast<std::int64_t>(i));
        out.push_back({"5" + h + "0", rows[i].Event});
        for (std::size_t c = 0; c < 2; ++c) {
            const TCodeFlag flag = rows[i].Flags[c + 1];
            // Unset code columns are left out, while the event column is always sent.
            if (flag == TCodeFlag::Unset)
                continue;
            out.push_back({"5" + h + std::to_string(c + 1),
                           (flag == TCodeFlag::Active ? "01" : "00") + ParseEventCode(rows[i].Codes[c])});
        }
    }
    return out;
}

TPacketDataArray TParameterStore::CollectPanelTypes() const
{
    return CollectList(m_values.PanelTypes, 600);
}

TPacketDataArray TParameterStore::CollectProtocols() const
{
    return CollectList(m_values.Protocols, 700);
}

std::vector<TPacketDataArray> TParameterStore::CollectWritePackets() const
{
    // The panel type, protocol and SMS language lists are not part of a write.
    return {CollectMainParameters(), CollectAccountName(), CollectPartitionNames(),
            CollectUserNames(),      CollectZoneNames(),   CollectSpecialEventCodes()};
}

std::optional<TInputRefusal> TParameterStore::CheckInputs() const
{
    const TParameterValues& v = m_values;
    // The four-character access code is checked only for users with full access.
    if (m_fullAccess && v.AccessCode.size() != 4)
        return TInputRefusal{"WrongAccessCodeLength", "MainTbs", "AccessCodeEdt"};
    // The device keeps four digits: a longer PIN would be cut and lock the SIM card.
    if (v.SimCardPin.size() > kSimPinLength)
        return TInputRefusal{"SimCardPinTooLong", "MainTbs", "SimCardPinEdt"};
    if (m_model.InListB()) {
        // List B needs a module id longer than two characters, and with CID ping on, the CID code,
        // group and zone must all be filled in.
        if (v.ModuleId.size() <= 2)
            return TInputRefusal{"wrongModuleIdLength", "GPRSGSMReportingTbs", "moduleIdEdt"};
        if (v.CidPing) {
            if (v.CidCode.empty())
                return TInputRefusal{"wrongCidCodeLength", "GPRSGSMReportingTbs", "cidCodeEdt"};
            if (v.CidGroup.empty())
                return TInputRefusal{"wrongCidGroupLength", "GPRSGSMReportingTbs", "cidGroupEdt"};
            if (v.CidZone.empty())
                return TInputRefusal{"wrongCidZoneLength", "GPRSGSMReportingTbs", "cidZoneEdt"};
        }
    }
    // A line break would add parameter lines to the enciphered write.
    for (const TPacketDataArray& packet : CollectWritePackets())
        for (const TPacketData& p : packet)
            if (HoldsLineBreak(p.Value))
                return TInputRefusal{"TextHoldsLineBreak", {}, {}};
    return std::nullopt;
}

void TParameterStore::InitGrids()
{
    TParameterValues& v = m_values;
    // The grids are emptied and sized for the current model, which is why the version must reach
    // m_model before this runs.
    v.EventsSelection = {};
    v.PhoneNames = {};
    v.CMSPhones = {};
    v.Partitions.assign(kPartitionRows, {});
    v.Users.assign(NameRows(), {});
    v.Zones.assign(NameRows(), {});
    v.In1 = {};
    // In1 always has the standard item, and every model but Z71K adds the backup item; the PGM
    // list has four items, plus the bell item for Z71K.
    v.In1.Items.push_back({"01", {}, "IN1std"});
    if (!m_model.IsZ71K())
        v.In1.Items.push_back({"02", {}, "IN1backup"});
    v.PGM = {};
    v.PGM.Items = {{"01", {}, "PGMctrlOutput"}, {"02", {}, "PGMlostPrimary"}, {"03", {}, "PGMlostSecondary"},
                   {"04", {}, "PGMlostBoth"}};
    if (m_model.IsZ71K())
        v.PGM.Items.push_back({"05", {}, "PGMBell"});
}

void TParameterStore::ApplyDeviceType()
{
    auto& items = m_values.ReportingItems;
    items.clear();
    // Item 0 is empty and stands for "no channel". Z71M gets GPRS, DATA and SMS for SIM1 then SIM2
    // as items 1-6; other models get GPRS, DATA and, with SMS, SMS.
    items.push_back({});
    if (m_model.IsExactlyZ71M()) {
        for (const char* sim : {"_SIM1", "_SIM2"})
            for (const char* key : {"GPRS", "DATA", "SMS"})
                items.push_back({key, sim});
    } else {
        items.push_back({"GPRS", {}});
        items.push_back({"DATA", {}});
        if (m_model.HasSms())
            items.push_back({"SMS", {}});
    }
    // Both choices are reset because the item indexes may now mean other channels.
    m_values.ReportingPrimary = -1;
    m_values.ReportingBackup = -1;
}

std::string TParameterStore::GetPrimaryChannels() const
{
    // The primary channel uses offset 2 and the backup offset 1. Example for a width of 6 and
    // index 2: primary gives "000100" and backup gives "001000".
    return ChannelString(m_model.ChannelWidth(), m_values.ReportingPrimary, 2);
}

std::string TParameterStore::GetBackupChannels() const
{
    return ChannelString(m_model.ChannelWidth(), m_values.ReportingBackup, 1);
}

void TParameterStore::SetPrimaryChannels(std::string_view text)
{
    // Unless the profile fixes the device type at connect, the items are rebuilt from the current
    // model, which also resets the backup choice to -1.
    if (!m_model.Profile.DeviceTypeAtConnect)
        ApplyDeviceType();
    const std::int64_t a = ChannelPosition(text, m_model.ChannelWidth());
    // Primary positions 1, 3, 5 from the right give indexes 1, 2, 3. Example: "000100" at width 6
    // gives a = 3, so (3 + 1) / 2 = 2.
    m_values.ReportingPrimary = ReportingIndex((a + 1) / 2, m_values.ReportingItems.size());
}

void TParameterStore::SetBackupChannels(std::string_view text)
{
    const std::int64_t a = ChannelPosition(text, m_model.ChannelWidth());
    // Backup positions 2, 4, 6 give indexes 1, 2, 3. Example: "001000" gives a = 4, so index 2; an
    // odd position such as 1 gives 0, meaning no channel.
    m_values.ReportingBackup = ReportingIndex(a / 2, m_values.ReportingItems.size());
}

} // namespace tarvo::configurator
