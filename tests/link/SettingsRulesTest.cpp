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

// One rule and one text for every port to connect to or to listen on: 0 and 70000 are
// refused alike. Port 0 stays taken only as a fresh installation has it, with no host and
// forwarding off.
TEST(SettingsRules, EveryPortIsOneTo65535WithOneText)
{
    const struct {
        const char* what;
        QString host;
        int port;
        bool wanted;
        const char* refusal; // none: taken
    } peers[] = {
        {"fresh installation", "", 0, false, nullptr},
        {"a peer", "monitor", 9000, true, nullptr},
        {"a peer, forwarding off", "monitor", 9000, false, nullptr},
        {"the highest port", "10.0.0.1", 65535, true, nullptr},
        {"a host without its port", "monitor", 0, false, "the external TCP port must be 1 to 65535, not 0"},
        {"forwarding to port 0", "monitor", 0, true, "the external TCP port must be 1 to 65535, not 0"},
        {"a port beyond the highest", "monitor", 70000, true, "the external TCP port must be 1 to 65535, not 70000"},
        {"a port beyond the highest, off", "monitor", 70000, false,
         "the external TCP port must be 1 to 65535, not 70000"},
        {"no host, a port beyond the highest", "", 70000, false, "the external TCP port must be 1 to 65535, not 70000"},
        {"a negative port", "monitor", -1, false, "the external TCP port must be 1 to 65535, not -1"},
    };
    for (const auto& c : peers) {
        SCOPED_TRACE(c.what);
        const auto refusal = RefusalOfForwardingPeer(c.host, c.port, c.wanted);
        EXPECT_EQ(refusal.value_or("taken").toStdString(), c.refusal ? c.refusal : "taken");
    }
    for (const TSettingRule* rule : {&rules::kTCPListenerPort, &rules::kUDPListenerPort, &rules::kExternalTCPPeerPort}) {
        SCOPED_TRACE(rule->Name);
        EXPECT_EQ(ReasonOfRefusal(*rule, "0").value_or("taken").toStdString(), "must be 1 to 65535, not 0");
        EXPECT_EQ(ReasonOfRefusal(*rule, "70000").value_or("taken").toStdString(), "must be 1 to 65535, not 70000");
    }
    EXPECT_EQ(ReasonOfRefusal(rules::kExternalTCPPort, "70000").value_or("taken").toStdString(),
              "must be 1 to 65535, not 70000");
    EXPECT_EQ(ReasonOfRefusal(rules::kExternalTCPPort, "x").value_or("taken").toStdString(),
              "must be a whole number from 1 to 65535, not \"x\"");
}

} // namespace
} // namespace tarvo::link
