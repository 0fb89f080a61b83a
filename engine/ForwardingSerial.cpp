// The serial path of forwarding: a state machine on the engine thread that writes the
// head of the serial buffer after a short pause and waits ComAckWindowMs for its 0x06.
//   Idle --KickCom--> Pausing --ComPause--> AwaitingAck (head written)
//   AwaitingAck --0x06--> Idle (head acknowledged) | --ComAckWindow--> Idle (head written again)
// A port that goes away while forwarding is switched on is opened again every
// ComReopenDelayMs; lines keep queueing meanwhile.
#include "engine/ForwarderImpl.h"

#include "engine/SerialPort.h"

namespace tarvo::engine {

namespace {

QString Latin1(const std::string& text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

void TForwarder::TImpl::KickCom()
{
    if (ComState != TComState::Idle || !ComOpen() || Com.FirstHeld() == 0)
        return;
    ComState = TComState::Pausing;
    ComPause.start(Timings.ComPauseMs);
}

void TForwarder::TImpl::WriteComHead()
{
    const std::string* head = Com.GetFirst();
    if (!ComOpen() || !head || Com.FirstHeld() == 0) {
        ComState = TComState::Idle;
        return;
    }
    const QString text = Latin1(*head);
    Host.SendDebugMsg(QStringLiteral("COM write: ") + text);
    Port->write(head->data(), static_cast<qint64>(head->size()));
    Host.SendDebugMsg(QStringLiteral("COM wrote"));
    ComOutstanding = true;
    ComState = TComState::AwaitingAck;
    ComAckWindow.start(Timings.ComAckWindowMs);
}

void TForwarder::TImpl::ComAckWindowEnded()
{
    ComOutstanding = false;
    ComState = TComState::Idle;
    KickCom(); // the head is written again
}

void TForwarder::TImpl::ComReceived()
{
    const QByteArray chunk = Port->readAll();
    if (!chunk.isEmpty() && chunk[0] == kAcknowledge && ComOutstanding) {
        ComOutstanding = false;
        ComAckWindow.stop();
        Com.AcknowledgeFirst();
        link::ComAcknowledged(Sound);
        ComState = TComState::Idle;
        CompactLater();
        FlushMarksLater();
    }
    Port->clear(QSerialPort::AllDirections);
    KickCom();
}

void TForwarder::TImpl::ComFailed(QSerialPort::SerialPortError error)
{
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError)
        return;
    qCWarning(lcForwarding).noquote() << "forwarding serial port:" << Port->errorString();
    if (error == QSerialPort::ResourceError) {
        // The device went away: lines keep queueing while the path is switched on,
        // and the port is tried again.
        CloseComPort();
        Host.SendStatusBar(3);
        if (ComSwitchedOn() && Running)
            ComReopen.start(Timings.ComReopenDelayMs);
    }
}

void TForwarder::TImpl::CloseComPort()
{
    ComPause.stop();
    ComAckWindow.stop();
    ComOutstanding = false;
    ComState = TComState::Idle;
    ReleaseSerialPort(Port, Self);
}

bool TForwarder::TImpl::OpenCom(QString* error)
{
    CloseComPort();
    auto* port = new QSerialPort(Self);
    if (!OpenSerialPort(*port, Settings.ExternalCOM.Port, error)) {
        delete port;
        return false;
    }
    Port = port;
    QObject::connect(Port, &QSerialPort::readyRead, Self, [this] { ComReceived(); });
    QObject::connect(Port, &QSerialPort::errorOccurred, Self,
                     [this](QSerialPort::SerialPortError e) { ComFailed(e); });
    KickCom();
    return true;
}

bool TForwarder::OpenExternalCOM(QString* error)
{
    TImpl& d = *m_impl;
    QString reason;
    const bool ok = d.OpenCom(&reason);
    d.Settings.ExternalCOM.Started = ok;
    if (!ok) {
        qCWarning(lcForwarding).noquote() << "forwarding serial port:" << reason;
        if (error)
            *error = reason;
    }
    d.Host.SendStatusBar(3);
    return ok;
}

bool TForwarder::StartExternalCOM()
{
    TImpl& d = *m_impl;
    d.Settings.ExternalCOM.Started = true;
    QString reason;
    const bool ok = d.OpenCom(&reason);
    if (!ok) {
        qCWarning(lcForwarding).noquote() << QStringLiteral("forwarding serial port: %1; lines wait for it, and it is "
                                                            "tried again every %2 s")
                                                 .arg(reason)
                                                 .arg(d.Timings.ComReopenDelayMs / 1000.0);
        d.ComReopen.start(d.Timings.ComReopenDelayMs);
    }
    d.Host.SendStatusBar(3);
    return ok;
}

void TForwarder::CloseExternalCOM()
{
    TImpl& d = *m_impl;
    d.ComReopen.stop();
    d.CloseComPort();
    d.Settings.ExternalCOM.Started = false;
    d.Host.SendStatusBar(3);
}

bool TForwarder::ExternalCOMIsOpen() const
{
    return m_impl->ComOpen();
}

QString TForwarder::ComStatusKey() const
{
    return ExternalCOMIsOpen() ? QStringLiteral("ExternalCOMactive") : QStringLiteral("ExternalCOMinactive");
}

} // namespace tarvo::engine
