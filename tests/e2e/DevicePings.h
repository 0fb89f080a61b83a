// Pings from a device over UDP, to learn which data password a running receiver takes;
// shared by the end-to-end tests of tarvo and tarvo-service.
#pragma once

#include "tests/support/DeviceEncoder.h"

#include <QByteArray>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTest>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace tarvo::testsupport {

// A ping (no line to forward) from a device that sends no id: enciphered with `password`
// (type 3), or plain (type 0) without one.
inline TByteArray PingFrame(std::uint16_t account, std::string_view password)
{
    TDeviceEvent ping;
    ping.Account = account;
    ping.EventCode = 0x760;
    ping.Zone = 0xFFF;
    return BuildFrame(password.empty() ? 0 : 3, P3Payload(0, 1, {ping}), password);
}

// Whether the receiver acknowledges the ping `frame`. A plain ping, which needs no password,
// follows it; pings give no lines, so the receiver answers both at once and in order: once
// the plain one's acknowledgement is in, the other's has come or never will.
inline bool PingTaken(QUdpSocket& device, quint16 devicePort, const TByteArray& frame)
{
    const TByteArray plain = PingFrame(0x0777, {});
    const auto ackOf = [](const TByteArray& f) {
        return QByteArray("\0\0\0\xFF", 4) + static_cast<char>(f[6]) + static_cast<char>(f[7]);
    };
    EXPECT_NE(ackOf(frame), ackOf(plain));
    for (const TByteArray* f : {&frame, &plain})
        device.writeDatagram(reinterpret_cast<const char*>(f->data()), static_cast<qint64>(f->size()),
                             QHostAddress::LocalHost, devicePort);
    bool taken = false;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            bool plainTaken = false;
            while (device.hasPendingDatagrams()) {
                const QByteArray data = device.receiveDatagram().data();
                taken = taken || data == ackOf(frame);
                plainTaken = plainTaken || data == ackOf(plain);
            }
            return plainTaken;
        },
        5000))
        << "a plain ping is acknowledged";
    return taken;
}

} // namespace tarvo::testsupport
