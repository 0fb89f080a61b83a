// The rules every way in judges settings by: the link's lines, the options dialog, the
// settings import and the stored settings all call these.
#include "link/SettingsRules.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvo::link {
namespace {

QString Text(std::string_view bytes)
{
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

TEST(SettingsRules, HostsAreDottedAddressesOrHostNames)
{
    const struct {
        std::string_view host;
        bool taken;
    } cases[] = {
        {"127.0.0.1", true},
        {"0.0.0.0", true},
        {"255.255.255.255", true},
        {"192.168.1.20", true},
        {"monitor", true},
        {"monitor-1.example.com", true},
        {"example.com.", true},
        {"centre1", true},
        {"1centre", true},
        {"::1", true},
        {"fe80::1", true},
        // A NUL: the address parser reads up to it and would connect to 127.0.0.1.
        {std::string_view("127.0.0.1\0evil", 14), false},
        {std::string_view("1\0" "2", 3), false},
        {std::string_view("monitor\0", 8), false},
        {std::string_view("::1\0", 4), false},
        {"127.0.0.1\n", false},
        {"monitor\n", false},
        {"example.com\t", false},
        {"mon\x7Fitor", false},
        // Digits alone, and dotted numbers that are not four of 0-255, are no address.
        {"2147483647", false},
        {"99999999999", false},
        {"1.2.3", false},
        {"1.2.3.4.5", false},
        {"256.0.0.1", false},
        {"127.0.0.1.", false},
        // Leading zeros and hexadecimal parts would be read as octal or hexadecimal.
        {"010.0.0.1", false},
        {"0x7f.0.0.1", false},
        {"-monitor", false},
        {"monitor-", false},
        {"mon itor", false},
        {"monitor..example", false},
        {"::g", false},
    };
    for (const auto& c : cases) {
        const QString host = Text(c.host);
        SCOPED_TRACE(QString(host).replace(QChar(0), QStringLiteral("<NUL>")).toStdString());
        EXPECT_EQ(IsHostName(host), c.taken);
        EXPECT_EQ(!ReasonOfRefusal(rules::kExternalTCPHost, host), c.taken);
    }
    EXPECT_TRUE(IsHostName(QString(63, QLatin1Char('a')) + ".example"));
    EXPECT_FALSE(IsHostName(QString(64, QLatin1Char('a')) + ".example")) << "a label has at most 63 characters";
    EXPECT_FALSE(ReasonOfRefusal(rules::kExternalTCPHost, QString())) << "no host while none is chosen";
    EXPECT_TRUE(ReasonOfRefusal(rules::kExternalTCPPeerHost, QString())) << "a peer to connect to needs one";

    const auto refusal = ReasonOfRefusal(rules::kExternalTCPHost, Text({"127.0.0.1\0evil", 14}));
    ASSERT_TRUE(refusal);
    EXPECT_EQ(*refusal, "must be an IP address or a host name, not a text with control characters");
}

// Whatever form a setting has, a control character anywhere in it refuses it: at the end
// (where a pattern's "$" would still match before a line feed), at the start and inside.
TEST(SettingsRules, NoSettingTakesAControlCharacter)
{
    using namespace rules;
    const struct {
        const TSettingRule* rule;
        QString valid;
    } cases[] = {
        {&kPingTimeMultiplier, "5"},
        {&kCloseConnections, "1"},
        {&kExternalTCPPeerHost, "monitor"},
        {&kDataPassword, "123456"},
        {&kOptionsPassword, "YWRtaW4="},
        {&kConfigModeEvent, "E62799000"},
        {&kSwitches, "111111111111"},
        {&kReceiverNr, "1"},
        {&kClassificator, "P"},
        {&kCOMPortName, "COM1"},
        {&kModemPortName, "/dev/ttyS0"},
        {&kCOMSoundFileName, "COMSOUND.wav"},
        {&kExternalTCPPort, "8000"},
    };
    const QChar controls[] = {QChar(0), QChar(1), QChar(9), QChar(10), QChar(13), QChar(0x1F), QChar(0x7F), QChar(0x85)};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule->Name);
        EXPECT_FALSE(ReasonOfRefusal(*c.rule, c.valid)) << "the valid value is taken";
        for (const QChar control : controls) {
            SCOPED_TRACE(int{control.unicode()});
            EXPECT_TRUE(ReasonOfRefusal(*c.rule, c.valid + control));
            EXPECT_TRUE(ReasonOfRefusal(*c.rule, control + c.valid));
            // Same length, for the fixed-length ones.
            QString inside = c.valid;
            inside[inside.size() / 2] = control;
            EXPECT_TRUE(ReasonOfRefusal(*c.rule, inside));
        }
    }
    // A control character ahead of a path separator would otherwise be cut off with the path.
    EXPECT_TRUE(ReasonOfRefusal(kCOMSoundFileName, QStringLiteral("a") + QChar(0) + "/COMSOUND.wav"));
}

} // namespace
} // namespace tarvo::link
