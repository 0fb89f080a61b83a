// Stand-ins for the configurators, the remote-control window and the window around the
// device conversations. Each writes what it is asked to do into one shared log, so a test
// sees the order of the steps across all of them.
#pragma once

#include "receiver/Conversations.h"
#include "receiver/ObjectGridModel.h"
#include "tests/receiver/ReceiverTestTexts.h"

#include "tests/support/FileTestUtil.h" // readable QStrings in failures

#include <gtest/gtest.h>

#include <QByteArray>
#include <QHash>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

namespace tarvo::receiver::testsupport {

// Lower-case hex of the bytes, so "ok" becomes "6f6b". Log lines can then be compared as plain
// text.
inline QString Hex(const TByteArray& bytes)
{
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())).toHex());
}

// Copies the characters up to, and not including, the terminating null, so "go" becomes two bytes.
inline TByteArray Bytes(const char* text)
{
    return TByteArray(text, text + std::char_traits<char>::length(text));
}

// Counts LockLink and UnlockLink in Locks. LinkedObject and HandleReceived expect exactly one lock
// held, so a test fails if the code reads the link or hands over bytes unlocked or with the lock
// taken twice. Create sets Open and Linked and Destroy clears both; a test may also set Open
// directly to stand for a window already open.
class TFakeConfigurator : public IBuiltInConfigurator {
public:
    explicit TFakeConfigurator(QStringList& log)
        : Log(log)
    {
    }
    void LockLink() override { ++Locks; }
    void UnlockLink() override { --Locks; }
    std::optional<QString> LinkedObject() const override
    {
        EXPECT_EQ(Locks, 1) << "the link is looked at under LinkLock";
        return Linked;
    }
    void HandleReceived(const TByteArray& bytes) override
    {
        EXPECT_EQ(Locks, 1) << "bytes are handed over under LinkLock";
        Log.push_back("configurator got " + Hex(bytes));
    }
    bool IsOpen() const override { return Open; }
    void Create(const QString& objectNumber) override
    {
        Log.push_back("create " + objectNumber);
        Open = true;
        Linked = objectNumber;
    }
    // The log entry comes before WhileModal runs, so whatever the test does "while the window is
    // up" appears after it in the log.
    void ShowModal() override
    {
        Log.push_back("configurator modal");
        if (WhileModal)
            WhileModal();
    }
    void Destroy() override
    {
        Log.push_back("destroy");
        Open = false;
        Linked.reset();
    }
    // These only log; Open and Linked stay as they are until Destroy.
    void CloseQuietly() override { Log.push_back("close quietly"); }
    void HostReportsDisconnected() override { Log.push_back("host gone"); }

    QStringList& Log;
    int Locks = 0;
    bool Open = false;
    std::optional<QString> Linked;
    std::function<void()> WhileModal;
};

class TFakePlugin : public IConfiguratorPlugin {
public:
    TFakePlugin(QStringList& log, QString name)
        : Log(log)
        , Name(std::move(name))
    {
    }
    void ShowDllFormModal() override
    {
        // Entries carry the plug-in's Name, so the log shows which plug-in was shown or got bytes.
        Log.push_back(Name + " modal");
        if (WhileModal)
            WhileModal();
    }
    void RxIpData(const TByteArray& bytes) override { Log.push_back(Name + " got " + Hex(bytes)); }

    QStringList& Log;
    QString Name;
    std::function<void()> WhileModal;
};

class TFakeRemoteControl : public IRemoteControl {
public:
    explicit TFakeRemoteControl(QStringList& log)
        : Log(log)
    {
    }
    void ShowRemoteControl(int objectNumber, const QString& deviceName) override
    {
        Log.push_back(QStringLiteral("remote control %1 %2").arg(objectNumber).arg(deviceName));
        // Open is true only during this call, so Exists reports a window only while WhileModal
        // runs.
        Open = true;
        if (WhileModal)
            WhileModal();
        Open = false;
    }
    bool Exists() const override { return Open; }
    void ParseRemoteReply(const QString& objectText, const TByteArray& bytes) override
    {
        Log.push_back("reply " + objectText + " " + Hex(bytes));
    }
    void PostRemoteReply(const QString& line) override { Log.push_back("posted " + line); }
    void SendRemoteCommand(const QString& line) override { Log.push_back("command " + line); }

    QStringList& Log;
    bool Open = false;
    std::function<void()> WhileModal;
};

class TFakeConversationHost : public IConversationHost {
public:
    explicit TFakeConversationHost(QStringList& log)
        : Log(log)
    {
    }
    int SelectedGridRow() const override { return SelectedRow; }
    bool OptionsPasswordAccepted() override
    {
        Log.push_back("password asked");
        return PasswordAccepted;
    }
    void SendSetChannel(const QString& objectNumber, int mode) override
    {
        // Only kChannelSetConf logs as "SetConf="; any other mode logs as "SetGPRS=".
        Log.push_back((mode == kChannelSetConf ? "SetConf=" : "SetGPRS=") + objectNumber);
    }
    void SendZSnd(const QString& objectNumber, const TByteArray& bytes) override
    {
        Log.push_back("ZSnd=" + objectNumber + Hex(bytes));
    }
    // QHash::value gives nullptr for a name not inserted, which stands for a device whose plug-in
    // did not load.
    IConfiguratorPlugin* FindPluginLibrary(const QString& deviceName) override { return Plugins.value(deviceName); }
    // "Z71" gives "z71.dll".
    QString PluginFileName(const QString& deviceName) override { return deviceName.toLower() + ".dll"; }
    void ShowError(const QString& text) override { Log.push_back("error " + text); }

    QStringList& Log;
    // -1 means no grid row is selected.
    int SelectedRow = -1;
    bool PasswordAccepted = true;
    QHash<QString, IConfiguratorPlugin*> Plugins;
};

// A conversation over a grid of the given cells, with every stand-in writing to `log`.
struct TConversationRig {
    // The members below are declared before conversations, so they are built first and
    // conversations can hold references to them. Moving conversations above any of them would hand
    // it members not yet constructed.
    TConversationRig(TObjectCellContext context, TLanguageLookup language)
        : grid(std::move(context))
        , conversations(grid, texts, std::move(language), host, configurator, remote)
    {
    }

    // The log since the last look.
    QStringList Take() { return std::exchange(log, {}); }

    // The one log every fake writes into by reference. Take() empties it between checks.
    QStringList log;
    TStatusTexts texts = Texts();
    TObjectGridModel grid;
    TFakeConversationHost host{log};
    TFakeConfigurator configurator{log};
    TFakeRemoteControl remote{log};
    TConversations conversations;
};

} // namespace tarvo::receiver::testsupport
