#include "receiver/Conversations.h"

#include "receiver/ObjectGridModel.h"
#include "tests/receiver/ConversationFakes.h"
#include "tests/receiver/ReceiverTestTexts.h"

#include <gtest/gtest.h>

namespace tarvo::receiver {
namespace {

using namespace testsupport;

// Two objects: 00A1 (a Z71, waiting for GPRS, whose plug-in is loaded) and 00A2 (a Z72,
// connection lost, whose plug-in did not load).
class ConversationsTest : public ::testing::Test, protected TConversationRig {
protected:
    ConversationsTest()
        : TConversationRig(GridContext(), BracketText)
    {
        codec::TMyObject a = Object("161", codec::kStateGPRS);
        a.DeviceType = 71;
        codec::TMyObject b = Object("162", codec::kStateLost);
        b.DeviceType = 72;
        grid.MergeObject(a);
        grid.MergeObject(b);
        grid.RefreshGrid();
        host.Plugins.insert("Z71", &plugin);
    }

    static TObjectCellContext GridContext()
    {
        TObjectCellContext context = DefaultCellContext(Texts());
        context.DeviceName = [](std::uint8_t type) { return QStringLiteral("Z%1").arg(type); };
        return context;
    }

    TFakePlugin plugin{log, "Z71 plug-in"};
};

TEST_F(ConversationsTest, BuiltInConfiguratorServesItsObjectBetweenSetConfAndSetGPRS)
{
    host.SelectedRow = 0;
    configurator.WhileModal = [&] {
        conversations.RouteDeviceData("00A2", Bytes("x"));
        conversations.RouteDeviceData("00A1", Bytes("ok"));
        host.SelectedRow = 1; // the grid's selection moves meanwhile
        conversations.SendConfiguratorData(Bytes("go"));
    };
    conversations.OpenBuiltInConfigurator();
    EXPECT_EQ(conversations.ConfigMode(), kConfigBuiltIn);
    EXPECT_EQ(Take(), QStringList({"password asked", "create 00A1", "SetConf=00A1", "configurator modal",
                                   "configurator got 6f6b", "ZSnd=00A1676f", "SetGPRS=00A1", "destroy"}));
    EXPECT_EQ(configurator.Locks, 0);

    conversations.RouteDeviceData("00A1", Bytes("late"));
    EXPECT_TRUE(Take().isEmpty()) << "no window after it closed";
}

TEST_F(ConversationsTest, NothingOpensWithoutASelectedRowOrThePassword)
{
    conversations.OpenBuiltInConfigurator();
    conversations.OpenPluginConfigurator();
    conversations.OpenRemoteControl();
    EXPECT_TRUE(Take().isEmpty()) << "no row selected";

    host.SelectedRow = 0;
    host.PasswordAccepted = false;
    conversations.OpenBuiltInConfigurator();
    conversations.OpenPluginConfigurator();
    EXPECT_EQ(Take(), QStringList({"password asked", "password asked"})) << "neither SetConf= nor SetGPRS=";

    host.PasswordAccepted = true;
    configurator.Open = true;
    conversations.OpenBuiltInConfigurator();
    EXPECT_TRUE(Take().isEmpty()) << "a configurator window is open already";
}

TEST_F(ConversationsTest, PluginConversationKeepsItsPluginAndObject)
{
    host.SelectedRow = 0;
    plugin.WhileModal = [&] {
        host.SelectedRow = 1; // a row whose device has no plug-in
        conversations.RouteDeviceData("00A1", Bytes("a"));
        conversations.RouteDeviceData("00A2", Bytes("b"));
        conversations.PluginSendCallback(Bytes("COMMAND=IS_CONNECTED"));
        conversations.PluginSendCallback(Bytes("COMMAND"));
        conversations.PluginSendCallback(Bytes("COMMA"));
    };
    conversations.OpenPluginConfigurator();
    EXPECT_EQ(conversations.ConfigMode(), kConfigPlugin);
    EXPECT_EQ(Take(), QStringList({"password asked", "SetConf=00A1", "Z71 plug-in modal", "Z71 plug-in got 61",
                                   "ZSnd=00A1434f4d4d41", "SetGPRS=00A1"}));

    conversations.RouteDeviceData("00A1", Bytes("c"));
    EXPECT_EQ(Take(), QStringList({"Z71 plug-in got 63"})) << "the plug-in still gets its object's bytes";
}

// A device whose plug-in did not load still goes into configuration mode and back, with no
// window between; its object's bytes then reach no plug-in.
TEST_F(ConversationsTest, WithoutALoadedPluginTheObjectGoesIntoConfigurationModeAndBack)
{
    host.SelectedRow = 1;
    conversations.OpenPluginConfigurator();
    EXPECT_EQ(Take(), QStringList({"password asked", "SetConf=00A2", "SetGPRS=00A2"}));
    EXPECT_EQ(conversations.ConfigMode(), kConfigPlugin);
    conversations.RouteDeviceData("00A2", Bytes("x"));
    EXPECT_TRUE(Take().isEmpty());
}

// The engine's refusal of a "SetConf=" (another window configures the object) closes the
// configurator shown for that object without a word to the device, and sends no
// "SetGPRS=" after it: the object is the other window's. A refusal for another object, or
// one that comes after the window closed, closes nothing.
TEST_F(ConversationsTest, ARefusedConfiguratorClosesAndLeavesTheObjectInConfiguration)
{
    const QString close = Hex(Bytes("COMMAND=CLOSE"));
    const struct {
        const char* what;
        bool plugin;
        const char* refusedObject;
        QStringList log;
    } cases[] = {
        {"the built-in configurator", false, "00A1",
         {"password asked", "create 00A1", "SetConf=00A1", "configurator modal", "close quietly", "destroy"}},
        {"the plug-in's window", true, "00A1",
         {"password asked", "SetConf=00A1", "Z71 plug-in modal", "Z71 plug-in got " + close}},
        {"the built-in configurator, another object refused", false, "00A2",
         {"password asked", "create 00A1", "SetConf=00A1", "configurator modal", "SetGPRS=00A1", "destroy"}},
        {"the plug-in's window, another object refused", true, "00A2",
         {"password asked", "SetConf=00A1", "Z71 plug-in modal", "SetGPRS=00A1"}},
    };
    for (const auto& c : cases) {
        host.SelectedRow = 0;
        const auto refuse = [&] { conversations.ConfigurationRefused(QString::fromLatin1(c.refusedObject)); };
        (c.plugin ? plugin.WhileModal : configurator.WhileModal) = refuse;
        c.plugin ? conversations.OpenPluginConfigurator() : conversations.OpenBuiltInConfigurator();
        EXPECT_EQ(Take(), c.log) << c.what;
        plugin.WhileModal = configurator.WhileModal = nullptr;
    }

    conversations.ConfigurationRefused("00A1");
    EXPECT_TRUE(Take().isEmpty()) << "no window is shown";
    host.SelectedRow = 0;
    conversations.OpenBuiltInConfigurator();
    EXPECT_TRUE(Take().contains("SetGPRS=00A1")) << "the next window ends its configuration as usual";
}

// The panel's link to its service drops and comes back while a configurator is shown: the
// window hears at once that its device cannot be reached, and once the link is back its
// object is claimed for it again; a refusal then closes it and leaves the object to the
// other window. With no configurator shown, neither does anything.
TEST_F(ConversationsTest, AConfiguratorShownHearsOfTheLinkAndHasItsObjectClaimedAgain)
{
    const QString gone = "Z71 plug-in got " + Hex(Bytes("COMMAND=IS_CONNECTED;VALUE=NO"));
    const QString close = "Z71 plug-in got " + Hex(Bytes("COMMAND=CLOSE"));
    const struct {
        const char* what;
        bool plugin;
        bool refusedAfter; // the claim made again is refused
        QStringList log;
    } cases[] = {
        {"the built-in configurator", false, false,
         {"password asked", "create 00A1", "SetConf=00A1", "configurator modal", "host gone", "SetConf=00A1",
          "SetGPRS=00A1", "destroy"}},
        {"the plug-in's window", true, false,
         {"password asked", "SetConf=00A1", "Z71 plug-in modal", gone, "SetConf=00A1", "SetGPRS=00A1"}},
        {"the built-in configurator, its claim refused", false, true,
         {"password asked", "create 00A1", "SetConf=00A1", "configurator modal", "host gone", "SetConf=00A1",
          "close quietly", "destroy"}},
        {"the plug-in's window, its claim refused", true, true,
         {"password asked", "SetConf=00A1", "Z71 plug-in modal", gone, "SetConf=00A1", close}},
    };
    for (const auto& c : cases) {
        host.SelectedRow = 0;
        const auto dropAndReturn = [&] {
            conversations.LinkLost();
            conversations.LinkMade();
            if (c.refusedAfter) {
                conversations.ConfigurationRefused("00A1");
                conversations.LinkLost();
                conversations.LinkMade();
            }
        };
        (c.plugin ? plugin.WhileModal : configurator.WhileModal) = dropAndReturn;
        c.plugin ? conversations.OpenPluginConfigurator() : conversations.OpenBuiltInConfigurator();
        EXPECT_EQ(Take(), c.log) << c.what;
        plugin.WhileModal = configurator.WhileModal = nullptr;
    }

    conversations.LinkLost();
    conversations.LinkMade();
    EXPECT_TRUE(Take().isEmpty()) << "no configurator is shown";
}

TEST_F(ConversationsTest, RemoteControlAnswersForItsOwnObject)
{
    host.SelectedRow = 0;
    remote.WhileModal = [&] {
        host.SelectedRow = 1; // the selection moves to an object whose link is lost
        conversations.RemoteControlSendCallback("RCTRL;00A1;IS_CONNECTED");
        host.SelectedRow = -1;
        conversations.RemoteControlSendCallback("RCTRL;00A1;IS_CONNECTED");
        conversations.RemoteControlSendCallback("RCTRL;00A2;IS_CONNECTED");
        conversations.RemoteControlSendCallback("RCTRL;00A1;SET_OUTPUT;1");
        conversations.RouteDeviceData("00A1", Bytes("r"));
    };
    conversations.OpenRemoteControl();
    EXPECT_EQ(conversations.ConfigMode(), kConfigRemoteControl);
    EXPECT_EQ(Take(), QStringList({"remote control 161 Z71", "posted RCTRL;00A1;IS_CONNECTED;YES",
                                   "posted RCTRL;00A1;IS_CONNECTED;YES", "command RCTRL;00A1;SET_OUTPUT;1",
                                   "reply 00A1 72"}));

    conversations.RouteDeviceData("00A1", Bytes("r"));
    EXPECT_TRUE(Take().isEmpty()) << "the window is closed";
}

TEST_F(ConversationsTest, RemoteControlObjectThatLeftTheListIsNotConnected)
{
    host.SelectedRow = 0;
    remote.WhileModal = [&] {
        grid.BeginObjectList();
        grid.MergeObject(Object("162", codec::kStateGPRS));
        grid.EndObjectList();
        conversations.RemoteControlSendCallback("RCTRL;00A1;IS_CONNECTED");
    };
    conversations.OpenRemoteControl();
    EXPECT_EQ(Take(), QStringList({"remote control 161 Z71", "posted RCTRL;00A1;IS_CONNECTED;NO"}));
}

TEST_F(ConversationsTest, BytesForTheBuiltInModeWithoutAWindowAreDropped)
{
    conversations.RouteDeviceData("00A1", Bytes("x"));
    conversations.RouteDeviceData("00A1", {});
    EXPECT_TRUE(Take().isEmpty());
    EXPECT_EQ(configurator.Locks, 0);
}

} // namespace
} // namespace tarvo::receiver
