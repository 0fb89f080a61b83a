/*
 * Opens one of three configurators for the object in the grid's selected row and passes device
 * bytes to whichever one m_mode names: the built-in window, a plug-in library's modal window, or
 * the remote control. Opening the built-in or plug-in kind first puts the object on the
 * configuration channel, then blocks in a modal window. Afterwards the object goes back to the
 * GPRS channel unless the host reported a refusal meanwhile. Refusal, link loss and link gain
 * reach the shown window only through ShownConfiguratorObject. The send callbacks forward
 * configurator bytes as ZSnd for the object stored when the window was opened.
 */
#include "receiver/Conversations.h"

#include "receiver/ObjectGridModel.h"

#include <QLoggingCategory>

#include <algorithm>
#include <string_view>
#include <utility>

namespace tarvo::receiver {

namespace {

Q_LOGGING_CATEGORY(lcConversations, "tarvo.window")

// Unlocks on every way out of the routing, as the configurator's link may throw.
class TLinkLockGuard {
public:
    explicit TLinkLockGuard(IBuiltInConfigurator& configurator)
        : m_configurator(configurator)
    {
        m_configurator.LockLink();
    }
    ~TLinkLockGuard() { m_configurator.UnlockLink(); }
    TLinkLockGuard(const TLinkLockGuard&) = delete;
    TLinkLockGuard& operator=(const TLinkLockGuard&) = delete;

private:
    IBuiltInConfigurator& m_configurator;
};

// The remote-control line: "RCTRL;" + 4 hexadecimal digits + ";" + command ...
constexpr qsizetype kRemoteObjectAt = 6;
constexpr qsizetype kRemoteObjectLength = 4;
constexpr qsizetype kRemoteCommandAt = 11;
const QString kIsConnected = QStringLiteral("IS_CONNECTED");

// Copies only the command's characters, with no NUL terminator.
TByteArray HostCommand(std::string_view command)
{
    return TByteArray(command.begin(), command.end());
}

} // namespace

TConversations::TConversations(const TObjectGridModel& grid, const TStatusTexts& texts, TLanguageLookup language,
                               IConversationHost& host, IBuiltInConfigurator& configurator, IRemoteControl& remote)
    : m_grid(grid)
    , m_texts(texts)
    , m_language(std::move(language))
    , m_host(host)
    , m_configurator(configurator)
    , m_remote(remote)
{
}

// Null when the grid has no object at the host's selected row; the Open methods then do nothing.
std::optional<TConversations::TSelectedRow> TConversations::SelectedRow() const
{
    const int row = m_host.SelectedGridRow();
    if (!m_grid.ObjectOfRow(row))
        return std::nullopt;
    return TSelectedRow{m_grid.ObjectIDOfRow(row), m_grid.CellText(row, kColObjectID),
                        m_grid.CellText(row, kColDevice)};
}

// Bytes go only to the configurator of the current mode, and only when they are for that
// configurator's object. Any other bytes are dropped.
void TConversations::RouteDeviceData(const QString& objectText, const TByteArray& bytes)
{
    switch (m_mode) {
    case kConfigBuiltIn: {
        TLinkLockGuard lock(m_configurator);
        if (m_configurator.LinkedObject() == objectText)
            m_configurator.HandleReceived(bytes);
        break;
    }
    case kConfigPlugin:
        if (m_plugin && objectText == m_pluginObject)
            m_plugin->RxIpData(bytes);
        break;
    case kConfigRemoteControl:
        if (m_remote.Exists())
            m_remote.ParseRemoteReply(objectText, bytes);
        break;
    }
}

// The IsOpen check keeps a second built-in window from starting. ShowModal blocks, and a refusal
// during it sets m_refused. std::exchange both reads and clears that flag, so a refused object is
// not switched back to GPRS.
void TConversations::OpenBuiltInConfigurator()
{
    const auto row = SelectedRow();
    if (!row || m_configurator.IsOpen())
        return;
    if (!m_host.OptionsPasswordAccepted())
        return;
    m_mode = kConfigBuiltIn;
    m_builtInObject = row->ObjectNumber;
    m_refused = false;
    m_configurator.Create(m_builtInObject);
    m_host.SendSetChannel(m_builtInObject, kChannelSetConf);
    m_configurator.ShowModal();
    if (!std::exchange(m_refused, false))
        m_host.SendSetChannel(m_builtInObject, kChannelSetGPRS);
    m_configurator.Destroy();
}

// Unlike the built-in kind, no IsOpen check is made here. A missing library still sends the
// channel switch, and the switch back follows at the end.
void TConversations::OpenPluginConfigurator()
{
    const auto row = SelectedRow();
    if (!row)
        return;
    if (!m_host.OptionsPasswordAccepted())
        return;
    m_mode = kConfigPlugin;
    m_pluginObject = row->ObjectNumber;
    m_plugin = m_host.FindPluginLibrary(row->DeviceName);
    m_host.SendSetChannel(m_pluginObject, kChannelSetConf);
    m_refused = false;
    // A library that did not load was said at the start; the object still goes through
    // configuration mode and back, with no window between.
    if (m_plugin) {
        // m_pluginShown is true only while the modal window runs, so refusal and link events after
        // it closes are ignored.
        m_pluginShown = true;
        m_plugin->ShowDllFormModal();
        m_pluginShown = false;
    } else {
        qCWarning(lcConversations).noquote() << QStringLiteral("no configurator window for object %1: the plug-in %2 "
                                                               "of device %3 is not loaded")
                                                    .arg(m_pluginObject, m_host.PluginFileName(row->DeviceName),
                                                         row->DeviceName);
    }
    if (!std::exchange(m_refused, false))
        m_host.SendSetChannel(m_pluginObject, kChannelSetGPRS);
}

// Nothing is reported once a refusal has been recorded, so a second refusal or a later link event
// does not reach the closing window.
std::optional<QString> TConversations::ShownConfiguratorObject() const
{
    if (m_refused)
        return std::nullopt;
    if (m_mode == kConfigBuiltIn && m_configurator.IsOpen())
        return m_builtInObject;
    if (m_mode == kConfigPlugin && m_pluginShown)
        return m_pluginObject;
    return std::nullopt;
}

// Acts only for the object whose window is shown. In plug-in mode that means m_pluginShown is set,
// so m_plugin is not null here.
void TConversations::ConfigurationRefused(const QString& objectNumber)
{
    if (ShownConfiguratorObject() != objectNumber)
        return;
    m_refused = true;
    if (m_mode == kConfigBuiltIn)
        m_configurator.CloseQuietly();
    else
        m_plugin->RxIpData(HostCommand(kPluginCloseCommand));
}

// The shown configurator learns the device is gone through its own path. The plug-in gets a host
// command, which it handles without sending to the device.
void TConversations::LinkLost()
{
    if (!ShownConfiguratorObject())
        return;
    if (m_mode == kConfigBuiltIn)
        m_configurator.HostReportsDisconnected();
    else
        m_plugin->RxIpData(HostCommand(kPluginDisconnectedCommand));
}

// Claims the shown object for configuration again once the service link is back.
void TConversations::LinkMade()
{
    if (const auto object = ShownConfiguratorObject()) {
        qCInfo(lcConversations).noquote()
            << QStringLiteral("link to the service made: object %1 is claimed for the configurator open for it")
                   .arg(*object);
        m_host.SendSetChannel(*object, kChannelSetConf);
    }
}

void TConversations::OpenRemoteControl()
{
    const auto row = SelectedRow();
    if (!row)
        return;
    bool ok = false;
    // The number is parsed as hexadecimal, so "00A1" gives 161.
    const int number = row->ObjectNumber.toInt(&ok, 16);
    if (!ok || number < 0) {
        m_host.ShowError(QStringLiteral("'%1' is not a hexadecimal object number").arg(row->ObjectNumber));
        return;
    }
    m_mode = kConfigRemoteControl;
    m_remoteObjectID = row->ObjectID;
    m_remoteNumber = number;
    m_remote.ShowRemoteControl(m_remoteNumber, row->DeviceName);
}

void TConversations::SendConfiguratorData(const TByteArray& bytes)
{
    m_host.SendZSnd(m_builtInObject, bytes);
}

void TConversations::PluginSendCallback(const TByteArray& bytes)
{
    static constexpr std::string_view kHostCommand = "COMMAND";
    // Host commands, such as the plug-in's periodic "COMMAND=IS_CONNECTED" poll, are dropped and
    // never sent to the device.
    if (bytes.size() >= kHostCommand.size() && std::equal(kHostCommand.begin(), kHostCommand.end(), bytes.begin()))
        return;
    m_host.SendZSnd(m_pluginObject, bytes);
}

void TConversations::RemoteControlSendCallback(const QString& line)
{
    // Only IS_CONNECTED is answered here; every other command goes to the remote control's sender.
    if (line.mid(kRemoteCommandAt, kIsConnected.size()) != kIsConnected) {
        m_remote.SendRemoteCommand(line);
        return;
    }
    bool ok = false;
    const int asked = line.mid(kRemoteObjectAt, kRemoteObjectLength).toInt(&ok, 16);
    if (!ok || m_remoteNumber < 0 || asked != m_remoteNumber)
        return;
    // The conversation's own object, wherever the grid's selection is; an object no
    // longer listed is not reachable.
    const int row = m_grid.RowOfObjectID(m_remoteObjectID);
    const bool online = row >= 0 && m_grid.CellText(row, kColObjectState) == m_texts.WaitingForGPRSmessage;
    // For "RCTRL;00A1;IS_CONNECTED", the reply is its first 23 characters plus ";YES" or ";NO".
    // YES means the object's state cell shows the waiting-for-GPRS text.
    m_remote.PostRemoteReply(line.left(kRemoteCommandAt + kIsConnected.size()) + QLatin1Char(';') +
                             (online ? QStringLiteral("YES") : QStringLiteral("NO")));
}

} // namespace tarvo::receiver
