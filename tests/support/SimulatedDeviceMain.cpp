// The simulated Z71-family device as a program, reached like a real one over GPRS: it
// connects to a receiver's TCP device port, reports one event so the receiver binds its
// object to the connection, then answers the configuration frames that arrive there.
// Ends when the receiver closes the connection. Each --parameter sets one parameter it holds
// at the start (its group is the id's first digit). With --state-file, what it holds is written
// there at the start, after every stored settings packet and after every restart ("FB" with
// its access code): one "id=value" line per parameter (the value's bytes as received), groups
// 0 to 8 in order, then "restarts=" and how many it made, written whole. With --hang-up-on,
// it closes its connection instead of answering the first request of that command, as a
// device that loses its network would; with --silent-on, it leaves the first request of
// that command unanswered and stays connected.
//
//   tarvo_simulated_device --port N --account HEX [--device-id N] [--device-type N]
//                          [--access-code TEXT] [--model TEXT] [--version TEXT]
//                          [--parameter ID=VALUE]... [--state-file PATH] [--hang-up-on COMMAND]
//                          [--silent-on COMMAND]
#include "tests/support/DeviceEncoder.h"
#include "tests/support/SimulatedDevice.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QSaveFile>
#include <QTcpSocket>

#include <cstdio>

namespace {

bool WriteState(const QString& path, const tarvo::testsupport::TSimulatedDevice& device)
{
    QByteArray text;
    for (const auto& group : device.Groups)
        for (const auto& parameter : group)
            text += QByteArray::fromStdString(parameter.Id + '=' + parameter.Value + '\n');
    text += "restarts=" + QByteArray::number(device.Restarts) + '\n';
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        std::fprintf(stderr, "tarvo_simulated_device: cannot write %s: %s\n", qPrintable(path),
                     qPrintable(file.errorString()));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace tarvo::testsupport;
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption port("port", "receiver's TCP device port", "N");
    const QCommandLineOption account("account", "account number, hexadecimal", "HEX", "A1");
    const QCommandLineOption deviceId("device-id", "device id of the event frame", "N", "1");
    const QCommandLineOption deviceType("device-type", "device type byte of the event frame", "N", "0");
    const QCommandLineOption accessCode("access-code", "the device's access code", "TEXT", "123456");
    const QCommandLineOption model("model", "text of parameter 000", "TEXT", "Dev: Z71M");
    const QCommandLineOption version("version", "text of parameter 002", "TEXT", "Ver: 1.27");
    const QCommandLineOption parameter("parameter", "a parameter it holds at the start", "ID=VALUE");
    const QCommandLineOption stateFile("state-file", "where the settings it holds are written", "PATH");
    const QCommandLineOption hangUpOn("hang-up-on", "a request it closes its connection on", "COMMAND");
    const QCommandLineOption silentOn("silent-on", "a request it leaves unanswered", "COMMAND");
    parser.addOptions(
        {port, account, deviceId, deviceType, accessCode, model, version, parameter, stateFile, hangUpOn, silentOn});
    parser.process(app);
    bool ok = false;
    const quint16 portNumber = parser.value(port).toUShort(&ok);
    const std::uint16_t accountNumber = parser.value(account).toUShort(nullptr, 16);
    if (!ok || portNumber == 0) {
        std::fprintf(stderr, "tarvo_simulated_device: --port N is needed\n");
        return 2;
    }

    TSimulatedDevice device;
    device.AccessCode = parser.value(accessCode).toStdString();
    device.SetProfile(parser.value(model).toStdString(), parser.value(version).toStdString());
    QTcpSocket socket;
    device.SetReply([&](const QByteArray& bytes) { socket.write(bytes); });
    for (const QString& setting : parser.values(parameter)) {
        const qsizetype equals = setting.indexOf(QLatin1Char('='));
        const std::string id = setting.left(equals).toStdString();
        if (equals < 0 || id.size() != 3 || !device.Hold({id, setting.mid(equals + 1).toStdString()})) {
            std::fprintf(stderr, "tarvo_simulated_device: --parameter %s is not ID=VALUE\n", qPrintable(setting));
            return 2;
        }
    }
    const std::string hangUp = parser.value(hangUpOn).toStdString();
    for (const std::string& silent : {hangUp, parser.value(silentOn).toStdString()})
        if (!silent.empty())
            device.InjectFault(TFaultPlan(TDeviceFault::Silence, silent));
    const QString statePath = parser.value(stateFile);
    if (!statePath.isEmpty() && !WriteState(statePath, device))
        return 1;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] {
        const std::size_t stored = device.Written.size();
        const int restarts = device.Restarts;
        device.Receive(socket.readAll());
        const bool changed = device.Written.size() != stored || device.Restarts != restarts;
        if (!statePath.isEmpty() && changed && !WriteState(statePath, device))
            app.exit(1);
        if (!hangUp.empty() && !device.Requests.empty() && device.Requests.back().starts_with(hangUp + "("))
            socket.disconnectFromHost();
    });
    QObject::connect(&socket, &QTcpSocket::disconnected, &app, &QCoreApplication::quit);
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &app, [&](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            return; // the receiver's end, as expected
        std::fprintf(stderr, "tarvo_simulated_device: %s\n", qPrintable(socket.errorString()));
        app.exit(1);
    });
    QObject::connect(&socket, &QTcpSocket::connected, [&] {
        const auto frame = P3EventFrame(accountNumber, parser.value(deviceId).toULongLong(), 0x130, 1, kDefaultPassword,
                                        static_cast<std::uint8_t>(parser.value(deviceType).toUShort()));
        socket.write(reinterpret_cast<const char*>(frame.data()), static_cast<qint64>(frame.size()));
    });
    socket.connectToHost(QHostAddress::LocalHost, portNumber);
    return app.exec();
}
