// The simulated Z71-family device as a program, reached like a real one over GPRS: it
// connects to a receiver's TCP device port, reports one event so the receiver binds its
// object to the connection, then answers the configuration frames that arrive there.
// Ends when the receiver closes the connection.
//
//   tarvo_simulated_device --port N --account HEX [--device-id N] [--access-code TEXT]
//                          [--model TEXT] [--version TEXT]
#include "tests/support/DeviceEncoder.h"
#include "tests/support/SimulatedDevice.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpSocket>

#include <cstdio>

int main(int argc, char** argv)
{
    using namespace tarvo::testsupport;
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption port("port", "receiver's TCP device port", "N");
    const QCommandLineOption account("account", "account number, hexadecimal", "HEX", "A1");
    const QCommandLineOption deviceId("device-id", "device id of the event frame", "N", "1");
    const QCommandLineOption accessCode("access-code", "the device's access code", "TEXT", "123456");
    const QCommandLineOption model("model", "text of parameter 000", "TEXT", "Dev: Z71M");
    const QCommandLineOption version("version", "text of parameter 002", "TEXT", "Ver: 1.27");
    parser.addOptions({port, account, deviceId, accessCode, model, version});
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
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { device.Receive(socket.readAll()); });
    QObject::connect(&socket, &QTcpSocket::disconnected, &app, &QCoreApplication::quit);
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &app, [&](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            return; // the receiver's end, as expected
        std::fprintf(stderr, "tarvo_simulated_device: %s\n", qPrintable(socket.errorString()));
        app.exit(1);
    });
    QObject::connect(&socket, &QTcpSocket::connected, [&] {
        const auto frame = P3EventFrame(accountNumber, parser.value(deviceId).toULongLong(), 0x130, 1);
        socket.write(reinterpret_cast<const char*>(frame.data()), static_cast<qint64>(frame.size()));
    });
    socket.connectToHost(QHostAddress::LocalHost, portNumber);
    return app.exec();
}
