/*
 * The simulated module's side of the exchange. Connect opens a fresh socket, and ReportEvent
 * writes to it, so Connect must come first. Read feeds the socket's bytes to m_messages, which
 * hands back whole messages. Handle splits each message into fields and picks an answer, and
 * Answer writes it back as a programming frame.
 */
#include "tests/support/SimulatedModule.h"

#include "tests/support/DeviceEncoder.h"

#include <QHostAddress>

#include <map>

namespace tarvo::testsupport {

namespace {

// How long Connect blocks in waitForConnected before it gives up and returns false.
constexpr int kConnectMs = 5000;

// The fields of a message: each line after the leading STX is a two-digit id and a value.
std::map<std::string, std::string> Fields(const std::string& message)
{
    std::map<std::string, std::string> fields;
    // For "\x02" "17SN1001\n98PROGRAM\n\r\n" this yields {"17": "SN1001", "98": "PROGRAM"}. A lone
    // CR line is shorter than two bytes and is skipped, and a repeated id keeps its last value.
    std::size_t at = !message.empty() && message[0] == '\x02' ? 1 : 0;
    while (at < message.size()) {
        std::size_t end = message.find('\n', at);
        if (end == std::string::npos)
            end = message.size();
        const std::string line = message.substr(at, end - at);
        if (line.size() >= 2)
            fields[line.substr(0, 2)] = line.substr(2);
        at = end + 1;
    }
    return fields;
}

} // namespace

TSimulatedModule::TSimulatedModule(quint16 devicePort, std::uint16_t account, QObject* parent)
    : QObject(parent), m_port(devicePort), m_account(account)
{
}

bool TSimulatedModule::Connect()
{
    m_socket = std::make_unique<QTcpSocket>();
    // Resets the splitter, so a partial message from an earlier connection cannot join the new
    // connection's bytes.
    m_messages = {};
    connect(m_socket.get(), &QTcpSocket::readyRead, this, &TSimulatedModule::Read);
    m_socket->connectToHost(QHostAddress::LocalHost, m_port);
    return m_socket->waitForConnected(kConnectMs);
}

bool TSimulatedModule::Connected() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void TSimulatedModule::ReportEvent(std::uint16_t eventCode)
{
    // The account doubles as the frame's device id.
    const auto frame = P3EventFrame(m_account, m_account, eventCode, 1);
    m_socket->write(reinterpret_cast<const char*>(frame.data()), static_cast<qint64>(frame.size()));
}

void TSimulatedModule::Read()
{
    const QByteArray bytes = m_socket->readAll();
    std::string_view rest(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // Stops once the socket is no longer connected, for example after a Drop answer aborted it.
    while (!rest.empty() && Connected()) {
        const codec::TModuleAnswers::TTaken taken = m_messages.Take(rest);
        rest.remove_prefix(taken.Bytes);
        if (taken.Answer)
            Handle(*taken.Answer);
        // Take consumed nothing, so looping again would never advance.
        if (taken.Bytes == 0)
            break;
    }
}

void TSimulatedModule::Handle(const std::string& message)
{
    const auto fields = Fields(message);
    const auto command = fields.find("98");
    // Without a "98" command field, the message counts as a parameter record.
    if (command == fields.end()) {
        Received.push_back("record");
        Record = message;
        // A record for another module is an error, whatever the module would answer.
        if (const auto serial = fields.find("17"); serial != fields.end() && !serial->second.empty() &&
                                                    serial->second != SerialNumber) {
            Answer("ERROR");
            return;
        }
        switch (RecordAnswer) {
        case TRecordAnswer::Ok: Answer("OK"); break;
        case TRecordAnswer::Record: m_socket->write(OwnRecord.data(), static_cast<qint64>(OwnRecord.size())); break;
        case TRecordAnswer::Error: Answer("ERROR"); break;
        case TRecordAnswer::Silence: break;
        case TRecordAnswer::Drop: m_socket->abort(); break;
        }
        return;
    }
    Received.push_back(command->second);
    if (command->second != "PROGRAM")
        return;
    const auto serial = fields.find("17");
    const auto password = fields.find("02");
    const bool own = serial != fields.end() && serial->second == SerialNumber && password != fields.end() &&
                     password->second == Password;
    Answer(own ? "READY" : "WRONG");
}

void TSimulatedModule::Answer(const std::string& word)
{
    // The STX and "17" are separate literals so that the hex escape cannot swallow the digits.
    // With "SN1001" and "READY" this sends "\x02" "17SN1001\n98READY\n\r\n".
    const std::string frame = "\x02" "17" + SerialNumber + "\n98" + word + "\n\r\n";
    m_socket->write(frame.data(), static_cast<qint64>(frame.size()));
}

} // namespace tarvo::testsupport
