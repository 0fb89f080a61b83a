// Renders the standalone receiver's main window, on the offscreen platform, into a PNG
// file for the documentation: the receiver is built as its program (apps/tarvo) builds
// it, with temporary folders, simulated devices report events and pings over UDP, and a
// station takes the forwarded lines. The screen is a common desktop's, and the window is
// shown at the size it opens with there.
//
//     tarvo_main_window_picture OUTPUT.png
#include "apps/tarvo/Receiver.h"

#include "link/Language.h"
#include "tests/support/DeviceEncoder.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/FakeUiServices.h"
#include "tests/support/RuntimeDir.h"
#include "tests/support/Stations.h"

#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <cstdio>

using namespace tarvo;

namespace {

int Fail(const char* what)
{
    std::fprintf(stderr, "tarvo_main_window_picture: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    const testsupport::TRuntimeDir runtime;
    QTemporaryDir screen;
    QFile screenFile(screen.filePath("screen.json"));
    if (!screenFile.open(QIODevice::WriteOnly) ||
        screenFile.write(R"({"screens": [{"name": "desktop", "x": 0, "y": 0, "width": 1920, "height": 1080}]})") < 0)
        return Fail("cannot write the screen's description");
    screenFile.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(screenFile.fileName()));
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    QTemporaryDir dir;
    testsupport::TTcpStation station;
    const quint16 devicePort = testsupport::FreePort();
    const QString config = dir.filePath("config");
    if (!testsupport::WriteServiceSettings(config, devicePort, station.Port()) ||
        !QFile::rename(config + "/machine-registry.ini", config + "/registry.ini"))
        return 1;
    link::WriteLanguageChoice(config + "/registry.ini", "English");

    testsupport::TFakeUiServices ui;
    standalone::TStandaloneReceiver receiver(
        platform::Paths(dir.filePath("data"), config, QApplication::applicationDirPath() + "/../share/tarvo"), ui);
    QString error;
    if (!receiver.Start(&error)) {
        std::fprintf(stderr, "cannot start the receiver: %s\n", qPrintable(error));
        return 1;
    }

    // A few devices: alarms, restores and pings.
    QUdpSocket device;
    const struct {
        std::uint16_t Account;
        std::uint16_t Code;
        std::uint16_t Zone;
    } reports[] = {{0x1001, 0x130, 3}, {0x1002, 0x602, 0}, {0x1003, 0x401, 1}, {0x1004, 0x130, 7},
                   {0x1001, 0x330, 3}, {0x1005, 0x602, 0}, {0x1006, 0x120, 2}, {0x1002, 0x602, 0}};
    for (const auto& r : reports) {
        const auto frame = testsupport::P3EventFrame(r.Account, 1, r.Code, r.Zone);
        device.writeDatagram(reinterpret_cast<const char*>(frame.data()), static_cast<qint64>(frame.size()),
                             QHostAddress::LocalHost, devicePort);
        if (!QTest::qWaitFor([&] { return device.hasPendingDatagrams(); }, 5000))
            return Fail("a report was not acknowledged");
        while (device.hasPendingDatagrams())
            device.readDatagram(nullptr, 0);
    }
    if (!QTest::qWaitFor([&] { return station.LineCount() >= 8; }, 10000))
        return Fail("the events did not reach the station");
    auto* grid = receiver.Window().findChild<QTableView*>("ObjectGrd");
    auto* memo = receiver.Window().findChild<QPlainTextEdit*>("EventsMmo");
    QTest::mouseClick(receiver.Window().findChild<QWidget*>("RefreshBtn"), Qt::LeftButton);
    if (!QTest::qWaitFor(
            [&] { return grid && grid->model()->rowCount() >= 6 && memo && !memo->toPlainText().isEmpty(); }, 10000))
        return Fail("the objects or the events did not reach the window");
    QTest::qWait(1200); // the status panels' and summary's next requests
    const bool saved = receiver.Window().grab().save(QString::fromLocal8Bit(argv[1]));
    receiver.Stop();
    if (!saved) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
