// tarvo-panel against tarvo-service, both real: the service as a process with its own data
// and settings folders; the panels built in this process as the program builds them (to
// look into their windows), and as real processes offscreen (to see what an operator's
// start does: several at once, a refused cookie, Exit, a stop request while a box holds up
// the start). A panel's built-in configurator reaches a simulated device program through
// the service.
#include "apps/tarvo-panel/Panel.h"

#include "link/Language.h"
#include "link/LinkAuth.h"
#include "platform/IniFile.h"
#include "platform/Registry.h"
#include "tests/receiver/catalogue/CatalogueFiles.h"
#include "tests/support/ConfiguratorSteps.h"
#include "tests/support/DeviceEncoder.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/AccessibleText.h"
#include "tests/support/FakeUiServices.h"
#include "tests/support/FileTestUtil.h"
#include "tests/support/GridWatch.h"
#include "tests/support/LanguageFiles.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ModalScript.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/Stations.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QNetworkDatagram>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QCheckBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTcpSocket>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <signal.h>

namespace tarvo {
namespace {

// Counts the widgets of one name that are shown while it lives.
class TShownWindows final : public QObject {
public:
    explicit TShownWindows(QString name) : m_name(std::move(name)) { QCoreApplication::instance()->installEventFilter(this); }
    ~TShownWindows() override { QCoreApplication::instance()->removeEventFilter(this); }
    int Count() const { return m_count; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->objectName() == m_name)
            ++m_count;
        return false;
    }

private:
    QString m_name;
    int m_count = 0;
};

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testsupport::WriteServiceSettings(ServiceConfig(), devicePort, station.Port()));
    }
    void TearDown() override
    {
        for (auto& p : processes) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished();
            }
        }
    }

    QString ServiceConfig() const { return dir.filePath("service-config"); }
    QString Cookie() const { return ServiceConfig() + "/link.cookie"; }

    std::unique_ptr<testsupport::TServiceProcess> NewService()
    {
        return std::make_unique<testsupport::TServiceProcess>(QStringLiteral(TARVO_SERVICE_BINARY), dir.path(),
                                                              dir.filePath("service-data"), ServiceConfig(), linkPort);
    }

    // The settings folder of a panel of its own user, with the language chosen.
    QString PanelConfig(const QString& name)
    {
        const QString config = dir.filePath(name + "-config");
        EXPECT_TRUE(QDir().mkpath(config));
        link::WriteLanguageChoice(config + "/registry.ini", "English");
        return config;
    }

    // A panel of its own user: its own folders, the language chosen; its installed
    // resources are the build's unless `resources` names others.
    std::unique_ptr<panel::TPanelReceiver> NewPanel(const QString& name, const QString& resources = BuildResources(),
                                                    const QString& pluginFolder = {})
    {
        const QString config = PanelConfig(name);
        panel::TPanelOptions options;
        options.LinkPort = linkPort;
        options.CookieFile = Cookie();
        options.PluginFolder = pluginFolder;
        return std::make_unique<panel::TPanelReceiver>(platform::Paths(dir.filePath(name + "-data"), config, resources),
                                                       ui, options);
    }
    static QString BuildResources() { return QApplication::applicationDirPath() + "/../share/tarvo"; }

    // A panel of its own user, started; it connects to the service by itself.
    std::unique_ptr<panel::TPanelReceiver> StartedPanel(const QString& name)
    {
        auto panel = NewPanel(name);
        QString error;
        EXPECT_TRUE(panel->Start(&error)) << error.toStdString();
        return panel;
    }

    // A panel of its own user, started, whose own catalogue marks the device type 71 for
    // the built-in configurator and 72 for the plug-in library (a copy of its own, so that
    // two panels of this process each have theirs), and whose user's settings remember the
    // devices' access code; none when it does not start.
    std::unique_ptr<panel::TPanelReceiver> ConfiguringPanel(const QString& name)
    {
        const QString plugins = dir.filePath(name + "-plugins");
        EXPECT_TRUE(QDir().mkpath(dir.filePath(name + "-data")) && QDir().mkpath(plugins));
        EXPECT_TRUE(QFile::copy(QStringLiteral(TARVO_VORLEK_LIBRARY), plugins + "/libvorlek.so"));
        receiver::testsupport::WriteCatalogue(dir.filePath(name + "-data/devices.cfg"),
                                              "[Old]\r\nMVT_ID=71\r\nName=Z71 old\r\nUseConfig=1\r\n"
                                              "[New]\r\nMVT_ID=0x48\r\nName=Z72 new\r\nUseConfig=2\r\n"
                                              "Dll=Vorlek.dll\r\n");
        auto panel = NewPanel(name, BuildResources(), plugins);
        EXPECT_TRUE(testsupport::RememberDeviceAccessCode(dir.filePath(name + "-config/registry.ini")));
        QString error;
        if (!panel->Start(&error)) {
            ADD_FAILURE() << error.toStdString();
            return nullptr;
        }
        return panel;
    }

    QProcess& StartPanelProcess(const QString& name, const QString& cookie, const QStringList& more = {})
    {
        const QString config = PanelConfig(name);
        auto& p = *processes.emplace_back(std::make_unique<QProcess>());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_CONFIG_HOME", dir.filePath(name + "-xdg"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(TARVO_PANEL_BINARY),
                QStringList{"--data-dir", dir.filePath(name + "-data"), "--config-dir", config, "--link-port",
                            QString::number(linkPort), "--cookie-file", cookie} +
                    more);
        EXPECT_TRUE(p.waitForStarted());
        return p;
    }

    // Waits until the process's standard error holds `text`; `log` gathers what it said.
    static bool Says(QProcess& p, QByteArray& log, const char* text)
    {
        return QTest::qWaitFor(
            [&] {
                log += p.readAllStandardError();
                return log.contains(text);
            },
            20000);
    }

    bool Report(std::uint16_t account) { return testsupport::ReportEventOverUdp(device, devicePort, account); }

    // A value of the service's settings file; empty when it is not there.
    QString ServiceValue(const char* key, const char* name) const
    {
        platform::TRegistry registry(ServiceConfig() + "/machine-registry.ini");
        if (!registry.OpenKey(QStringLiteral("\\Software\\Ostrel\\") + key, false))
            return {};
        if (const auto text = registry.ReadString(name))
            return *text;
        const auto number = registry.ReadInteger(name);
        return number ? QString::number(*number) : QString();
    }
    QString ServiceIdentifiers() const
    {
        return ServiceValue("Identifiers", "ReceiverNr") + ";" + ServiceValue("Identifiers", "LineNr");
    }
    // The service stopped and started again with `change` made to the group `key` of its
    // settings meanwhile; true once `panel` holds what it came back with (`back`).
    bool RestartServiceChanging(std::unique_ptr<testsupport::TServiceProcess>& service, panel::TPanelReceiver& panel,
                                const char* key, const std::function<void(platform::TRegistry&)>& change,
                                const std::function<bool(const link::TSettings&)>& back)
    {
        if (service->Stop() != 0 || !QTest::qWaitFor([&] { return !panel.Link().IsClientConnected(); }, 5000))
            return false;
        service.reset();
        platform::TRegistry registry(ServiceConfig() + "/machine-registry.ini");
        if (!registry.OpenKey(QStringLiteral("\\Software\\Ostrel\\") + key, false))
            return false;
        change(registry);
        if (!registry.CloseKey())
            return false;
        service = NewService();
        return service->Start() &&
               QTest::qWaitFor([&] { return back(panel.Window().Core().Settings().Settings); }, 10000);
    }
    bool RestartServiceWithReceiverNr(std::unique_ptr<testsupport::TServiceProcess>& service, panel::TPanelReceiver& panel,
                                      const QString& receiverNr)
    {
        return RestartServiceChanging(
            service, panel, "Identifiers", [&](platform::TRegistry& r) { r.WriteString("ReceiverNr", receiverNr); },
            [&](const link::TSettings& s) { return s.Identifiers.ReceiverNr == receiverNr; });
    }

    // The plug-in library takes its settings (the remembered access code) and its log from
    // the program's folders, which a panel's command line would give it: this process's,
    // while the returned guard lives.
    [[nodiscard]] std::shared_ptr<void> PluginUser()
    {
        const QString pluginUser = dir.filePath("plug-in-config");
        EXPECT_TRUE(QDir().mkpath(pluginUser));
        EXPECT_TRUE(testsupport::RememberDeviceAccessCode(pluginUser + "/registry.ini"));
        qputenv("TARVO_CONFIG_DIR", QFile::encodeName(pluginUser));
        qputenv("TARVO_DATA_DIR", QFile::encodeName(pluginUser));
        return std::shared_ptr<void>(nullptr, [](void*) {
            qunsetenv("TARVO_CONFIG_DIR");
            qunsetenv("TARVO_DATA_DIR");
        });
    }

    // The texts of the boxes shown so far: the plug-ins' own (closed and kept in
    // `pluginBoxes`), then the panels'.
    QStringList Boxes(const QStringList& pluginBoxes) const
    {
        QStringList texts = pluginBoxes;
        for (const auto& call : ui.Calls)
            texts << call.Text;
        return texts;
    }

    // The device program reporting as `object` connects to the service, now back: once
    // `window`, connected again, shows the report it makes on connecting, the service holds
    // its connection.
    void DeviceBack(testsupport::TDevicePrograms& devices, const QString& account, int type,
                    panel::TPanelReceiver& panel, const QString& object)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel.Link().IsClientConnected(); }, 10000));
        const QRegularExpression report("Object: " + object + " .*Event code: 130 ");
        const auto reports = [&] { return Memo(panel.Window()).split('\n').filter(report).size(); };
        const qsizetype before = reports();
        devices.Start(account, type);
        ASSERT_TRUE(QTest::qWaitFor([&] { return reports() > before; }, 20000)) << Memo(panel.Window()).toStdString();
    }

    // Triggers a configuration item whose configurator the service is to refuse while
    // `open`, another configurator, is up: that window closes at once, else it is closed
    // as a failure once the bound has passed. How many configurator windows were shown.
    static int RefusedConfigurator(QAction* item, QWidget* open)
    {
        const TShownWindows shown(QStringLiteral("MainFormFrm"));
        QTimer stayedOpen; // however soon the refusal comes, a window that stays is closed
        stayedOpen.setSingleShot(true);
        QObject::connect(&stayedOpen, &QTimer::timeout, [open] {
            ADD_FAILURE() << "the second configurator stayed open";
            if (QWidget* second = QApplication::activeModalWidget(); second && second != open)
                second->close();
        });
        stayedOpen.start(testsupport::kConfigureBoundMs);
        item->trigger(); // returns once the window has closed
        return shown.Count();
    }

    // A panel's link to the service, once lost, is not made again until Reconnect.
    static void HoldOff(panel::TPanelReceiver& panel)
    {
        link::TLinkLimits limits;
        limits.ReconnectDelayMs = 600000;
        panel.Link().SetLimits(limits);
    }
    void Reconnect(panel::TPanelReceiver& panel)
    {
        panel.Link().SetLimits({});
        panel.Link().StopClient();
        panel.Link().StartClient(linkPort, [cookie = Cookie()] { return link::linkauth::ReadLinkCookie(cookie); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return panel.Link().IsClientConnected(); }, 10000));
    }

    static QStringList GridObjects(receiver::TMainFrm& window)
    {
        const QAbstractItemModel* model = testsupport::ObjectGrid(window)->model();
        QStringList objects;
        for (int row = 0; row < model->rowCount(); ++row)
            objects << model->index(row, 0).data().toString();
        return objects;
    }
    static QString Memo(receiver::TMainFrm& window)
    {
        return window.findChild<QPlainTextEdit*>("EventsMmo")->toPlainText();
    }

    QTemporaryDir dir;
    testsupport::TTcpStation station;
    const quint16 devicePort = testsupport::FreePort();
    const quint16 linkPort = testsupport::FreePort();
    QUdpSocket device;
    testsupport::TFakeUiServices ui;
    std::vector<std::unique_ptr<QProcess>> processes;
};

TEST_F(PanelTest, TwoPanelsShowTheSameObjectsAndEventsAndShareSettingsThroughTheService)
{
    auto service = NewService();
    ASSERT_TRUE(service->Start());
    auto first = StartedPanel("first");
    auto second = StartedPanel("second");
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->Link().IsClientConnected() && second->Link().IsClientConnected(); },
                                10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->Window().WindowReady() && second->Window().WindowReady(); }));

    ASSERT_TRUE(Report(0x1234));
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.LineCount() == 1; }, 5000)) << "the event is forwarded";
    for (panel::TPanelReceiver* panel : {first.get(), second.get()}) {
        receiver::TMainFrm& window = panel->Window();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                if (GridObjects(window).contains("1234"))
                    return true;
                QTest::mouseClick(window.findChild<QWidget*>("RefreshBtn"), Qt::LeftButton);
                return false;
            },
            15000))
            << "the object is in each panel's grid";
        EXPECT_TRUE(QTest::qWaitFor([&] { return Memo(window).contains("1234"); }, 5000))
            << "each memo shows the event: " << Memo(window).toStdString();
    }

    // A change made in the first panel's options reaches the second through the service.
    testsupport::OnModal([](QWidget* options) {
        options->findChild<QSpinBox*>("GPRSMessageCountForRestoreSpn")->setValue(7);
        QTest::mouseClick(options->findChild<QPushButton*>("OkBtn"), Qt::LeftButton);
    });
    QTest::mouseClick(first->Window().findChild<QPushButton*>("OptionsBtn"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return second->Window().Core().Settings().Settings.MessageReceiving.GPRSRecoveryCount == 7; }, 5000));
    EXPECT_TRUE(ui.CallsOf(testsupport::TFakeUiServices::TCallKind::Message).empty());

    first->Stop();
    second->Stop();
    EXPECT_EQ(service->Stop(), 0);
}

// Panel A's options are open while panel B sets the receiver number: A's OK, which changed
// only the line number, leaves B's receiver number as it is. Then both change the receiver
// number while A's dialog is open: A's operator is asked, and Yes makes A's stand. What
// the service saves and forwards is what the operators chose.
TEST_F(PanelTest, AnOptionsDialogKeepsWhatAnotherPanelSetWhileItWasOpen)
{
    using TCallKind = testsupport::TFakeUiServices::TCallKind;
    auto service = NewService();
    ASSERT_TRUE(service->Start());
    auto first = StartedPanel("first");
    auto second = StartedPanel("second");
    for (panel::TPanelReceiver* panel : {first.get(), second.get()}) {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return panel->Window().WindowReady() &&
                       panel->Window().Core().Settings().Settings.ExternalTCP.Port == station.Port();
            },
            10000));
    }
    const link::TIdentifierSettings& seenByFirst = first->Window().Core().Settings().Settings.Identifiers;
    // B's options: the receiver number set, OK. Clicked as a program does, since A's dialog
    // holds the operator's clicks.
    const auto secondSetsReceiverNr = [&](int receiverNr) {
        testsupport::OnModal([receiverNr](QWidget* options) {
            options->findChild<QSpinBox*>("ReceiverNrSpn")->setValue(receiverNr);
            options->findChild<QPushButton*>("OkBtn")->click();
        });
        second->Window().findChild<QPushButton*>("OptionsBtn")->click();
    };

    testsupport::OnModal([&](QWidget* options) {
        secondSetsReceiverNr(5);
        EXPECT_TRUE(QTest::qWaitFor([&] { return seenByFirst.ReceiverNr == "5"; }, 5000));
        options->findChild<QSpinBox*>("LineNrSpn")->setValue(3);
        QTest::mouseClick(options->findChild<QPushButton*>("OkBtn"), Qt::LeftButton);
    });
    QTest::mouseClick(first->Window().findChild<QPushButton*>("OptionsBtn"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ServiceIdentifiers() == "5;3"; }, 5000)) << ServiceIdentifiers().toStdString();
    EXPECT_TRUE(ui.CallsOf(TCallKind::Question).empty()) << "nothing to ask: A changed the line only";
    ASSERT_TRUE(Report(0x1234));
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.LineCount() == 1; }, 5000));
    EXPECT_EQ(station.Lines()[0].substr(0, 4), "5053") << station.Lines()[0];

    ui.Answers = {receiver::TAnswer::Yes};
    testsupport::OnModal([&](QWidget* options) {
        secondSetsReceiverNr(9);
        EXPECT_TRUE(QTest::qWaitFor([&] { return seenByFirst.ReceiverNr == "9"; }, 5000));
        options->findChild<QSpinBox*>("ReceiverNrSpn")->setValue(4);
        QTest::mouseClick(options->findChild<QPushButton*>("OkBtn"), Qt::LeftButton);
    });
    QTest::mouseClick(first->Window().findChild<QPushButton*>("OptionsBtn"), Qt::LeftButton);
    const auto questions = ui.CallsOf(TCallKind::Question);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_TRUE(questions[0].Text.contains("Receiver: yours 4, the receiver's now 9")) << questions[0].Text.toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return ServiceIdentifiers() == "4;3"; }, 5000)) << ServiceIdentifiers().toStdString();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return second->Window().Core().Settings().Settings.Identifiers.ReceiverNr == "4"; }, 5000));
    EXPECT_TRUE(ui.CallsOf(TCallKind::Message).empty());

    first->Stop();
    second->Stop();
    EXPECT_EQ(service->Stop(), 0);
}

// The device listeners as Options show and keep them: Cancel leaves them as they run; OK
// moves them, and every panel's Options then show the port that runs; two panels that
// change one port meet the conflict question as for every other value.
TEST_F(PanelTest, OptionsShowAndKeepTheListenersTheServiceRuns)
{
    using TCallKind = testsupport::TFakeUiServices::TCallKind;
    auto service = NewService();
    ASSERT_TRUE(service->Start());
    auto first = StartedPanel("first");
    auto second = StartedPanel("second");
    const auto udpPort = [](panel::TPanelReceiver& p) { return p.Window().Core().Settings().Settings.UDPInfo.Port; };
    for (panel::TPanelReceiver* panel : {first.get(), second.get()})
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel->Window().WindowReady() && udpPort(*panel) == devicePort; },
                                    10000));
    const auto options = [](panel::TPanelReceiver& p, std::function<void(QWidget*)> act) {
        testsupport::OnModal(std::move(act));
        p.Window().findChild<QPushButton*>("OptionsBtn")->click();
    };
    const auto setUdpPort = [](QWidget* dialog, int port) {
        dialog->findChild<QSpinBox*>("ServerPortUDPspn")->setValue(port);
    };
    const auto click = [](QWidget* dialog, const char* button) {
        QTest::mouseClick(dialog->findChild<QPushButton*>(button), Qt::LeftButton);
    };
    const quint16 moved = testsupport::FreePort();

    options(*first, [&](QWidget* d) {
        setUdpPort(d, moved);
        d->findChild<QCheckBox*>("StartedChk")->setChecked(false);
        click(d, "CancelBtn");
    });
    EXPECT_TRUE(Report(0x0101)) << "Cancel leaves the UDP listeners on their port";
    QTcpSocket tcp;
    tcp.connectToHost(QHostAddress::LocalHost, devicePort);
    EXPECT_TRUE(tcp.waitForConnected(5000)) << "and the TCP listeners on";
    EXPECT_EQ(ServiceValue("TCPConnection", "PortUDP"), QString::number(devicePort));
    EXPECT_EQ(ServiceValue("TCPConnection", "Started"), "1");

    options(*first, [&](QWidget* d) {
        setUdpPort(d, moved);
        click(d, "OkBtn");
    });
    for (panel::TPanelReceiver* panel : {first.get(), second.get()})
        EXPECT_TRUE(QTest::qWaitFor([&] { return udpPort(*panel) == moved; }, 5000));
    EXPECT_TRUE(testsupport::ReportEventOverUdp(device, moved, 0x0102)) << "OK moves the UDP listeners";
    int shown = 0;
    options(*second, [&](QWidget* d) {
        shown = d->findChild<QSpinBox*>("ServerPortUDPspn")->value();
        click(d, "CancelBtn");
    });
    EXPECT_EQ(shown, moved) << "another panel's Options show the port that runs";

    const quint16 theirs = testsupport::FreePort();
    const quint16 mine = testsupport::FreePort();
    ui.Answers = {receiver::TAnswer::Yes};
    options(*first, [&](QWidget* d) {
        options(*second, [&](QWidget* o) {
            setUdpPort(o, theirs);
            o->findChild<QPushButton*>("OkBtn")->click();
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return udpPort(*first) == theirs; }, 5000));
        setUdpPort(d, mine);
        click(d, "OkBtn");
    });
    const auto questions = ui.CallsOf(TCallKind::Question);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_TRUE(questions[0].Text.contains(QStringLiteral("GPRS UDP server port: yours %1, the receiver's now %2")
                                               .arg(mine)
                                               .arg(theirs)))
        << questions[0].Text.toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return ServiceValue("TCPConnection", "PortUDP") == QString::number(mine); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return udpPort(*second) == mine; }, 5000));

    first->Stop();
    second->Stop();
    EXPECT_EQ(service->Stop(), 0);
}

// The service is stopped and started again, with another receiver number, while a panel's
// options are open: OK with the line number changed keeps the number the service came back
// with. Where the operator changed the receiver number too, they are asked, and No keeps
// the service's while their other change goes through. Cancel, with a listener port the
// service came back with, leaves that port as it is.
TEST_F(PanelTest, AnOptionsDialogKeepsWhatTheServiceCameBackWithWhileItWasOpen)
{
    using TCallKind = testsupport::TFakeUiServices::TCallKind;
    auto service = NewService();
    ASSERT_TRUE(service->Start());
    auto panel = StartedPanel("operator");
    receiver::TMainFrm& window = panel->Window();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window.WindowReady() && window.Core().Settings().Settings.ExternalTCP.Port == station.Port(); },
        10000));

    testsupport::OnModal([&](QWidget* options) {
        EXPECT_TRUE(RestartServiceWithReceiverNr(service, *panel, "6"));
        options->findChild<QSpinBox*>("LineNrSpn")->setValue(3);
        QTest::mouseClick(options->findChild<QPushButton*>("OkBtn"), Qt::LeftButton);
    });
    QTest::mouseClick(window.findChild<QPushButton*>("OptionsBtn"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ServiceIdentifiers() == "6;3"; }, 5000)) << ServiceIdentifiers().toStdString();
    EXPECT_TRUE(ui.CallsOf(TCallKind::Question).empty());

    ui.Answers = {receiver::TAnswer::No};
    testsupport::OnModal([&](QWidget* options) {
        EXPECT_TRUE(RestartServiceWithReceiverNr(service, *panel, "7"));
        options->findChild<QSpinBox*>("ReceiverNrSpn")->setValue(8);
        options->findChild<QSpinBox*>("GPRSMessageCountForRestoreSpn")->setValue(5);
        QTest::mouseClick(options->findChild<QPushButton*>("OkBtn"), Qt::LeftButton);
    });
    QTest::mouseClick(window.findChild<QPushButton*>("OptionsBtn"), Qt::LeftButton);
    const auto questions = ui.CallsOf(TCallKind::Question);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_TRUE(questions[0].Text.contains("Receiver: yours 8, the receiver's now 7")) << questions[0].Text.toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return ServiceValue("MessageReceiving", "GPRSRecoveryCount") == "5"; }, 5000));
    EXPECT_EQ(ServiceIdentifiers(), "7;3");

    // The service comes back listening for devices on another UDP port; the dialog, which
    // showed the old one, is cancelled and leaves the new one alone.
    const quint16 otherPort = testsupport::FreePort();
    testsupport::OnModal([&](QWidget* options) {
        EXPECT_TRUE(RestartServiceChanging(
            service, *panel, "TCPConnection", [&](platform::TRegistry& r) { r.WriteInteger("PortUDP", otherPort); },
            [&](const link::TSettings& s) { return s.UDPInfo.Port == otherPort; }));
        QTest::mouseClick(options->findChild<QPushButton*>("CancelBtn"), Qt::LeftButton);
    });
    QTest::mouseClick(window.findChild<QPushButton*>("OptionsBtn"), Qt::LeftButton);
    QUdpSocket device;
    EXPECT_TRUE(testsupport::ReportEventOverUdp(device, otherPort, 0x1234)) << "the devices' port is the service's";
    EXPECT_EQ(ServiceValue("TCPConnection", "PortUDP"), QString::number(otherPort));
    EXPECT_TRUE(ui.CallsOf(TCallKind::Message).empty());

    panel->Stop();
    EXPECT_EQ(service->Stop(), 0);
}

// A new forwarding port in a panel's options while forwarding over TCP is on: the service
// closes its connection to the old station and goes on at the new one, with the line the
// old one left unanswered first; its log says where lines go now. OK with the port as it
// was changes nothing.
TEST_F(PanelTest, ANewForwardingPortInAPanelsOptionsMovesTheServicesLinesToTheNewStation)
{
    auto service = NewService();
    ASSERT_TRUE(service->Start());
    auto panel = StartedPanel("operator");
    receiver::TMainFrm& window = panel->Window();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.WindowReady(); }, 10000));
    // The options show the engine's settings once they have come.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window.Core().Settings().Settings.ExternalTCP.Port == station.Port(); }, 10000));
    station.SetPolicy(testsupport::TAckPolicy::None);
    ASSERT_TRUE(Report(0x1234));
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.LineCount() == 1; }, 5000));
    const std::string unanswered = station.Lines()[0];

    testsupport::OptionsOkWithForwardingPort(window, station.Port());
    testsupport::TTcpStation next;
    testsupport::OptionsOkWithForwardingPort(window, next.Port());
    EXPECT_TRUE(ui.CallsOf(testsupport::TFakeUiServices::TCallKind::Message).empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return next.LineCount() == 1; }, 10000)) << service->Stderr().toStdString();
    EXPECT_EQ(next.Lines()[0], unanswered);
    EXPECT_TRUE(QTest::qWaitFor([&] { return station.Closed() == 1; }, 5000)) << "the old station's connection is closed";
    EXPECT_EQ(station.Connections(), 1) << "the port as it was did not reconnect";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window.Core().Settings().Settings.ExternalTCP.Port == next.Port(); }, 5000))
        << "the service's answer shows the new port";

    ASSERT_TRUE(Report(0x1235));
    ASSERT_TRUE(QTest::qWaitFor([&] { return next.LineCount() == 2; }, 5000));
    EXPECT_NE(next.Lines()[1].find(" 181235E130"), std::string::npos) << next.Lines()[1];
    panel->Stop();
    EXPECT_EQ(service->Stop(), 0);
    const QString said = QString::fromUtf8(service->Stderr());
    const QString moved = QStringLiteral("forwarding over TCP now goes to 127.0.0.1:%1 (was 127.0.0.1:%2), after the "
                                         "operator's change; lines waiting: 1")
                              .arg(next.Port())
                              .arg(station.Port());
    EXPECT_EQ(said.count(moved), 1) << said.toStdString();
}

// Two panels of a first start show, each by itself, an object that reports, falls silent
// and comes back, and a new one, in their rows and their summaries.
TEST_F(PanelTest, EveryPanelsGridAndSummaryFollowTheDevicesWithoutPressingRefresh)
{
    using testsupport::TGridSight;
    ASSERT_TRUE(testsupport::WriteQuickSupervision(ServiceConfig() + "/machine-registry.ini"));
    auto service = NewService();
    ASSERT_TRUE(service->Start());
    auto first = StartedPanel("first");
    auto second = StartedPanel("second");
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->Window().WindowReady() && second->Window().WindowReady(); }));
    const QString waiting = first->Window().Core().Texts().WaitingForGPRSmessage;
    const QString lost = first->Window().Core().Texts().ConnectionLost;
    const auto bothShow = [&](const QString& object, const TGridSight& want) {
        for (panel::TPanelReceiver* panel : {first.get(), second.get()})
            EXPECT_EQ(testsupport::WaitForSight(panel->Window(), object, want), want);
    };

    testsupport::TLiveDevice site(devicePort, 0x1234);
    site.SetOn(true);
    bothShow("1234", {waiting, "1", "0", "0"});
    site.SetOn(false);
    bothShow("1234", {lost, "0", "0", "1"});
    testsupport::TLiveDevice newcomer(devicePort, 0x1235);
    site.SetOn(true);
    newcomer.SetOn(true);
    bothShow("1234", {waiting, "2", "0", "0"});
    bothShow("1235", {waiting, "2", "0", "0"});
    site.SetOn(false);
    newcomer.SetOn(false);

    first->Stop();
    second->Stop();
    EXPECT_EQ(service->Stop(), 0);
}

// What a panel's status bar says of forwarding over TCP is true: a heartbeat waiting for
// the station's answer is no event waiting, an event is; and once the station is gone,
// the TCP panel says in words, also to a screen reader, that it is not connected.
TEST_F(PanelTest, TheStatusPanelsSayWhatWaitsForTheStationAndWhenItIsNotConnected)
{
    auto silent = std::make_unique<testsupport::TTcpStation>();
    silent->SetPolicy(testsupport::TAckPolicy::None); // the heartbeat waits for good
    ASSERT_TRUE(testsupport::WriteServiceSettings(ServiceConfig(), devicePort, silent->Port()));
    platform::TRegistry registry(ServiceConfig() + "/machine-registry.ini");
    registry.OpenKey("\\Software\\Ostrel\\External TCP", true);
    registry.WriteInteger("HearbitInterval", 1);
    ASSERT_TRUE(registry.CloseKey());
    auto service = NewService();
    ASSERT_TRUE(service->Start());
    auto panel = StartedPanel("operator");
    receiver::TMainFrm& window = panel->Window();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.WindowReady(); }));
    const link::TGuiSettings& copy = window.Core().Settings();
    auto* events = window.findChild<QLabel*>("EventsInTCPBufferPnl");
    auto* tcp = window.findChild<QLabel*>("ExternalTCPStatusPnl");
    ASSERT_TRUE(events && tcp);
    const QColor green(8, 255, 128), lightRed(255, 128, 128), yellow(255, 255, 0);
    const auto colour = [](QLabel* label) { return label->palette().color(QPalette::Window); };

    // The panel learns that one line waits: the heartbeat, no event.
    ASSERT_TRUE(QTest::qWaitFor([&] { return copy.TcpLineCount == 1; }, 20000));
    ASSERT_EQ(silent->LineCount(), 1u);
    EXPECT_EQ(silent->Lines()[0][0], '1') << "a heartbeat line";
    EXPECT_EQ(events->text(), "Events in TCP Buffer: 0");
    EXPECT_EQ(colour(events), green);
    EXPECT_TRUE(QTest::qWaitFor([&] { return tcp->text() == "TCP output: active"; }, 20000))
        << tcp->text().toStdString();

    ASSERT_TRUE(Report(0x1234));
    ASSERT_TRUE(QTest::qWaitFor([&] { return copy.TcpLineCount == 2; }, 20000));
    EXPECT_EQ(events->text(), "Events in TCP Buffer: 1");
    EXPECT_EQ(colour(events), lightRed);

    // The station goes away and cannot be reached again.
    silent.reset();
    const QString notConnected = "TCP output: active (station not connected)";
    ASSERT_TRUE(QTest::qWaitFor([&] { return tcp->text() == notConnected; }, 20000)) << tcp->text().toStdString();
    EXPECT_EQ(colour(tcp), yellow);
    EXPECT_EQ(testsupport::ReadAccessible(tcp, QAccessible::Name), notConnected);
    EXPECT_EQ(events->text(), "Events in TCP Buffer: 1") << "the event waits for the station";

    panel->Stop();
    EXPECT_EQ(service->Stop(), 0);
}

TEST_F(PanelTest, APanelStartedBeforeTheServiceFillsItselfOnceTheServiceRunsAndSurvivesARestart)
{
    // An object the service already knows.
    auto service = NewService();
    ASSERT_TRUE(service->Start());
    ASSERT_TRUE(Report(0x4321));
    ASSERT_EQ(service->Stop(), 0);
    service.reset(); // its notification socket goes before the next one's comes

    auto panel = NewPanel("early");
    QString error;
    ASSERT_TRUE(panel->Start(&error)) << error.toStdString();
    receiver::TMainFrm& window = panel->Window();
    QStatusBar* status = window.statusBar();
    ASSERT_TRUE(QTest::qWaitFor([&] { return status->currentMessage().contains("does not answer"); }, 5000))
        << status->currentMessage().toStdString();
    EXPECT_TRUE(GridObjects(window).isEmpty());

    // Nothing is clicked: the connection's own requests fill the window.
    service = NewService();
    ASSERT_TRUE(service->Start());
    EXPECT_TRUE(QTest::qWaitFor([&] { return GridObjects(window).contains("4321"); }, 10000));
    EXPECT_TRUE(status->currentMessage().isEmpty());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window.findChild<QLabel*>("WaitingGPRSCountLbl")->text() != "0"; }, 5000))
        << "the counters come from the service";
    const QString sentPassword = window.Core().Settings().Settings.MessageReceiving.Password;
    EXPECT_EQ(sentPassword.size(), 6) << "the settings copy is the service's";

    // The service restarts (its new cookie is read at the next attempt): the panel follows.
    ASSERT_EQ(service->Stop(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->Link().IsClientConnected(); }, 5000));
    service.reset();
    service = NewService();
    ASSERT_TRUE(service->Start());
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel->Link().IsClientConnected(); }, 10000));
    ASSERT_TRUE(Report(0x4322));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Memo(window).contains("4322"); }, 5000)) << Memo(window).toStdString();
    panel->Stop();
    EXPECT_EQ(service->Stop(), 0);
}

// A panel whose service has gone: Options OK, Import and Export say that the receiver
// cannot be reached and change nothing, neither in the service nor in the window's copy.
// Once the service is back they wait for its settings, and then act.
TEST_F(PanelTest, WithoutItsServiceAPanelChangesNoSettingsAndSaysSoThenWaitsForTheServicesSettings)
{
    using TCallKind = testsupport::TFakeUiServices::TCallKind;
    auto service = NewService();
    ASSERT_TRUE(service->Start());
    auto panel = StartedPanel("operator");
    receiver::TMainFrm& window = panel->Window();
    const link::TSettings& copy = window.Core().Settings().Settings;
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.WindowReady() && copy.ExternalTCP.Port == station.Port(); },
                                10000));
    const QString receiverNr = copy.Identifiers.ReceiverNr;
    ASSERT_NE(receiverNr, "2A");
    const QString file = dir.filePath("settings.ini");
    QAction* exportItem = window.findChild<QAction*>("ExportSettingsMmi");
    QAction* importItem = window.findChild<QAction*>("ImportSettingsMmi");
    // The one box a refused action shows, its kind and text; the calls are cleared.
    const auto onlyBox = [&](const char* what) {
        const auto boxes = ui.CallsOf(TCallKind::Message);
        EXPECT_EQ(boxes.size(), 1u) << what;
        EXPECT_TRUE(ui.CallsOf(TCallKind::OpenFile).empty() && ui.CallsOf(TCallKind::SaveFile).empty()) << what;
        const auto box = boxes.empty() ? std::pair(receiver::TBoxKind::Information, QString())
                                       : std::pair(boxes.back().Box, boxes.back().Text);
        ui.Calls.clear();
        ui.FileNames.clear();
        return box;
    };

    // The options were opened with the service there; it stops before OK is pressed.
    bool stillOpen = false;
    testsupport::OnModal([&](QWidget* options) {
        EXPECT_EQ(service->Stop(), 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !panel->Link().IsClientConnected(); }, 5000));
        options->findChild<QSpinBox*>("ReceiverNrSpn")->setValue(0x2A);
        QTest::mouseClick(options->findChild<QPushButton*>("OkBtn"), Qt::LeftButton);
        stillOpen = options->isVisible();
        QTest::mouseClick(options->findChild<QPushButton*>("CancelBtn"), Qt::LeftButton);
    });
    QTest::mouseClick(window.findChild<QPushButton*>("OptionsBtn"), Qt::LeftButton);
    EXPECT_TRUE(stillOpen) << "the operator's values stay in the dialog";
    const auto [okKind, okText] = onlyBox("OK");
    EXPECT_EQ(okKind, receiver::TBoxKind::Error);
    EXPECT_TRUE(okText.contains("cannot be reached")) << okText.toStdString();
    EXPECT_EQ(copy.Identifiers.ReceiverNr, receiverNr) << "the window's copy is unchanged";

    // While the service is away, Options, Import and Export say so and open nothing.
    const struct {
        const char* what;
        std::function<void()> act;
    } ways[] = {
        {"Options", [&] { QTest::mouseClick(window.findChild<QPushButton*>("OptionsBtn"), Qt::LeftButton); }},
        {"Import", [&] { importItem->trigger(); }},
        {"Export", [&] { exportItem->trigger(); }},
    };
    for (const auto& way : ways) {
        ui.FileNames.push_back(file);
        EXPECT_EQ(testsupport::ModalOpenedBy(way.act), QString()) << way.what;
        const auto [kind, text] = onlyBox(way.what);
        EXPECT_EQ(kind, receiver::TBoxKind::Error) << way.what;
        EXPECT_TRUE(text.contains("cannot be reached")) << way.what << ": " << text.toStdString();
        EXPECT_FALSE(QFile::exists(file)) << way.what;
    }

    // The service comes back. The moment the link is made again, the window holds what
    // the service had before: Import and Export wait for its settings.
    QStringList whileWaiting;
    QObject::connect(&panel->Link(), &link::TDataExchange::ClientConnected, &window, [&] {
        for (QAction* item : {importItem, exportItem}) {
            ui.FileNames = {file};
            item->trigger();
            whileWaiting << onlyBox("at the reconnection").second;
        }
    });
    service.reset();
    service = NewService();
    ASSERT_TRUE(service->Start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return whileWaiting.size() == 2; }, 10000));
    for (const QString& text : whileWaiting)
        EXPECT_TRUE(text.contains("settings have not arrived since")) << text.toStdString();
    EXPECT_FALSE(QFile::exists(file));

    // Once they have come, Export writes them and an Import of the changed file reaches the
    // service, whose forwarded lines then carry the new receiver number; the refused OK
    // above had changed nothing there.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            ui.FileNames = {file};
            exportItem->trigger();
            return QFile::exists(file);
        },
        10000));
    ui.Calls.clear();
    ASSERT_TRUE(Report(0x1234));
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.LineCount() == 1; }, 5000));
    EXPECT_EQ(station.Lines()[0].substr(0, 3), "5" + receiverNr.rightJustified(2, '0').toStdString());
    {
        platform::TIniFile ini(file);
        ini.WriteString("CodesAndIdentifiers", "ReceiverNr", "2A");
        ASSERT_TRUE(ini.UpdateFile());
    }
    ui.FileNames = {file};
    importItem->trigger();
    EXPECT_TRUE(ui.CallsOf(TCallKind::Message).empty());
    // The import's lines and a device's reports travel apart: the lines carry the new
    // number once the service has taken the import.
    std::uint16_t account = 0x1235;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            Report(account++);
            const std::vector<std::string> lines = station.Lines();
            return !lines.empty() && lines.back().substr(0, 3) == "52A";
        },
        20000));
    panel->Stop();
    EXPECT_EQ(service->Stop(), 0);
}

// A panel's window sounds the alarm sounds installed with it: with the monitoring software
// away and a line waiting, its TCP alarm plays the installed file. A panel whose
// installation lacks the file beeps instead, and says once, in its log and in a box, which
// file is missing and where it was looked for.
TEST_F(PanelTest, APanelSoundsTheInstalledAlarmAndSaysOnceWhenItsFileIsMissing)
{
    using TCallKind = testsupport::TFakeUiServices::TCallKind;
    // No monitoring software at that port.
    ASSERT_TRUE(testsupport::WriteServiceSettings(ServiceConfig(), devicePort, testsupport::FreePort()));
    {
        platform::TRegistry registry(ServiceConfig() + "/machine-registry.ini");
        registry.OpenKey("\\Software\\Ostrel\\Sounds", true);
        registry.WriteInteger("TCPRepeatSoundInterval", 1);
        ASSERT_TRUE(registry.CloseKey());
    }
    auto service = NewService();
    ASSERT_TRUE(service->Start());
    ASSERT_TRUE(Report(0x1234));

    auto panel = StartedPanel("installed");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ui.CallsOf(TCallKind::PlaySound).empty(); }, 20000));
    EXPECT_EQ(QFileInfo(ui.CallsOf(TCallKind::PlaySound)[0].Text).canonicalFilePath(),
              QFileInfo(BuildResources() + "/Sounds/TCPSOUND.wav").canonicalFilePath());
    EXPECT_TRUE(ui.CallsOf(TCallKind::NonModalMessage).empty());
    panel->Stop();
    panel.reset();
    ui.Calls.clear();
    ui.FinishSound();

    const QString lacking = dir.filePath("lacking");
    ASSERT_TRUE(testsupport::CopyResources(BuildResources(), lacking));
    ASSERT_TRUE(QFile::remove(lacking + "/Sounds/TCPSOUND.wav"));
    const testsupport::TLogCapture log("tarvo.window");
    panel = NewPanel("lacking", lacking);
    QString error;
    ASSERT_TRUE(panel->Start(&error)) << error.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.CallsOf(TCallKind::Beep).size() >= 2; }, 20000));
    EXPECT_TRUE(ui.CallsOf(TCallKind::PlaySound).empty());
    const auto boxes = ui.CallsOf(TCallKind::NonModalMessage);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].Text.contains("TCPSOUND.wav") && boxes[0].Text.contains(lacking + "/Sounds"))
        << boxes[0].Text.toStdString();
    EXPECT_EQ(log.Messages().filter("TCPSOUND.wav").size(), 1) << log.Messages().join('\n').toStdString();
    panel->Stop();
    EXPECT_EQ(service->Stop(), 0);
}

// A panel whose language file cannot be read serves the operator all the same, on its
// built-in English texts, and says why once.
TEST_F(PanelTest, APanelWhoseLanguageFileCannotBeReadRunsOnTheBuiltInTexts)
{
    auto service = NewService();
    ASSERT_TRUE(service->Start());
    const QString resources = dir.filePath("installed");
    ASSERT_TRUE(testsupport::CopyResources(BuildResources(), resources));
    testsupport::LayDamagedLanguageFile(testsupport::TLanguageDamage::RandomBytes, resources + "/Language.lng");
    auto panel = NewPanel("damaged", resources);
    QString error;
    ASSERT_TRUE(panel->Start(&error)) << error.toStdString();
    ASSERT_TRUE(Report(0x4321));
    EXPECT_TRUE(QTest::qWaitFor([&] { return GridObjects(panel->Window()).contains("4321"); }, 10000));
    EXPECT_EQ(panel->Window().findChild<QPushButton*>("OptionsBtn")->text(), "Options");
    // The only box: the device catalogue the build ships loads without one.
    const auto boxes = ui.CallsOf(testsupport::TFakeUiServices::TCallKind::NonModalMessage);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].Text.startsWith(resources + "/Language.lng: the language file is damaged"))
        << boxes[0].Text.toStdString();
    panel->Stop();
    EXPECT_EQ(service->Stop(), 0);
}

TEST_F(PanelTest, PanelProcessesRunSideBySideSayWhyTheyAreRefusedAndKeepOnlyTheirOwnSettings)
{
    auto service = NewService();
    ASSERT_TRUE(service->Start());
    const QString serviceSettings = ServiceConfig() + "/machine-registry.ini";
    const QByteArray serviceSettingsBefore = testsupport::FileBytes(serviceSettings);

    // No single-instance guard: two panels of one user both connect.
    QProcess& first = StartPanelProcess("one", Cookie());
    QProcess& second = StartPanelProcess("two", Cookie());
    QByteArray firstLog, secondLog;
    EXPECT_TRUE(Says(first, firstLog, "link to the service established")) << firstLog.toStdString();
    EXPECT_TRUE(Says(second, secondLog, "link to the service established")) << secondLog.toStdString();

    // A cookie that is not the service's is refused; a cookie that cannot be read is named.
    const QString otherCookie = dir.filePath("other.cookie");
    ASSERT_TRUE(link::linkauth::CreateLinkCookie(otherCookie));
    QProcess& refused = StartPanelProcess("refused", otherCookie);
    QByteArray refusedLog;
    EXPECT_TRUE(Says(refused, refusedLog, "the service closed the link before it took the cookie: the cookie is not the service's")) << refusedLog.toStdString();
    QProcess& missing = StartPanelProcess("missing", dir.filePath("no.cookie"));
    QByteArray missingLog;
    EXPECT_TRUE(Says(missing, missingLog, "cannot read the link cookie")) << missingLog.toStdString();
    EXPECT_TRUE(missingLog.contains("no.cookie")) << missingLog.toStdString();

    // Exit (here through SIGTERM, as at the session's end) saves the panel's own values.
    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(10000));
    EXPECT_EQ(first.exitCode(), 0);
    platform::TRegistry own(dir.filePath("one-config/registry.ini"));
    EXPECT_TRUE(own.KeyExists("\\Software\\Ostrel\\Window"));
    EXPECT_TRUE(own.OpenKey("\\Software\\Ostrel", false)); // the general values' key
    EXPECT_TRUE(own.ReadInteger("Grid refresh interval").has_value());
    EXPECT_FALSE(own.KeyExists("\\Software\\Ostrel\\MessageReceiving")) << "the engine's values are the service's";
    EXPECT_EQ(testsupport::FileBytes(serviceSettings), serviceSettingsBefore);
    EXPECT_EQ(service->Stop(), 0);
}

// A stop request while a box holds up the start (here: plug-ins the catalogue names that
// cannot be loaded) closes it, and any box after it, and the panel stops cleanly.
TEST_F(PanelTest, AStopRequestWhileAStartUpBoxIsOpenStopsCleanly)
{
    ASSERT_TRUE(QDir().mkpath(dir.filePath("boxed-data")));
    receiver::testsupport::WriteCatalogueOfAbsentPlugins(dir.filePath("boxed-data/devices.cfg"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath("plugins")));
    QProcess& p = StartPanelProcess("boxed", Cookie(), {"--plugin-dir", dir.filePath("plugins")});
    QByteArray log;
    ASSERT_TRUE(Says(p, log, "no plug-in file libAbsent1.so")) << log.toStdString();
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    log += p.readAllStandardError();
    EXPECT_TRUE(log.contains("no plug-in file libAbsent2.so")) << "the box after it came, and went";
    EXPECT_FALSE(log.contains(": started")) << "it stopped before its window loop";
}

TEST_F(PanelTest, ThePanelsBuiltInConfiguratorReadsAndWritesADeviceThroughTheService)
{
    auto service = NewService();
    ASSERT_TRUE(service->Start());
    auto panel = ConfiguringPanel("technician");
    ASSERT_TRUE(panel);
    testsupport::TDevicePrograms devices(devicePort, dir.path());
    devices.Start("B1", 71);

    receiver::TMainFrm& window = panel->Window();
    QAction* item = testsupport::ConfigurationItem(window, "00B1");
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->isVisible() && item->isEnabled());

    bool configuring = false;
    QString shownName;
    bool scripted = false;
    testsupport::OnModal([&](QWidget* configurator) {
        EXPECT_EQ(configurator->objectName(), "MainFormFrm");
        configuring = testsupport::RowInState(window, "00B1", window.Core().Texts().ConfigurationMode) >= 0;
        shownName = testsupport::ReadAndWriteAPN(configurator, "apn.panel");
        scripted = true;
    });
    item->trigger();
    ASSERT_TRUE(scripted);
    EXPECT_TRUE(configuring) << "the service holds the object in configuration mode while the window is open";
    EXPECT_EQ(shownName, "group 1 item 0") << "the device's account name, read";
    EXPECT_TRUE(devices.State("B1").contains(testsupport::APNLine("apn.panel"))) << devices.State("B1").toStdString();
    EXPECT_GE(testsupport::RowInState(window, "00B1", window.Core().Texts().WaitingForGPRSmessage), 0)
        << "the object left configuration mode";
    const auto boxes = ui.CallsOf(testsupport::TFakeUiServices::TCallKind::Message);
    EXPECT_TRUE(boxes.empty()) << boxes.front().Text.toStdString();

    panel->Stop();
    EXPECT_EQ(service->Stop(), 0);
    devices.ExpectEnded();
}

// Two panels never configure one object at once, with either configurator: while one
// panel's configurator serves the object, the other's, opened from a row that still shows
// the object waiting for GPRS messages, is refused by the service, closes at once and says
// why; it leaves the object in configuration for the first, whose read and write go on.
// Once the first closes, the other may configure the object.
TEST_F(PanelTest, TwoPanelsNeverConfigureOneObjectAtOnce)
{
    const auto pluginUser = PluginUser();
    auto service = NewService();
    ASSERT_TRUE(service->Start());
    auto alice = ConfiguringPanel("alice");
    auto bob = ConfiguringPanel("bob");
    ASSERT_TRUE(alice && bob);
    testsupport::TDevicePrograms devices(devicePort, dir.path());
    devices.Start("B1", 71);
    devices.Start("B2", 72);
    QStringList pluginBoxes;
    const auto closer = testsupport::CloseEachDialogBut(QStringLiteral("MainFormFrm"), pluginBoxes);

    const struct {
        const char* what;
        const char* account;
        const char* objectNumber;
    } cases[] = {
        {"the built-in configurator", "B1", "00B1"},
        {"the plug-in configurator", "B2", "00B2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ui.Calls.clear();
        const QString object = QString::fromLatin1(c.objectNumber);
        receiver::TMainFrm& aliceWindow = alice->Window();
        QAction* bobsItem = testsupport::ConfigurationItem(bob->Window(), object);
        QAction* alicesItem = testsupport::ConfigurationItem(aliceWindow, object);
        ASSERT_TRUE(bobsItem && alicesItem);
        const QString refused = QStringLiteral("Object %1 is being configured from another window.").arg(object);
        const auto boxes = [&] { return Boxes(pluginBoxes); };

        int bobsShown = 0;
        bool scripted = false;
        testsupport::OnModal([&](QWidget* configurator) {
            // The service has Alice's "SetConf=" (her lines are taken in order, and this
            // list was asked for after it); Bob's row has not been refreshed, and his menu
            // still offers the configurator.
            ASSERT_GE(testsupport::RowInState(aliceWindow, object, aliceWindow.Core().Texts().ConfigurationMode), 0);
            ASSERT_TRUE(bobsItem->isEnabled());
            bobsShown = RefusedConfigurator(bobsItem, configurator);
            EXPECT_TRUE(QTest::qWaitFor([&] { return boxes().contains(refused); }, testsupport::kConfigureBoundMs))
                << boxes().join('|').toStdString();
            EXPECT_GE(testsupport::RowInState(aliceWindow, object, aliceWindow.Core().Texts().ConfigurationMode), 0)
                << "the object stays in configuration for Alice";
            testsupport::ReadAndWriteAPN(configurator, "apn.alice");
            scripted = true;
        });
        alicesItem->trigger();
        ASSERT_TRUE(scripted);
        EXPECT_EQ(bobsShown, 1) << "Bob's configurator was shown";
        EXPECT_TRUE(devices.State(c.account).contains(testsupport::APNLine("apn.alice")))
            << devices.State(c.account).toStdString();
        EXPECT_EQ(boxes(), QStringList{refused}) << "one box, and none of Alice's configurator";

        QAction* again = testsupport::ConfigurationItem(bob->Window(), object);
        ASSERT_NE(again, nullptr);
        testsupport::OnModal([&](QWidget* configurator) { testsupport::ReadAndWriteAPN(configurator, "apn.bob"); });
        again->trigger();
        EXPECT_TRUE(devices.State(c.account).contains(testsupport::APNLine("apn.bob")))
            << "Bob configures it after Alice";
        EXPECT_EQ(boxes(), QStringList{refused});
    }

    alice->Stop();
    bob->Stop();
    EXPECT_EQ(service->Stop(), 0);
    devices.ExpectEnded();
}

// Two panels' configurators, Alice's and Bob's, for a device of one kind, while their
// service stops and starts again; Alice's panel comes back only when the test says.
struct TConfiguratorKind {
    const char* what;
    int type; // its device type, which the panels' catalogue gives that configurator
    const char* account;
};

const TConfiguratorKind kConfiguratorKinds[] = {
    {"BuiltIn", 71, "B1"},
    {"Plugin", 72, "B2"},
};

void PrintTo(const TConfiguratorKind& kind, std::ostream* out)
{
    *out << kind.what;
}

class PanelServiceAwayTest : public PanelTest, public ::testing::WithParamInterface<TConfiguratorKind> {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        service = NewService();
        ASSERT_TRUE(service->Start());
        alice = ConfiguringPanel("alice");
        bob = ConfiguringPanel("bob");
        ASSERT_TRUE(alice && bob);
    }
    void TearDown() override
    {
        if (alice)
            alice->Stop();
        if (bob)
            bob->Stop();
        if (service) {
            EXPECT_EQ(service->Stop(), 0);
        }
        devices.ExpectEnded();
        PanelTest::TearDown();
    }

    QString Account() const { return QString::fromLatin1(GetParam().account); }
    QString Object() const { return Account().rightJustified(4, '0'); }
    QString Refused() const
    {
        return QStringLiteral("Object %1 is being configured from another window.").arg(Object());
    }
    QStringList ShownBoxes() const { return Boxes(pluginBoxes); }
    void ClearBoxes()
    {
        ui.Calls.clear();
        pluginBoxes.clear();
    }

    // Holds Alice's panel off, stops the service with `stop` (which also checks what
    // happens meanwhile), starts it again and brings the device back to it, once Bob's
    // panel is back too.
    void ServiceStopsAndComesBack(const std::function<void()>& stop)
    {
        HoldOff(*alice);
        stop();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !alice->Link().IsClientConnected(); }, 5000));
        service.reset(); // its notification socket goes before the next one's comes
        service = NewService();
        ASSERT_TRUE(service->Start());
        DeviceBack(devices, Account(), GetParam().type, *bob, Object());
    }
    void StopService() { EXPECT_EQ(service->Stop(), 0); }

    // Closes the window when the scope ends with it still up, as a failure leaves it.
    static auto ClosedAtLast(QWidget* window)
    {
        return qScopeGuard([window] {
            if (window->isVisible())
                window->close();
        });
    }

    std::shared_ptr<void> pluginUser = PluginUser();
    std::unique_ptr<testsupport::TServiceProcess> service;
    std::unique_ptr<panel::TPanelReceiver> alice;
    std::unique_ptr<panel::TPanelReceiver> bob;
    testsupport::TDevicePrograms devices{devicePort, dir.path()};
    QStringList pluginBoxes;
    std::unique_ptr<QTimer> closer = testsupport::CloseEachDialogBut(QStringLiteral("MainFormFrm"), pluginBoxes);
};

// Alice's configurator is writing when the service stops: the write ends at once with one
// box, asks for no access code and tries nothing more, and the window says it is
// disconnected. Her panel comes back after Bob's, whose grid shows the object waiting for
// GPRS messages again: her window's object is claimed for her again, so Bob's configurator
// is refused, and she writes the device.
TEST_P(PanelServiceAwayTest, AConfiguratorHearsItsServiceGoAndHasItsObjectAgainWhenItIsBack)
{
    testsupport::TDeviceProgramOptions silentOnWrite;
    silentOnWrite.SilentOn = QStringLiteral("F4");
    devices.Start(Account(), GetParam().type, silentOnWrite);
    receiver::TMainFrm& aliceWindow = alice->Window();
    QAction* alicesItem = testsupport::ConfigurationItem(aliceWindow, Object());
    ASSERT_NE(alicesItem, nullptr);
    ClearBoxes();

    bool scripted = false;
    testsupport::OnModal([&](QWidget* configurator) {
        const auto closedAtLast = ClosedAtLast(configurator);
        const auto button = [configurator](const char* name) { return configurator->findChild<QPushButton*>(name); };
        button("ConnectDisconnectBtn")->click();
        button("ReadBtn")->click();
        ASSERT_TRUE(button("WriteBtn")->isEnabled()) << "the settings were read";
        configurator->findChild<QLineEdit*>("APNedt")->setText("apn.lost");
        ServiceStopsAndComesBack([&] {
            QTimer::singleShot(0, [&] { StopService(); });
            button("WriteBtn")->click(); // the device leaves the packet unanswered; returns when the write ends
            EXPECT_EQ(ShownBoxes(), QStringList{"Writing the settings failed: No connection to the object\n"
                                                "The connection to the device was closed."})
                << "one box, and no access code asked for";
            EXPECT_EQ(configurator->findChild<QLabel*>("ConnectedLab")->text(), "Disconnected");
            EXPECT_FALSE(button("ReadBtn")->isEnabled());
        });
        QAction* bobsItem = testsupport::ConfigurationItem(bob->Window(), Object());
        ASSERT_NE(bobsItem, nullptr) << "Bob's panel shows the object waiting for GPRS messages";

        Reconnect(*alice);
        ASSERT_GE(testsupport::RowInState(aliceWindow, Object(), aliceWindow.Core().Texts().ConfigurationMode), 0)
            << "the object is Alice's again";
        ClearBoxes();
        EXPECT_EQ(RefusedConfigurator(bobsItem, configurator), 1) << "Bob's configurator was shown";
        EXPECT_TRUE(QTest::qWaitFor([&] { return ShownBoxes().contains(Refused()); }, 5000))
            << ShownBoxes().join('|').toStdString();

        testsupport::ReadAndWriteAPN(configurator, "apn.back");
        scripted = true;
    });
    alicesItem->trigger();
    ASSERT_TRUE(scripted);
    EXPECT_TRUE(devices.State(Account()).contains(testsupport::APNLine("apn.back")))
        << devices.State(Account()).toStdString();
    EXPECT_EQ(ShownBoxes(), QStringList{Refused()}) << "Bob's box alone";
}

// Alice's configurator is open for the object when the service stops; by the time her
// panel is back, Bob's configurator has the object. Her window is told so in one box and
// closes, and the object stays Bob's, who writes the device.
TEST_P(PanelServiceAwayTest, AConfiguratorWhoseObjectAnotherPanelTookMeanwhileClosesWithOneBox)
{
    devices.Start(Account(), GetParam().type);
    QAction* alicesItem = testsupport::ConfigurationItem(alice->Window(), Object());
    ASSERT_NE(alicesItem, nullptr);
    ClearBoxes();

    bool bobWrote = false;
    testsupport::OnModal([&](QWidget* alicesConfigurator) {
        const auto closedAtLast = ClosedAtLast(alicesConfigurator);
        alicesConfigurator->findChild<QPushButton*>("ConnectDisconnectBtn")->click();
        ASSERT_TRUE(alicesConfigurator->findChild<QPushButton*>("ReadBtn")->isEnabled()) << "connected";
        ServiceStopsAndComesBack([&] { StopService(); });
        QAction* bobsItem = testsupport::ConfigurationItem(bob->Window(), Object());
        ASSERT_NE(bobsItem, nullptr);

        testsupport::OnModal([&](QWidget* bobsConfigurator) {
            Reconnect(*alice);
            EXPECT_TRUE(QTest::qWaitFor([&] { return !alicesConfigurator->isVisible(); }, 5000))
                << "Alice's configurator closed";
            EXPECT_TRUE(QTest::qWaitFor([&] { return ShownBoxes().contains(Refused()); }, 5000))
                << ShownBoxes().join('|').toStdString();
            testsupport::ReadAndWriteAPN(bobsConfigurator, "apn.bob");
            bobWrote = true;
        });
        bobsItem->trigger();
    });
    alicesItem->trigger(); // returns once Bob's window, opened from hers, has closed too
    ASSERT_TRUE(bobWrote);
    EXPECT_TRUE(devices.State(Account()).contains(testsupport::APNLine("apn.bob")))
        << devices.State(Account()).toStdString();
    EXPECT_EQ(ShownBoxes(), QStringList{Refused()}) << "Alice's box alone";
}

INSTANTIATE_TEST_SUITE_P(Configurators, PanelServiceAwayTest, ::testing::ValuesIn(kConfiguratorKinds),
                         [](const ::testing::TestParamInfo<TConfiguratorKind>& info) {
                             return std::string(info.param.what);
                         });

} // namespace
} // namespace tarvo
