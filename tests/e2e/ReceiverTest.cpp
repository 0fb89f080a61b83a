// The standalone receiver `tarvo`: as real processes on the offscreen platform (one per
// user, a later start hands over to the first and says which runs, a stop request ends it
// as Exit does, also while a box holds up its start; its log says what the service's
// says), and built in this process the way its program (apps/tarvo) builds it, fed by
// a simulated device and forwarding to a station: the object appears in the grid and the
// event in the memo.
#include "tests/e2e/InProcessReceiver.h"

#include "tests/e2e/DevicePings.h"

#include "engine/EngineLog.h"
#include "link/Language.h"
#include "platform/Registry.h"
#include "tests/support/DeviceEncoder.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/FakeUiServices.h"
#include "tests/support/FileTestUtil.h"
#include "tests/support/GridWatch.h"
#include "tests/support/LanguageFiles.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ModalScript.h"
#include "tests/support/Stations.h"
#include "tests/receiver/catalogue/CatalogueFiles.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QPushButton>
#include <QSpinBox>
#include <QNetworkDatagram>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <algorithm>

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

namespace tarvo {
namespace {

using testsupport::WriteReceiverSettings;

class ReceiverProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(dir.filePath("runtime")));
        QFile::setPermissions(dir.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        WriteReceiverSettings(dir.filePath("config"), devicePort, station.Port());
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

    QProcess& Start(const QString& program = QStringLiteral(TARVO_BINARY))
    {
        return Start(program, {"--data-dir", dir.filePath("data"), "--config-dir", dir.filePath("config")});
    }
    QProcess& Start(const QString& program, const QStringList& arguments)
    {
        return Start(program, arguments, Environment());
    }
    // `env` is the environment the process is started with, and is given the offscreen
    // platform.
    QProcess& Start(const QString& program, const QStringList& arguments, QProcessEnvironment env)
    {
        auto& p = *processes.emplace_back(std::make_unique<QProcess>());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::SeparateChannels);
        p.start(program, arguments);
        EXPECT_TRUE(p.waitForStarted());
        return p;
    }
    QProcessEnvironment Environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", dir.filePath("runtime"));
        return env;
    }

    // SIGTERM, then the end: the exit code, or -1 when the process did not end normally.
    static int Terminate(QProcess& p)
    {
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit)
            return -1;
        return p.exitCode();
    }

    // Waits until the process's standard error holds `text`.
    bool Says(QProcess& p, QByteArray& log, const char* text)
    {
        return QTest::qWaitFor([&] {
            log += p.readAllStandardError();
            return log.contains(text);
        }, 20000);
    }

    QTemporaryDir dir;
    testsupport::TTcpStation station;
    const quint16 devicePort = testsupport::FreePort();
    std::vector<std::unique_ptr<QProcess>> processes;
};

TEST_F(ReceiverProcessTest, ALaterStartHandsOverToTheFirstAndAStopRequestEndsItAsExitDoes)
{
    QProcess& first = Start();
    QByteArray log;
    ASSERT_TRUE(Says(first, log, "receiving")) << log.toStdString();

    QProcess& second = Start();
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(Says(first, log, "a later start asked for the window")) << log.toStdString();
    const QString told = QString::fromLocal8Bit(second.readAllStandardError());
    EXPECT_EQ(told, QStringLiteral("tarvo: a receiver already runs for this user (pid %1, data folder %2); its window "
                                   "was shown\n")
                        .arg(first.processId())
                        .arg(dir.filePath("data")));

    // Killed outright, the first leaves its lock behind: the next start takes it over.
    first.kill();
    first.waitForFinished();
    QProcess& third = Start();
    QByteArray thirdLog;
    ASSERT_TRUE(Says(third, thirdLog, "receiving")) << thirdLog.toStdString();

    ::kill(static_cast<pid_t>(third.processId()), SIGTERM);
    ASSERT_TRUE(third.waitForFinished(20000));
    EXPECT_EQ(third.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(third.exitCode(), 0);
    platform::TRegistry settings(dir.filePath("config/registry.ini"));
    EXPECT_TRUE(settings.KeyExists("\\Software\\Ostrel\\Window")) << "Exit saves the window's placement";
}

// A later start given other folders still hands over: one receiver runs per user. It says
// which runs, and that the folders it was given are not used.
TEST_F(ReceiverProcessTest, ALaterStartWithOtherFoldersSaysWhichReceiverRuns)
{
    QProcess& first = Start();
    QByteArray log;
    ASSERT_TRUE(Says(first, log, "receiving")) << log.toStdString();

    QProcess& second = Start(TARVO_BINARY, {"--data-dir", dir.filePath("other/data"), "--config-dir",
                                            dir.filePath("other/config")});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    const QStringList told = QString::fromLocal8Bit(second.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(told, QStringList({QStringLiteral("tarvo: a receiver already runs for this user (pid %1, data folder "
                                                "%2); its window was shown")
                                     .arg(first.processId())
                                     .arg(dir.filePath("data")),
                                 QStringLiteral("tarvo: the data folder %1 of this start is not used: one receiver runs "
                                                "per user")
                                     .arg(dir.filePath("other/data"))}));
    EXPECT_TRUE(Says(first, log, "a later start asked for the window")) << log.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("other"))) << "the later start made nothing";
    EXPECT_EQ(Terminate(first), 0);
}

// Without XDG_RUNTIME_DIR (su, sudo, cron) the receiver keeps its lock in a folder of the
// user's own in the temporary folder, says so, and a later start finds it there.
TEST_F(ReceiverProcessTest, WithoutARuntimeFolderTheLockIsKeptInAFolderOfTheUsersOwn)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("XDG_RUNTIME_DIR");
    ASSERT_TRUE(QDir().mkpath(dir.filePath("tmp")));
    env.insert("TMPDIR", dir.filePath("tmp"));
    const passwd* user = ::getpwuid(::geteuid());
    ASSERT_NE(user, nullptr);
    const QString standIn = dir.filePath("tmp/runtime-") + QString::fromLocal8Bit(user->pw_name);
    const QStringList arguments = {"--data-dir", dir.filePath("data"), "--config-dir", dir.filePath("config")};

    QProcess& first = Start(TARVO_BINARY, arguments, env);
    QByteArray log;
    ASSERT_TRUE(Says(first, log, "receiving")) << log.toStdString();
    EXPECT_TRUE(log.contains(("XDG_RUNTIME_DIR is not set: the single-instance lock is kept in " + standIn +
                              ", a folder of this user's own")
                                 .toLocal8Bit()))
        << log.toStdString();
    EXPECT_EQ(QFileInfo(standIn).permissions() & 0x7777,
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser |
                  QFile::ExeUser);

    QProcess& second = Start(TARVO_BINARY, arguments, env);
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(second.readAllStandardError().contains("its window was shown"));
    EXPECT_EQ(Terminate(first), 0);
}

// A stop request while a box holds up the start (here: plug-ins the catalogue names that
// cannot be loaded) closes it, and any box after it, and the receiver stops cleanly.
TEST_F(ReceiverProcessTest, AStopRequestWhileAStartUpBoxIsOpenStopsCleanly)
{
    ASSERT_TRUE(QDir().mkpath(dir.filePath("data")));
    receiver::testsupport::WriteCatalogueOfAbsentPlugins(dir.filePath("data/devices.cfg"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath("plugins")));
    QProcess& p = Start(TARVO_BINARY, {"--data-dir", dir.filePath("data"), "--config-dir", dir.filePath("config"),
                                       "--plugin-dir", dir.filePath("plugins")});
    QByteArray log;
    ASSERT_TRUE(Says(p, log, "no plug-in file libAbsent1.so")) << log.toStdString();
    EXPECT_EQ(Terminate(p), 0);
    log += p.readAllStandardError();
    EXPECT_TRUE(log.contains("stopped; lines waiting for the monitoring software: 0 in TCP.buf, 0 in Comport.buf"))
        << log.toStdString();
    EXPECT_TRUE(log.contains("no plug-in file libAbsent2.so")) << "the box after it came, and went";
    EXPECT_FALSE(log.contains("receiving")) << "it stopped before its window loop";
}

// tarvo says in its log what tarvo-service says, in the same words: where its data and
// settings are, where devices report, where events go and how many lines wait, the
// monitoring software coming and going, every event, and what still waits at the stop.
TEST_F(ReceiverProcessTest, ItsLogSaysWhatTheServicesSays)
{
    for (const bool service : {false, true}) {
        SCOPED_TRACE(service ? "tarvo-service" : "tarvo");
        QTcpServer software; // takes lines and acknowledges none
        ASSERT_TRUE(software.listen(QHostAddress::LocalHost));
        const QString address = QStringLiteral("127.0.0.1:%1").arg(software.serverPort());
        const QString folder = dir.filePath(service ? "service" : "receiver");
        const QString config = folder + "/config";
        ASSERT_TRUE(testsupport::WriteServiceSettings(config, devicePort, software.serverPort()));
        QStringList arguments = {"--data-dir", folder + "/data", "--config-dir", config};
        QString settings = config + "/registry.ini";
        if (service) {
            arguments << "--link-port" << QString::number(testsupport::FreePort());
            settings = QStringLiteral("%1/machine-registry.ini (the modem's in %1/registry.ini)").arg(config);
        } else {
            ASSERT_TRUE(QFile::rename(config + "/machine-registry.ini", config + "/registry.ini"));
            link::WriteLanguageChoice(config + "/registry.ini", "English");
        }
        QProcess& p = Start(service ? TARVO_SERVICE_BINARY : TARVO_BINARY, arguments);
        QByteArray log;
        ASSERT_TRUE(Says(p, log, qPrintable("connected to the monitoring software at " + address)))
            << log.toStdString();
        for (const QString& line :
             {QStringLiteral("data in %1/data; settings in %2").arg(folder, settings),
              QStringLiteral("devices report on: TCP port %1, UDP port %1").arg(devicePort),
              QStringLiteral("forwarding to the monitoring software: over TCP to %1 (lines waiting: 0), over a serial "
                             "port off (lines waiting: 0)")
                  .arg(address)})
            EXPECT_TRUE(log.contains(line.toUtf8())) << line.toStdString() << "\n" << log.toStdString();

        ASSERT_TRUE(QTest::qWaitFor([&] { return software.hasPendingConnections(); }, 5000));
        QTcpSocket* peer = software.nextPendingConnection();
        QUdpSocket device;
        ASSERT_TRUE(testsupport::ReportEventOverUdp(device, devicePort, 0x1234));
        EXPECT_TRUE(Says(p, log, "Object: 1234 Clasificator: E Event code: 130")) << log.toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return peer->bytesAvailable() > 0; }, 5000));
        peer->close();
        EXPECT_TRUE(Says(p, log, qPrintable("the monitoring software at " + address +
                                            " closed the connection; lines waiting: 1")))
            << log.toStdString();
        EXPECT_EQ(Terminate(p), 0);
        log += p.readAllStandardError();
        EXPECT_TRUE(log.contains("stopped; lines waiting for the monitoring software: 1 in TCP.buf, 0 in Comport.buf"))
            << log.toStdString();
    }
}

// tarvo, as tarvo-service does, keeps a data password lost to a damaged settings file lost
// at every later start, also once its stop has written the file again without it: the
// factory password never stands in for it, and each start says why.
TEST_F(ReceiverProcessTest, ALostDataPasswordStaysLostAtEveryLaterStart)
{
    const QString file = dir.filePath("config/registry.ini");
    {
        platform::TRegistry registry(file);
        registry.OpenKey("\\Software\\Ostrel\\MessageReceiving", true);
        registry.WriteString("Password", "a1b2c3");
        ASSERT_TRUE(registry.CloseKey());
    }
    ASSERT_GT(testsupport::EndInsideThePassword(file), 0);
    const QString unreadable = "the data password could not be read from %1, which is damaged or cannot be read; "
                               "enciphered reports are refused until one is set";
    const QString lost = "the data password stored in %1 was lost to damage and has not been set again; enciphered "
                         "reports are refused until one is set";
    QUdpSocket device;
    ASSERT_TRUE(device.bind(QHostAddress::LocalHost, 0));
    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE(testing::Message() << "start " << start);
        QProcess& p = Start();
        QByteArray log;
        ASSERT_TRUE(Says(p, log, "receiving")) << log.toStdString();
        EXPECT_TRUE(log.contains(QString(start == 1 ? unreadable : lost).arg(file).toUtf8())) << log.toStdString();
        EXPECT_FALSE(testsupport::PingTaken(device, devicePort,
                                            testsupport::PingFrame(0x0701, link::kDefaultReceiverPassword)))
            << "under the factory password";
        EXPECT_FALSE(testsupport::PingTaken(device, devicePort, testsupport::PingFrame(0x0702, "a1b2c3")))
            << "under the lost one";
        EXPECT_EQ(Terminate(p), 0);
    }
}

// In tarvo the engine and the main window ring the same alarms from the same settings: a
// missing alarm sound is said once in the log (and once on screen by the window), not once
// by each of them.
TEST_F(ReceiverProcessTest, AMissingAlarmSoundIsSaidOnceInTheLog)
{
    const QString program = testsupport::InstallProgram(QStringLiteral(TARVO_BINARY), dir.filePath("installed"));
    ASSERT_FALSE(program.isEmpty());
    ASSERT_TRUE(QFile::remove(dir.filePath("installed/share/tarvo/Sounds/TCPSOUND.wav")));
    const quint16 awayPort = testsupport::FreePort(); // no monitoring software there
    QDir(dir.filePath("config")).removeRecursively();
    WriteReceiverSettings(dir.filePath("config"), devicePort, awayPort);
    {
        platform::TRegistry registry(dir.filePath("config/registry.ini"));
        registry.OpenKey("\\Software\\Ostrel\\Sounds", true);
        registry.WriteInteger("TCPRepeatSoundInterval", 1);
        ASSERT_TRUE(registry.CloseKey());
    }
    QProcess& p = Start(program);
    QByteArray log;
    ASSERT_TRUE(Says(p, log, "receiving")) << log.toStdString();
    QUdpSocket device;
    ASSERT_TRUE(testsupport::ReportEventOverUdp(device, devicePort, 0x1234));
    ASSERT_TRUE(Says(p, log, "the alarm sound TCPSOUND.wav cannot be played")) << log.toStdString();
    QTest::qWait(4000); // the alarm rings every second meanwhile, in the engine and the window
    EXPECT_EQ(Terminate(p), 0);
    log += p.readAllStandardError();
    EXPECT_EQ(QString::fromLocal8Bit(log).count("the alarm sound TCPSOUND.wav cannot be played"), 1)
        << log.toStdString();
}

TEST_F(ReceiverProcessTest, MistakesOnTheCommandLineEndWithTheUsage)
{
    auto& p = *processes.emplace_back(std::make_unique<QProcess>());
    p.start(QStringLiteral(TARVO_BINARY), {"--nosuch"});
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 2);
    EXPECT_TRUE(p.readAllStandardError().contains("Usage:"));
}

// A fresh install loads the device catalogue it comes with, without a word; one without a
// catalogue says which file it looked for and where.
TEST_F(ReceiverProcessTest, AFreshInstallLoadsItsCatalogueAndAMissingOneIsSaidWithWhereItIsLookedFor)
{
    const QString program = testsupport::InstallProgram(QStringLiteral(TARVO_BINARY), dir.filePath("installed"));
    ASSERT_FALSE(program.isEmpty());
    const QString catalogue = dir.filePath("installed/share/tarvo/devices.cfg");
    ASSERT_TRUE(QFileInfo::exists(catalogue)) << "the build placed it beside the program's resources";

    for (const bool installed : {true, false}) {
        SCOPED_TRACE(installed ? "installed" : "removed");
        if (!installed) {
            ASSERT_TRUE(QFile::remove(catalogue));
        }
        QProcess& p = Start(program);
        QByteArray log;
        ASSERT_TRUE(Says(p, log, "receiving")) << log.toStdString();
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        ASSERT_TRUE(p.waitForFinished(20000));
        log += p.readAllStandardError();
        const QString said = QString::fromLocal8Bit(log);
        if (installed) {
            EXPECT_FALSE(said.contains("device catalogue not loaded")) << log.toStdString();
        } else {
            EXPECT_TRUE(said.contains("device catalogue not loaded: devices.cfg not found\ndevices.cfg is looked for in " +
                                      dir.filePath("data") + ", then in " + dir.filePath("installed/share/tarvo")))
                << log.toStdString();
        }
    }
}

// An installed receiver whose language file cannot be read starts and receives all the
// same, and its log names the file and the reason.
class ReceiverLanguageProcessTest : public ReceiverProcessTest,
                                    public ::testing::WithParamInterface<testsupport::TDamagedLanguageFile> {};

TEST_P(ReceiverLanguageProcessTest, ReceivesOnTheBuiltInTextsAndLogsWhy)
{
    const QString program = testsupport::InstallProgram(QStringLiteral(TARVO_BINARY), dir.filePath("installed"));
    ASSERT_FALSE(program.isEmpty());
    const QString languageFile = dir.filePath("installed/share/tarvo/Language.lng");
    testsupport::LayDamagedLanguageFile(GetParam().Damage, languageFile);
    QProcess& p = Start(program);
    QByteArray log;
    ASSERT_TRUE(Says(p, log, "receiving")) << log.toStdString();
    QUdpSocket device;
    EXPECT_TRUE(testsupport::ReportEventOverUdp(device, devicePort, 0x1234)) << "the report is acknowledged";
    EXPECT_TRUE(QTest::qWaitFor([&] { return station.LineCount() == 1; }, 5000)) << "and forwarded";

    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 0);
    log += p.readAllStandardError();
    const QString said = QString::fromLocal8Bit(log);
    EXPECT_TRUE(said.contains(languageFile) && said.contains(GetParam().Reason)) << log.toStdString();
    EXPECT_EQ(said.count("the built-in English texts are used"), 1) << log.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Damaged, ReceiverLanguageProcessTest, ::testing::ValuesIn(testsupport::kDamagedLanguageFiles),
                         testsupport::DamageName);

// The standalone receiver built in this process as its program builds it.
class ReceiverTest : public ::testing::Test, protected testsupport::TInProcessReceiver {
protected:
    void SetUp() override
    {
        WriteReceiverSettings(dir.filePath("config"), devicePort, station.Port());
        QString error;
        ASSERT_TRUE(receiver.Start(&error)) << error.toStdString();
        // The window offers its settings (Options, Import, Export) once the engine's have
        // come, which a loaded machine may take a while to bring.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return receiver.Window().WindowReady() &&
                       receiver.Window().Core().Settings().Settings.ExternalTCP.Port == station.Port();
            },
            10000))
            << "the window has the engine's settings";
    }
};

TEST_F(ReceiverTest, ADeviceEventReachesTheStationTheGridAndTheMemo)
{

    QUdpSocket device;
    const auto frame = testsupport::P3EventFrame(0x1234, 1, 0x130, 1);
    device.writeDatagram(reinterpret_cast<const char*>(frame.data()), static_cast<qint64>(frame.size()),
                         QHostAddress::LocalHost, devicePort);
    ASSERT_TRUE(QTest::qWaitFor([&] { return device.hasPendingDatagrams(); }, 5000)) << "the report is acknowledged";
    EXPECT_TRUE(QTest::qWaitFor([&] { return station.LineCount() == 1; }, 5000)) << "the event is forwarded";

    auto* grid = receiver.Window().findChild<QTableView*>("ObjectGrd");
    auto* memo = receiver.Window().findChild<QPlainTextEdit*>("EventsMmo");
    ASSERT_TRUE(grid && memo);
    // The object list comes with the next refresh; the memo with its next flush.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QAbstractItemModel* model = grid->model();
            for (int row = 0; row < model->rowCount(); ++row) {
                if (model->index(row, 0).data().toString() == "1234")
                    return true;
            }
            QTest::mouseClick(receiver.Window().findChild<QWidget*>("RefreshBtn"), Qt::LeftButton);
            return false;
        },
        15000))
        << "the object is in the grid";
    EXPECT_TRUE(QTest::qWaitFor([&] { return memo->toPlainText().contains("1234"); }, 5000))
        << memo->toPlainText().toStdString();
    receiver.Stop();
}

TEST_F(ReceiverTest, TheOptionsDialogChangesTheRunningEnginesSettings)
{
    ASSERT_TRUE(QTest::qWaitFor([&] { return receiver.Window().WindowReady(); }, 5000));

    bool shown = false;
    testsupport::OnModal([&](QWidget* dialog) {
        shown = dialog->objectName() == "OptionsFrm";
        dialog->findChild<QSpinBox*>("GPRSMessageCountForRestoreSpn")->setValue(7);
        dialog->findChild<QCheckBox*>("GSMmodemOnlineEventChk")->setChecked(false);
        QTest::mouseClick(dialog->findChild<QPushButton*>("OkBtn"), Qt::LeftButton);
    });
    QTest::mouseClick(receiver.Window().findChild<QPushButton*>("OptionsBtn"), Qt::LeftButton);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(ui.CallsOf(testsupport::TFakeUiServices::TCallKind::Message).empty());

    // The engine takes the lines before the stop that follows them, and writes what they
    // carry at the stop.
    receiver.Stop();
    platform::TRegistry registry(dir.filePath("config/registry.ini"));
    ASSERT_TRUE(registry.OpenKey("\\Software\\Ostrel\\MessageReceiving", false));
    EXPECT_EQ(registry.ReadInteger("GPRSRecoveryCount"), 7);
    EXPECT_EQ(registry.ReadInteger("EventGenerationSwitches"), 4095 - (1 << 9));
}

// Switched off in the options dialog, the last forwarding path is said in the log, with
// what becomes of events from then on.
TEST_F(ReceiverTest, APathSwitchedOffInTheOptionsIsSaidInTheLog)
{
    ASSERT_TRUE(QTest::qWaitFor([&] { return receiver.Window().WindowReady(); }, 5000));
    testsupport::TLogCapture log("tarvo.engine");
    testsupport::OnModal([&](QWidget* dialog) {
        dialog->findChild<QCheckBox*>("ExternalTCPStartedChk")->setChecked(false);
        QTest::mouseClick(dialog->findChild<QPushButton*>("OkBtn"), Qt::LeftButton);
    });
    QTest::mouseClick(receiver.Window().findChild<QPushButton*>("OptionsBtn"), Qt::LeftButton);
    receiver.Stop(); // the engine takes the lines before the stop that follows them
    const QStringList said = log.Messages();
    EXPECT_TRUE(said.contains(QStringLiteral("forwarding over TCP to 127.0.0.1:%1 is off now, after the operator's "
                                             "change; lines waiting: 0")
                                  .arg(station.Port())))
        << said.join('\n').toStdString();
    EXPECT_TRUE(said.contains(engine::NoForwardingPathText())) << said.join('\n').toStdString();
}

// A new forwarding port in the options while forwarding over TCP is on: the receiver
// closes its connection to the old station and goes on at the new one, with the line the
// old one left unanswered first; the log says where lines go now. OK with the port as it
// was changes nothing.
TEST_F(ReceiverTest, ANewForwardingPortInTheOptionsMovesTheLinesToTheNewStation)
{
    receiver::TMainFrm& window = receiver.Window();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.WindowReady(); }, 5000));
    // The options show the engine's settings once they have come.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window.Core().Settings().Settings.ExternalTCP.Port == station.Port(); }, 10000));
    station.SetPolicy(testsupport::TAckPolicy::None);
    QUdpSocket device;
    ASSERT_TRUE(testsupport::ReportEventOverUdp(device, devicePort, 0x1234));
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.LineCount() == 1; }, 5000));
    const std::string unanswered = station.Lines()[0];

    testsupport::TLogCapture log("tarvo.engine");
    testsupport::OptionsOkWithForwardingPort(window, station.Port());
    testsupport::TTcpStation next;
    testsupport::OptionsOkWithForwardingPort(window, next.Port());
    EXPECT_TRUE(ui.CallsOf(testsupport::TFakeUiServices::TCallKind::Message).empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return next.LineCount() == 1; }, 10000));
    EXPECT_EQ(next.Lines()[0], unanswered);
    EXPECT_TRUE(QTest::qWaitFor([&] { return station.Closed() == 1; }, 5000)) << "the old station's connection is closed";
    EXPECT_EQ(station.Connections(), 1) << "the port as it was did not reconnect";

    ASSERT_TRUE(testsupport::ReportEventOverUdp(device, devicePort, 0x1235));
    ASSERT_TRUE(QTest::qWaitFor([&] { return next.LineCount() == 2; }, 5000));
    EXPECT_NE(next.Lines()[1].find(" 181235E130"), std::string::npos) << next.Lines()[1];
    for (const std::string& line : station.Lines())
        EXPECT_EQ(line, unanswered) << "the old station got nothing after it";
    receiver.Stop();
    const QString moved = QStringLiteral("forwarding over TCP now goes to 127.0.0.1:%1 (was 127.0.0.1:%2), after the "
                                         "operator's change; lines waiting: 1")
                              .arg(next.Port())
                              .arg(station.Port());
    EXPECT_EQ(log.Messages().filter("forwarding over TCP"), QStringList{moved}) << log.Messages().join('\n').toStdString();
}

// Started while the monitoring software's station is not there, the receiver says so in a
// box that does not hold the window up, and keeps connecting; once the station has come up
// and taken the line that waited, the box is gone.
class ReceiverStationLaterTest : public ::testing::Test, protected testsupport::TInProcessReceiver {
protected:
    void SetUp() override
    {
        WriteReceiverSettings(dir.filePath("config"), devicePort, laterPort);
        QString error;
        ASSERT_TRUE(receiver.Start(&error)) << error.toStdString();
    }
    bool BoxUp() const
    {
        return std::ranges::any_of(ui.BoxesUp, [](const auto& box) { return box.second == kUnreachable; });
    }

    static constexpr const char* kUnreachable = "Cannot start external TCP !!!";
    const quint16 laterPort = testsupport::FreePort();
};

TEST_F(ReceiverStationLaterTest, TheBoxSayingTheStationCannotBeReachedGoesOnceItIsConnected)
{
    receiver::TMainFrm& window = receiver.Window();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.WindowReady(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return BoxUp(); }, 10000)) << "the start says the station cannot be reached";
    QUdpSocket device;
    ASSERT_TRUE(testsupport::ReportEventOverUdp(device, devicePort, 0x1234));
    QTest::qWait(200);
    EXPECT_TRUE(BoxUp()) << "while the station is away";

    testsupport::TTcpStation later(laterPort);
    ASSERT_TRUE(QTest::qWaitFor([&] { return later.LineCount() == 1; }, 20000)) << "the waiting line is delivered";
    EXPECT_NE(later.Lines()[0].find(" 181234E130"), std::string::npos) << later.Lines()[0];
    EXPECT_TRUE(QTest::qWaitFor([&] { return !BoxUp(); }, 5000)) << "the box is gone";
    const auto boxes = ui.CallsOf(testsupport::TFakeUiServices::TCallKind::NonModalMessage);
    EXPECT_EQ(std::ranges::count_if(boxes, [](const auto& box) { return box.Text == kUnreachable; }), 1)
        << "said once, at the start";
    receiver.Stop();
}

// A first start of the receiver, whose supervision acts within seconds (a site is lost once
// its ping period has passed in silence): the grid and the summary follow the devices by
// themselves.
class ReceiverGridTest : public ::testing::Test, protected testsupport::TInProcessReceiver {
protected:
    void SetUp() override
    {
        WriteReceiverSettings(dir.filePath("config"), devicePort, station.Port());
        ASSERT_TRUE(testsupport::WriteQuickSupervision(dir.filePath("config/registry.ini")));
        QString error;
        ASSERT_TRUE(receiver.Start(&error)) << error.toStdString();
    }
};

TEST_F(ReceiverGridTest, RowsAndSummaryFollowTheDevicesWithoutPressingRefresh)
{
    using testsupport::TGridSight;
    receiver::TMainFrm& window = receiver.Window();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.WindowReady(); }, 5000));
    EXPECT_TRUE(window.findChild<QCheckBox*>("RefreshOnTimerChk")->isChecked()) << "a first start refreshes";
    EXPECT_EQ(window.findChild<QSpinBox*>("RefreshTimerIntervalSpn")->value(), 5);
    const QString waiting = window.Core().Texts().WaitingForGPRSmessage;
    const QString lost = window.Core().Texts().ConnectionLost;

    testsupport::TLiveDevice site(devicePort, 0x1234);
    site.SetOn(true);
    EXPECT_EQ(testsupport::WaitForSight(window, "1234", {waiting, "1", "0", "0"}), (TGridSight{waiting, "1", "0", "0"}));

    // The site falls silent: its connection trouble goes to the station, and the grid
    // and the summary show the object lost.
    site.SetOn(false);
    EXPECT_EQ(testsupport::WaitForSight(window, "1234", {lost, "0", "0", "1"}), (TGridSight{lost, "0", "0", "1"}));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto lines = station.Lines();
            return std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.find("E350") != l.npos; });
        },
        5000))
        << "the connection trouble is forwarded";

    // It comes back, and another site reports for the first time.
    testsupport::TLiveDevice newcomer(devicePort, 0x1235);
    site.SetOn(true);
    newcomer.SetOn(true);
    EXPECT_EQ(testsupport::WaitForSight(window, "1234", {waiting, "2", "0", "0"}), (TGridSight{waiting, "2", "0", "0"}));
    EXPECT_EQ(testsupport::WaitForSight(window, "1235", {waiting, "2", "0", "0"}), (TGridSight{waiting, "2", "0", "0"}));
    site.SetOn(false);
    newcomer.SetOn(false);
    receiver.Stop();
}

// The receiver built in this process over installed resources whose language file cannot
// be read: the engine and the windows run on the built-in English texts, and the operator
// is told why once, in a box that holds nothing up.
class ReceiverLanguageTest : public ::testing::Test,
                             protected testsupport::TInProcessReceiver,
                             public ::testing::WithParamInterface<testsupport::TDamagedLanguageFile> {
protected:
    ReceiverLanguageTest() : TInProcessReceiver({}, "installed") {}

    void SetUp() override
    {
        ASSERT_TRUE(testsupport::CopyResources(BuildResources(), dir.filePath("installed")));
        testsupport::LayDamagedLanguageFile(GetParam().Damage, LanguageFile());
        WriteReceiverSettings(dir.filePath("config"), devicePort, station.Port());
        link::WriteLanguageChoice(dir.filePath("config/registry.ini"), QString::fromUtf8("Eesti"));
    }

    QString LanguageFile() const { return dir.filePath("installed/Language.lng"); }
};

TEST_P(ReceiverLanguageTest, RunsOnTheBuiltInTextsAndSaysWhyOnce)
{
    QString error;
    ASSERT_TRUE(receiver.Start(&error)) << error.toStdString();
    QUdpSocket device;
    EXPECT_TRUE(testsupport::ReportEventOverUdp(device, devicePort, 0x1234)) << "the report is acknowledged";
    ASSERT_TRUE(QTest::qWaitFor([&] { return receiver.Window().WindowReady(); }, 5000));
    auto* memo = receiver.Window().findChild<QPlainTextEdit*>("EventsMmo");
    EXPECT_TRUE(QTest::qWaitFor([&] { return memo->toPlainText().contains("1234"); }, 5000));

    EXPECT_EQ(receiver.Window().findChild<QPushButton*>("OptionsBtn")->text(), "Options");
    // The only box: the device catalogue the build ships loads without one.
    const auto boxes = ui.CallsOf(testsupport::TFakeUiServices::TCallKind::NonModalMessage);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Box, receiver::TBoxKind::Warning);
    EXPECT_TRUE(boxes[0].Text.contains(LanguageFile()) && boxes[0].Text.contains(GetParam().Reason))
        << boxes[0].Text.toStdString();
    EXPECT_TRUE(boxes[0].Text.contains("built-in English texts")) << boxes[0].Text.toStdString();
    EXPECT_TRUE(ui.CallsOf(testsupport::TFakeUiServices::TCallKind::Message).empty()) << "nothing waits for the operator";
    EXPECT_EQ(link::ReadLanguageChoice(dir.filePath("config/registry.ini")), QString::fromUtf8("Eesti"));
    receiver.Stop();
}

INSTANTIATE_TEST_SUITE_P(Damaged, ReceiverLanguageTest, ::testing::ValuesIn(testsupport::kDamagedLanguageFiles),
                         testsupport::DamageName);

} // namespace
} // namespace tarvo
