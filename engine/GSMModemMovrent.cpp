/*
 * Splits the modem's serial byte stream into STX…CR frames and tells seven-byte status frames from
 * report frames. Each report goes to the report callback, whose answer decides whether the frame's
 * identifier is acknowledged. Status frames and complete report frames restart the silence timer;
 * when it runs out the modem counts as silent, and GetStatus returns 0 until the next such frame.
 * Close drops the buffer and the liveness, so a reopened port starts silent. ModemEventFor turns
 * successive polled statuses into receiver events.
 */
#include "engine/GSMModemMovrent.h"

#include "engine/SerialPort.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QSerialPort>

Q_LOGGING_CATEGORY(lcMovrent, "tarvo.gsmreceiver")

namespace tarvo::engine {

using link::TSerialSettings;

namespace {

constexpr char kSTX = '\x02';
constexpr char kCR = '\x0D';
constexpr char kACK = '\x06';

} // namespace

std::optional<int> ModemEventFor(int modemType, int oldStatus, int newStatus)
{
    // An unchanged status raises nothing; for this modem the checks run in order, so 0 to 2 yields
    // 6 rather than 8, and 2 to 0 yields 5.
    if (oldStatus == newStatus)
        return std::nullopt;
    if (modemType == 0) {
        if (oldStatus < 1 && newStatus > 0)
            return 6;
        if (oldStatus > 0 && newStatus < 1)
            return 5;
        if (oldStatus < 2 && newStatus > 1)
            return 8;
        if (oldStatus > 1 && newStatus < 2)
            return 7;
        return std::nullopt;
    }
    // For any other modem type only crossing the value 2 counts: upward is connected, downward
    // disconnected.
    if (oldStatus < 2 && newStatus > 1)
        return 6;
    if (oldStatus > 1 && newStatus < 2)
        return 5;
    return std::nullopt;
}

TGSMModemMovrent::TGSMModemMovrent(TReport report, QObject* parent)
    : QObject(parent), m_report(std::move(report))
{
    Port.BaudRate = 7; // 9600, 8 data bits, 1 stop bit, no parity, no flow control
    m_silence.setInterval(kSilenceMs);
    // Each full interval without a status frame or complete report frame marks the modem silent.
    connect(&m_silence, &QTimer::timeout, this, [this] { m_alive = false; });
}

TGSMModemMovrent::~TGSMModemMovrent()
{
    Close();
}

bool TGSMModemMovrent::Open(QString* error)
{
    // Any earlier port is released first, so Open also serves to reopen.
    Close();
    auto* port = new QSerialPort(this);
    QString reason;
    if (!OpenSerialPort(*port, Port, &reason)) {
        if (error)
            *error = reason; // the caller says it
        else
            qCWarning(lcMovrent).noquote() << "GSM receiver modem:" << reason;
        delete port;
        return false;
    }
    m_port = port;
    connect(m_port, &QSerialPort::readyRead, this, [this] { Received(m_port->readAll()); });
    // Counting starts at opening, so a modem that sends nothing stays at status 0.
    m_silence.start();
    return true;
}

void TGSMModemMovrent::Close()
{
    m_silence.stop();
    m_alive = false;
    m_buffer.clear();
    ReleaseSerialPort(m_port, this);
}

bool TGSMModemMovrent::IsOpen() const
{
    return m_port && m_port->isOpen();
}

int TGSMModemMovrent::GetStatus()
{
    // Example: alive with frame bytes "0001" gives 2, alive with any other status bytes gives 1.
    m_lastStatus = !m_alive ? 0 : m_gsmOnline ? 2 : 1;
    return m_lastStatus;
}

void TGSMModemMovrent::SetSilenceInterval(int ms)
{
    m_silence.setInterval(ms);
}

void TGSMModemMovrent::Received(const QByteArray& bytes)
{
    m_buffer += bytes;
    while (true) {
        const qsizetype start = m_buffer.indexOf(kSTX);
        if (start < 0) {
            // Without an STX nothing in the buffer can start a frame, so all of it goes.
            m_buffer.clear(); // bytes before an STX are discarded
            return;
        }
        m_buffer.remove(0, start);
        // Searching from 1 skips the STX itself; the frame keeps its CR.
        const qsizetype end = m_buffer.indexOf(kCR, 1);
        if (end < 0) {
            // Example: a 5000-byte run after an STX with no CR is cut back to the next STX, or
            // cleared if there is none.
            if (m_buffer.size() > kMaxFrame) {
                // No CR in sight: start again at the next STX.
                const qsizetype next = m_buffer.indexOf(kSTX, 1);
                m_buffer = next < 0 ? QByteArray() : m_buffer.mid(next);
                continue;
            }
            return;
        }
        const QByteArray frame = m_buffer.left(end + 1);
        m_buffer.remove(0, end + 1);
        HandleFrame(frame);
    }
}

void TGSMModemMovrent::HandleFrame(const QByteArray& frame)
{
    // Seven bytes, STX and CR included, make a status frame; only the four bytes after the STX are
    // read.
    if (frame.size() == 7) {
        m_alive = true;
        m_gsmOnline = frame.mid(1, 4) == "0001";
        m_silence.start();
        return;
    }
    HandleMessageFrame(frame);
}

void TGSMModemMovrent::HandleMessageFrame(const QByteArray& frame)
{
    // STX identifier ACK phone ACK third ACK message ACK rest CR
    qsizetype acks[4];
    qsizetype from = 1;
    int found = 0;
    for (; found < 4; ++found) {
        const qsizetype at = frame.indexOf(kACK, from);
        if (at < 0)
            break;
        acks[found] = at;
        from = at + 1;
    }
    const QByteArray identifier = found > 0 ? frame.mid(1, acks[0] - 1) : QByteArray();
    const QByteArray ackIdentifier = identifier.isEmpty() ? QByteArray("0000") : identifier;
    // The modem is not asked to hand it over again, and the frame is no sign of life.
    if (found < 4) {
        SendAck(ackIdentifier); // incomplete: acknowledged and dropped
        return;
    }
    m_alive = true;
    m_silence.start();
    const QByteArray phone = frame.mid(acks[0] + 1, acks[1] - acks[0] - 1);
    // The field between the second and third ACK is not used.
    const QByteArray message = frame.mid(acks[2] + 1, acks[3] - acks[2] - 1);
    // Acknowledged only once the engine holds the report for good.
    if (!m_report) {
        SendAck(ackIdentifier);
        return;
    }
    // The acknowledgement may come after this object is gone; the QPointer makes it do nothing
    // then, and a refusal sends no ACK, so the modem hands the report over again.
    QPointer<TGSMModemMovrent> self(this);
    m_report(message.toStdString(), phone.toStdString(), [self, ackIdentifier](bool take) {
        if (self && take)
            self->SendAck(ackIdentifier);
    });
}

void TGSMModemMovrent::SendAck(const QByteArray& identifier)
{
    // Nothing is written while the port is closed.
    if (IsOpen())
        m_port->write(kSTX + identifier + kACK + kCR);
}

} // namespace tarvo::engine
