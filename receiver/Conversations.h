// The main window's device conversations: which one conversation of the window gets the
// bytes of "ZRcv=" lines (its mode: the built-in configurator, a configurator plug-in or
// the remote-control window), how each is opened, and their send callbacks.
//
// Mode 0 --open plug-in--> 1 --open remote control--> 2 --open built-in--> 0 ...
// A mode is set only when the operator opens a conversation and stays after it ends.
// Each conversation remembers the object (and the plug-in) it was opened for, so bytes
// and answers never follow the grid's selection once it moves to another row.
//
// Window thread only: the link hands the window its lines by queued calls, in order.
#pragma once

#include "receiver/LanguageTexts.h"
#include "receiver/LinkTypes.h"

#include <QString>

#include <optional>
#include <string_view>

namespace tarvo::receiver {

class TObjectGridModel;

enum TConfigMode : int {
    kConfigBuiltIn = 0,
    kConfigPlugin = 1,
    kConfigRemoteControl = 2,
};

// The configurator built into the receiver (TMainFormFrm in hosted mode).
class IBuiltInConfigurator {
public:
    virtual ~IBuiltInConfigurator() = default;
    // LinkLock: held while the window and its device link are looked at and bytes handed
    // over, as the configurator creates and ends its link under it.
    virtual void LockLink() = 0;
    virtual void UnlockLink() = 0;
    // Under the lock: the object number text of the configurator window, when a window
    // and its device link both exist.
    virtual std::optional<QString> LinkedObject() const = 0;
    // Under the lock: TDataCommunication.HandleReceived of the device link.
    virtual void HandleReceived(const TByteArray& bytes) = 0;
    // ConfiguratorWindow holds a window.
    virtual bool IsOpen() const = 0;
    // Creates the window for an object (hosted, with the last settings and firmware file
    // names); shows it modally until the operator closes it; keeps the file names it ends
    // with and frees it.
    virtual void Create(const QString& objectNumber) = 0;
    virtual void ShowModal() = 0;
    virtual void Destroy() = 0;
    // Closes the window shown, without a word to the device.
    virtual void CloseQuietly() = 0;
    // Tells the window shown that its device cannot be reached any more: it ends an
    // operation under way at once and no longer says it is connected.
    virtual void HostReportsDisconnected() = 0;
};

// The host command that closes a plug-in's configurator window without a word to the
// device (a plug-in that does not know it leaves its window open).
inline constexpr std::string_view kPluginCloseCommand = "COMMAND=CLOSE";
// The host command by which a plug-in's window learns that its device cannot be reached.
inline constexpr std::string_view kPluginDisconnectedCommand = "COMMAND=IS_CONNECTED;VALUE=NO";

// One loaded configurator plug-in (TDllLibrary). Plug-ins are never unloaded, so a
// conversation may keep a pointer to one for the rest of the run.
class IConfiguratorPlugin {
public:
    virtual ~IConfiguratorPlugin() = default;
    // Its modal window, with the host's send function bound to TConversations::
    // PluginSendCallback; returns when the window closes.
    virtual void ShowDllFormModal() = 0;
    virtual void RxIpData(const TByteArray& bytes) = 0;
};

// The remote-control window and its codec.
class IRemoteControl {
public:
    virtual ~IRemoteControl() = default;
    // Shows the window modally; its send callback is TConversations::RemoteControlSendCallback.
    virtual void ShowRemoteControl(int objectNumber, const QString& deviceName) = 0;
    virtual bool Exists() const = 0;
    virtual void ParseRemoteReply(const QString& objectText, const TByteArray& bytes) = 0;
    virtual void PostRemoteReply(const QString& line) = 0;
    virtual void SendRemoteCommand(const QString& line) = 0;
};

// What the conversations need of the rest of the window.
class IConversationHost {
public:
    virtual ~IConversationHost() = default;
    // The grid model's row the operator selected; -1 when none.
    virtual int SelectedGridRow() const = 0;
    // True when no options password is set or the operator entered it (TOptionsPassFrm).
    virtual bool OptionsPasswordAccepted() = 0;
    // TDataExchange.SendSetChannel: 3 "SetConf=", 1 "SetGPRS=".
    virtual void SendSetChannel(const QString& objectNumber, int mode) = 0;
    virtual void SendZSnd(const QString& objectNumber, const TByteArray& bytes) = 0;
    // The device catalogue: the loaded plug-in of a device and the library it names.
    virtual IConfiguratorPlugin* FindPluginLibrary(const QString& deviceName) = 0;
    virtual QString PluginFileName(const QString& deviceName) = 0;
    // An error box (error icon, OK button).
    virtual void ShowError(const QString& text) = 0;
};

constexpr int kChannelSetGPRS = 1;
constexpr int kChannelSetConf = 3;

class TConversations {
public:
    TConversations(const TObjectGridModel& grid, const TStatusTexts& texts, TLanguageLookup language,
                   IConversationHost& host, IBuiltInConfigurator& configurator, IRemoteControl& remote);

    int ConfigMode() const { return m_mode; }

    // "ZRcv=": the bytes for the conversation of the current mode, when they are for its
    // object; dropped otherwise.
    void RouteDeviceData(const QString& objectText, const TByteArray& bytes);

    // The window between "SetConf=" and "SetGPRS=" (none after a refusal).
    void OpenBuiltInConfigurator();
    // The device's plug-in window between "SetConf=" and "SetGPRS=" (none after a
    // refusal); a device whose plug-in did not load gets the two lines with no window
    // between.
    void OpenPluginConfigurator();
    // The engine refused the "SetConf=" of the configurator shown for the object: another
    // window configures it. The configurator closes without a word to the device, and no
    // "SetGPRS=" follows (the object is the other window's).
    void ConfigurationRefused(const QString& objectNumber);
    // The panel's link to its service dropped: the configurator shown hears that its
    // device cannot be reached (a plug-in through kPluginDisconnectedCommand).
    void LinkLost();
    // The link was made again: the service (a new one, or one that forgot this panel's
    // claims with its connection) is asked again to hold the object of the configurator
    // shown in configuration for this window; a refusal closes the window as
    // ConfigurationRefused says.
    void LinkMade();
    void OpenRemoteControl(); // remoteControlMmiClick

    // The built-in configurator's bytes for its device.
    void SendConfiguratorData(const TByteArray& bytes);
    // The plug-in's bytes for its device; its own host commands ("COMMAND...") are dropped.
    void PluginSendCallback(const TByteArray& bytes);
    // A line of the remote-control window: "IS_CONNECTED" is answered here for the
    // window's own object, every other line goes to the codec.
    void RemoteControlSendCallback(const QString& line);

private:
    struct TSelectedRow {
        QString ObjectID;     // list key
        QString ObjectNumber; // the grid's hexadecimal text
        QString DeviceName;
    };
    std::optional<TSelectedRow> SelectedRow() const;
    // The object of the configurator window shown now, unless the engine refused it.
    std::optional<QString> ShownConfiguratorObject() const;

    const TObjectGridModel& m_grid;
    const TStatusTexts& m_texts;
    TLanguageLookup m_language;
    IConversationHost& m_host;
    IBuiltInConfigurator& m_configurator;
    IRemoteControl& m_remote;

    int m_mode = kConfigBuiltIn;
    QString m_builtInObject;                   // object number text of the built-in configurator
    QString m_pluginObject;                    // object number text of the last plug-in conversation
    IConfiguratorPlugin* m_plugin = nullptr;   // the plug-in of that conversation
    bool m_pluginShown = false;                // its window is up
    bool m_refused = false;                    // the configurator shown now was refused
    QString m_remoteObjectID;                  // list key of the remote-control conversation
    int m_remoteNumber = -1;
};

} // namespace tarvo::receiver
