// The modal use of libvorlek.so from an offscreen Qt host, as the receiver uses it: the
// library loaded with dlopen(RTLD_LOCAL) from a folder of its own, ShowDllFormModal run on
// the host's application, the window scripted from inside its modal loop while the
// simulated device answers inside the host's send function, then closed.
#include "plugin/VorlekPlugin.h"
#include "tests/support/ModalScript.h"
#include "tests/support/SimulatedDevice.h"

#include <QByteArray>
#include <QDialog>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <dlfcn.h>

#include <gtest/gtest.h>

namespace {

using tarvo::configurator::TPacket;
using tarvo::testsupport::OnModal;
using tarvo::testsupport::TSimulatedDevice;

constexpr int kPollBoundMs = 15000; // the library polls every 5000 ms

struct THost {
    TSimulatedDevice Device;
    VorlekRxIpDataFn RxIpData = nullptr;
    QList<QByteArray> Commands; // host commands the library sent
    QList<int> RxResults;
};

THost* g_host = nullptr;

// The host's send function: host commands are kept, device bytes reach the device, whose
// answers come back through RxIpData before the send returns.
void Send(void* userData, const std::uint8_t* bytes, std::uint32_t count)
{
    EXPECT_EQ(userData, g_host);
    const QByteArray sent(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(count));
    if (sent.startsWith("COMMAND"))
        g_host->Commands << sent;
    else
        g_host->Device.Receive(sent);
}

class ModalHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Settings root (logRelay) and language file where the library looks for them.
        qputenv("TARVO_CONFIG_DIR", m_dir.path().toLocal8Bit());
        qputenv("TARVO_DATA_DIR", m_dir.path().toLocal8Bit());
        QFile registry(m_dir.filePath(QStringLiteral("registry.ini")));
        ASSERT_TRUE(registry.open(QIODevice::WriteOnly));
        registry.write("[Software\\TarvoControl]\nlogRelay=dword:1\n");
        registry.close();
        ASSERT_TRUE(QFile::copy(QStringLiteral(TARVO_TEST_CONFIGURATOR_LANGUAGE_FILE),
                                m_dir.filePath(QStringLiteral("ZLanguage.lng"))));
        const QString library = m_dir.filePath(QStringLiteral("libvorlek.so"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(TARVO_VORLEK_LIBRARY), library));
        // Never unloaded, as the host's loader does.
        m_library = dlopen(QFile::encodeName(library).constData(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_library, nullptr) << dlerror();
        m_show = reinterpret_cast<VorlekShowDllFormModalFn>(dlsym(m_library, "ShowDllFormModal"));
        m_host.RxIpData = reinterpret_cast<VorlekRxIpDataFn>(dlsym(m_library, "RxIpData"));
        ASSERT_TRUE(m_show && m_host.RxIpData);
        m_host.Device.SetReply([this](const QByteArray& bytes) {
            m_host.RxResults << m_host.RxIpData(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                                static_cast<std::uint32_t>(bytes.size()));
        });
        g_host = &m_host;
    }

    void TearDown() override { g_host = nullptr; }

    int Rx(const char* text) const
    {
        return m_host.RxIpData(reinterpret_cast<const std::uint8_t*>(text), static_cast<std::uint32_t>(qstrlen(text)));
    }

    QString Log() const
    {
        QFile log(m_dir.filePath(QStringLiteral("config.log")));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }

    QTemporaryDir m_dir;
    void* m_library = nullptr;
    VorlekShowDllFormModalFn m_show = nullptr;
    THost m_host;
};

TEST_F(ModalHostTest, WindowConnectsPollsTakesTheHostsDisconnectAndIsGoneAfterClosing)
{
    EXPECT_EQ(Rx("\x02\x01"), VORLEK_RX_NO_WINDOW) << "before the window";

    bool scripted = false;
    OnModal([&](QWidget* modal) {
        auto* window = qobject_cast<QDialog*>(modal);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->objectName(), QStringLiteral("MainFormFrm"));
        auto* connect = window->findChild<QPushButton*>(QStringLiteral("ConnectDisconnectBtn"));
        auto* status = window->findChild<QPushButton*>(QStringLiteral("StatusBtn"));
        ASSERT_TRUE(connect && status);

        // A second ShowDllFormModal while the window is up returns at once.
        EXPECT_EQ(m_show(&m_host, 0, Send, nullptr), 0);

        // Connecting wakes the device up through the host and asks for its status.
        connect->click();
        EXPECT_TRUE(status->isEnabled()) << "not connected";
        EXPECT_EQ(m_host.Device.Requests, (std::vector<std::string>{"WAKE", "F0(1,1)"}));
        EXPECT_TRUE(std::all_of(m_host.RxResults.begin(), m_host.RxResults.end(),
                                [](int result) { return result == VORLEK_RX_HANDLED; }));

        // The connection poll, exactly its 20 bytes.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !m_host.Commands.isEmpty(); }, kPollBoundMs));
        EXPECT_EQ(m_host.Commands.value(0), QByteArray("COMMAND=IS_CONNECTED"));

        // The host's answers (names in any case): YES changes nothing, NO disconnects
        // without "FB".
        EXPECT_EQ(Rx("COMMAND=IS_CONNECTED;VALUE=YES"), VORLEK_RX_NO_LINK);
        QTest::qWait(0);
        EXPECT_TRUE(status->isEnabled()) << "disconnected by VALUE=YES";
        EXPECT_EQ(Rx("COMMAND=IS_CONNECTED; value=NO"), VORLEK_RX_NO_LINK);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !status->isEnabled(); }, kPollBoundMs));
        EXPECT_EQ(m_host.Device.Requests, (std::vector<std::string>{"WAKE", "F0(1,1)"})) << "sent on disconnect";

        scripted = true;
        window->reject();
    });
    EXPECT_EQ(m_show(&m_host, 0, Send, nullptr), QDialog::Rejected);
    EXPECT_TRUE(scripted);

    EXPECT_EQ(Rx("\x02\x01"), VORLEK_RX_NO_WINDOW) << "after the window closed";
    EXPECT_EQ(m_host.Device.Requests, (std::vector<std::string>{"WAKE", "F0(1,1)"})) << "sent on closing";

    const QString log = Log();
    for (const char* line : {"] Initializing configurator.\r\n", "] Show configurator window.\r\n",
                             "] ShowDllFormModal: the configurator window is shown already.\r\n",
                             "] RECEIVED:: Handling received command.\r\n", "] Configurator closed.\r\n",
                             "] Main form does not exist. Exit.\r\n"})
        EXPECT_TRUE(log.contains(QLatin1String(line))) << "config.log lacks " << line << log.toStdString();
    for (const char* secret : {"Z71M", "000471129", "123456", "418257"})
        EXPECT_FALSE(log.contains(QLatin1String(secret))) << "config.log holds " << secret;
}

// An "ABORT" the host hands over while no operation runs ends the connection before
// RxIpData returns, quietly, and its message follows.
TEST_F(ModalHostTest, AnAbortBetweenOperationsDisconnectsTheWindowAtOnce)
{
    TPacket abort;
    abort.Count = 1;
    abort.Number = 1;
    abort.Command = "ABORT";
    const QByteArray frame = m_host.Device.Frame(abort);
    QStringList boxes;
    QTimer boxCloser; // the message boxes the window shows, read and closed as they come
    boxCloser.setInterval(10);
    QObject::connect(&boxCloser, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxes << box->text();
            box->accept();
        }
    });
    OnModal([&](QWidget* modal) {
        auto* window = qobject_cast<QDialog*>(modal);
        ASSERT_NE(window, nullptr);
        auto* connect = window->findChild<QPushButton*>(QStringLiteral("ConnectDisconnectBtn"));
        auto* status = window->findChild<QPushButton*>(QStringLiteral("StatusBtn"));
        ASSERT_TRUE(connect && status);
        connect->click();
        ASSERT_TRUE(status->isEnabled()) << "not connected";

        EXPECT_EQ(m_host.RxIpData(reinterpret_cast<const std::uint8_t*>(frame.constData()),
                                  static_cast<std::uint32_t>(frame.size())),
                  VORLEK_RX_HANDLED);
        EXPECT_FALSE(status->isEnabled()) << "still connected once RxIpData returned";
        boxCloser.start();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !boxes.isEmpty(); }, kPollBoundMs));
        EXPECT_EQ(boxes, QStringList{QStringLiteral("The device aborted the operation")});
        window->reject();
    });
    EXPECT_EQ(m_show(&m_host, 0, Send, nullptr), QDialog::Rejected);
    EXPECT_EQ(m_host.Device.Requests, (std::vector<std::string>{"WAKE", "F0(1,1)"})) << "FB after an abort";
}

// The host closes the window with "COMMAND=CLOSE" (another window configures the device):
// connected or not, the window closes and the device hears nothing, not even "FB".
TEST_F(ModalHostTest, TheHostClosesTheWindowWithoutAWordToTheDevice)
{
    for (const bool connected : {false, true}) {
        m_host.Device.Requests.clear();
        OnModal([&](QWidget* modal) {
            auto* window = qobject_cast<QDialog*>(modal);
            ASSERT_NE(window, nullptr);
            if (connected) {
                window->findChild<QPushButton*>(QStringLiteral("ConnectDisconnectBtn"))->click();
                ASSERT_EQ(m_host.Device.Requests, (std::vector<std::string>{"WAKE", "F0(1,1)"}));
            }
            EXPECT_EQ(Rx("COMMAND=CLOSE"), VORLEK_RX_NO_LINK);
            if (!QTest::qWaitFor([&] { return !window->isVisible(); }, kPollBoundMs)) {
                ADD_FAILURE() << "the window stayed open";
                window->reject();
            }
        });
        EXPECT_EQ(m_show(&m_host, 0, Send, nullptr), QDialog::Rejected) << "connected " << connected;
        EXPECT_EQ(m_host.Device.Requests.size(), connected ? 2u : 0u) << "connected " << connected << ": no FB";
    }
}

// The silent configurator of an earlier InitializeConfig waits while the window is shown
// and has its link back once it is closed.
TEST_F(ModalHostTest, SilentConfiguratorIsRefusedWhileTheWindowIsUpAndWorksAfterIt)
{
    using InitializeConfigFn = std::int32_t (*)(void*, std::uintptr_t, VorlekSendFn, void*);
    using ConnectFn = std::uint8_t (*)();
    const auto initialize = reinterpret_cast<InitializeConfigFn>(dlsym(m_library, "InitializeConfig"));
    const auto connect = reinterpret_cast<ConnectFn>(dlsym(m_library, "silentConnect"));
    ASSERT_TRUE(initialize && connect);
    ASSERT_EQ(initialize(&m_host, 0, Send, nullptr), VORLEK_INIT_READY);

    OnModal([&](QWidget* modal) {
        EXPECT_EQ(connect(), 0) << "a silent operation while the window is shown";
        EXPECT_TRUE(m_host.Device.Requests.empty());
        modal->close();
    });
    EXPECT_EQ(m_show(&m_host, 0, Send, nullptr), QDialog::Rejected);

    EXPECT_EQ(connect(), 1) << "the silent configurator lost its link";
    EXPECT_EQ(m_host.Device.Requests, (std::vector<std::string>{"WAKE"}));
    EXPECT_TRUE(std::all_of(m_host.RxResults.begin(), m_host.RxResults.end(),
                            [](int result) { return result == VORLEK_RX_HANDLED; }));
}

} // namespace
