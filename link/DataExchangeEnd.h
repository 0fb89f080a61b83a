// The inside of TDataExchange (link/DataExchange.h): the end that its transports serve, and
// what they share. A file per piece, each transport an object with its own state:
//   DataExchange.cpp           the line grammar, the line dispatch, and TDataExchange, the
//                              face that holds the one transport its end runs on and sends
//                              each line the way that transport goes
//   DataExchangeInProcess.cpp  TInProcessEnd: one end of the channel between an engine end
//                              and a window end in one process
//   DataExchangeServer.cpp     TLinkServer, the service's link server: listening, the
//                              handshake of new connections in one epoll set, the panels'
//                              turns, their writes
//   DataExchangeClient.cpp     TLinkClient, the panel's client: connecting, the handshake,
//                              reconnecting
// A transport reaches nothing but its end (TLinkEnd). The end lives on one thread; other
// threads reach it by queued calls.
#pragma once

#include "link/DataExchange.h"

#include "codec/HexText.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QTcpSocket>
#include <QThread>

#include <optional>
#include <utility>

Q_DECLARE_LOGGING_CATEGORY(lcLink)

namespace tarvo::link {

using codec::HexDigitValue;

inline const QByteArray kCrLf = QByteArrayLiteral("\r\n");

inline QByteArray Hex(const QByteArray& bytes)
{
    return bytes.toHex().toUpper();
}

// Exactly 2 * size hexadecimal digits, or no value.
inline std::optional<QByteArray> FromHex(QByteArrayView digits, int size)
{
    if (digits.size() != 2 * size)
        return std::nullopt;
    for (const char c : digits) {
        if (HexDigitValue(c) < 0)
            return std::nullopt;
    }
    return QByteArray::fromHex(digits.toByteArray());
}

// A long burst (an object list) is handed to the kernel as it grows rather than only
// when control returns to the event loop.
inline constexpr qint64 kFlushAbove = 256 * 1024;

// Hands `bytes` to `socket`; a flush may find the connection broken and end it, so the
// caller looks again before it goes on.
inline void HandOver(QTcpSocket& socket, const QByteArray& bytes)
{
    socket.write(bytes);
    if (socket.bytesToWrite() > kFlushAbove)
        socket.flush();
}

// One end of the link as its transport sees it: the object whose thread the end lives on
// (the context of the transport's connections and posted calls, and the sender of its
// signals), its mode, limits and handlers. TDataExchange owns it and sets it up; its
// transport only reads it.
struct TLinkEnd {
    TDataExchange* const Self;
    const TLinkMode Mode;
    TLinkLimits Limits;
    TDataExchange::TGuiCommandHandler GuiHandler;
    TDataExchange::TEngineMessageHandler EngineHandler;

    TLinkEnd(TDataExchange* self, TLinkMode mode) : Self(self), Mode(mode) {}

    bool OnOwnThread() const { return QThread::currentThread() == Self->thread(); }

    template <class F>
    void Post(F&& f) const
    {
        QMetaObject::invokeMethod(Self, std::forward<F>(f), Qt::QueuedConnection);
    }

    // The line dispatch, on the end's own thread: a window's line to the engine dispatcher
    // with the panel it came on, an engine's line to the window dispatcher. An empty line
    // goes to neither.
    void DispatchWindowLine(TLinkConnection connection, const QString& line) const;
    void DispatchEngineLine(const QString& line) const;
};

} // namespace tarvo::link
