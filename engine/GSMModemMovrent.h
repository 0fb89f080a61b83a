// The maker's GSM receiver modem: a serial device that receives the devices' reports over
// GSM and passes each one to the receiver as a frame (STX ... CR) with the sender's phone
// number, and tells in short status frames that it is alive and whether it is logged into
// the GSM network. A report frame is acknowledged (STX identifier ACK CR) once the
// engine has taken it: decoded, processed and its lines on disk. A report the engine
// cannot take now is not acknowledged, so the modem hands it over again; one that does
// not decode, or an incomplete frame, is acknowledged and dropped. Runs on the engine
// thread.
#pragma once

#include "link/SerialSettings.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>
#include <string>

class QSerialPort;

namespace tarvo::engine {

class TGSMModemMovrent : public QObject {
    Q_OBJECT

public:
    static constexpr int kSilenceMs = 10000;
    static constexpr qsizetype kMaxFrame = 4096; // a longer run without CR resynchronises

    // `report` receives the report text of each complete message frame with its phone,
    // and calls `acknowledge` (at once or later, on this thread) with whether the frame may
    // be acknowledged.
    using TReport = std::function<void(const std::string& text, const std::string& phone,
                                       std::function<void(bool)> acknowledge)>;
    explicit TGSMModemMovrent(TReport report, QObject* parent = nullptr);
    ~TGSMModemMovrent() override;

    link::TSerialSettings Port;

    // Without `error`, a port that cannot be opened is logged here.
    bool Open(QString* error = nullptr);
    void Close();
    bool IsOpen() const;
    // 0 silent, 1 alive with GSM offline, 2 alive with GSM online; kept as LastStatus.
    int GetStatus();
    int LastStatus() const { return m_lastStatus; }
    void SetSilenceInterval(int ms);

    // Handles the bytes the port delivered (frames may arrive in pieces).
    void Received(const QByteArray& bytes);

private:
    void HandleFrame(const QByteArray& frame);
    void HandleMessageFrame(const QByteArray& frame);
    void SendAck(const QByteArray& identifier);

    TReport m_report;
    QSerialPort* m_port = nullptr;
    QByteArray m_buffer;
    QTimer m_silence;
    bool m_alive = false;
    bool m_gsmOnline = false;
    int m_lastStatus = 0;
};

// The modem event that a change of the selected modem's status raises (5 disconnected,
// 6 connected, 7 offline, 8 online), or none. `modemType` 0 is this modem.
std::optional<int> ModemEventFor(int modemType, int oldStatus, int newStatus);

} // namespace tarvo::engine
