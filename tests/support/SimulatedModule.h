// A GPRS communicator module for the programmer's tests: it keeps a TCP connection to a
// receiver's device port, reports events on it as binary frames, and takes part in the
// programming exchange in text, as the receiver's programmer expects of a module:
//   programming frame "PROGRAM" with its serial number and password --> "READY"
//     (with another serial number or password --> "WRONG")
//   parameter record --> as RecordAnswer says: "OK", its own record, the error "ERROR",
//     silence, or the connection dropped; "ERROR" whatever it says when the record's
//     serial number (field "17") is given and is not its own
//   programming frame "OK" --> noted, no answer
// Its answers are programming frames: STX, "17" + serial number, "98" + word, each with LF,
// then CR LF. Lives on the test's thread; event-driven, so it answers inside the nested
// loops of the windows under test.
#pragma once

#include "codec/ProgrammingExchange.h"

#include <QObject>
#include <QTcpSocket>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarvo::testsupport {

class TSimulatedModule : public QObject {
    Q_OBJECT

public:
    enum class TRecordAnswer {
        Ok,      // "OK"
        Record,  // OwnRecord, the parameters as the module holds them
        Error,   // "ERROR": the module refuses the record
        Silence, // nothing
        Drop,    // the connection closed
    };

    TSimulatedModule(quint16 devicePort, std::uint16_t account, QObject* parent = nullptr);

    // Connects (again) to the device port; false when it cannot within a few seconds.
    bool Connect();
    bool Connected() const;
    // An event report (code `eventCode`, zone 1) on the connection, as a binary frame.
    void ReportEvent(std::uint16_t eventCode);

    std::string SerialNumber = "SN1001";
    std::string Password = "Secret77";
    TRecordAnswer RecordAnswer = TRecordAnswer::Ok;
    std::string OwnRecord = "\x02" "00V2.0\n17SN1001\n\r\n";

    // What it was sent, in order: "PROGRAM", "OK" (the commands of programming frames,
    // whoever sent them) or "record".
    std::vector<std::string> Received;
    std::string Record; // the last parameter record, as sent

private:
    void Read();
    void Handle(const std::string& message);
    void Answer(const std::string& word);

    quint16 m_port;
    std::uint16_t m_account;
    std::unique_ptr<QTcpSocket> m_socket;
    codec::TModuleAnswers m_messages; // the receiver's frames end with an empty line too
};

} // namespace tarvo::testsupport
