// The GPRS programming session: the exchange with a communicator module over its device
// TCP connection, one connection at a time. The device listeners own the connection and
// its bytes (IProgrammingHost); while a connection is bound, they hand what arrives on it
// to the session before any frame is read, and tell it when the connection closes. Engine
// thread only.
//   bound, Start written --answer "READY"--> Record written
//     --next answer "OK"--> Written
//     --a parameter record of the serial number Start asked for--> Acknowledgement
//       written, Record
//     --any other answer (an error, a record of another serial number)--> Rejected,
//       nothing written
//   first answer not "READY", or one too long --> Refused; connection gone --> Dropped
// The binding ends before `done` runs, so `done` may bind again.
#pragma once

#include "codec/Common.h"
#include "codec/DataTypes.h"
#include "codec/ProgrammingExchange.h"

#include <QByteArray>

#include <memory>
#include <string>
#include <string_view>

namespace tarvo::engine {

// What the session needs of the socket layer.
class IProgrammingHost {
public:
    virtual ~IProgrammingHost() = default;
    // Writes the bytes on the connection unchanged; false when it is gone or closing.
    virtual bool Write(codec::TConnectionId connection, const codec::TByteArray& bytes) = 0;
    // The bytes received on the connection and not yet read; null once it is gone. What
    // the session leaves in them is read as frames.
    virtual QByteArray* Unread(codec::TConnectionId connection) = 0;
    // The device's address, for the log.
    virtual std::string PeerIP(codec::TConnectionId connection) const = 0;
};

class TProgrammingSession {
public:
    explicit TProgrammingSession(IProgrammingHost& host);
    ~TProgrammingSession();
    TProgrammingSession(const TProgrammingSession&) = delete;
    TProgrammingSession& operator=(const TProgrammingSession&) = delete;

    // Binds `connection` (an earlier binding ends untold) and writes the Start frame on it;
    // false, with nothing bound, when that write fails.
    bool Bind(codec::TConnectionId connection, codec::TProgrammingFrames frames, codec::TProgrammingDone done);
    // Writes on the bound connection, unchanged; false when none is bound or it is closing.
    bool Write(std::string_view text);
    // Ends a binding without calling its `done`.
    void End();
    // The bound connection; kNoConnection when none is.
    codec::TConnectionId Connection() const;
    bool IsBound(codec::TConnectionId connection) const;

    // Takes the module's answers from what arrived on `connection`, as far as they go or
    // until the exchange ends; what follows its last answer stays for the frames.
    void Read(codec::TConnectionId connection);
    // The connection has closed: an exchange on it ends Dropped.
    void Closed(codec::TConnectionId connection);

private:
    struct TBinding;

    void Answered(const std::string& answer);
    void Finish(codec::TProgrammingResult result, const std::string& record = {});

    IProgrammingHost& m_host;
    std::unique_ptr<TBinding> m_binding;
};

} // namespace tarvo::engine
