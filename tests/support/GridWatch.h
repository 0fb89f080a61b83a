// The object grid and summary as an operator reads them, touching nothing (no Refresh),
// and a device that pings while it is on, as a live site does: for the end-to-end tests
// that watch the windows follow the devices. Window thread only.
#pragma once

#include "receiver/main/MainUnit.h"
#include "tests/support/DeviceEncoder.h"

#include <QLabel>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <cstdint>
#include <ostream>

namespace tarvo::testsupport {

struct TGridSight {
    QString State;       // the state text of the object's row; empty when no row shows it
    QString WaitingGPRS; // the three summary counts
    QString WaitingSMS;
    QString Lost;
    bool operator==(const TGridSight&) const = default;
};

inline void PrintTo(const TGridSight& s, std::ostream* out)
{
    *out << '"' << s.State.toStdString() << "\" GPRS " << s.WaitingGPRS.toStdString() << " SMS "
         << s.WaitingSMS.toStdString() << " lost " << s.Lost.toStdString();
}

inline TGridSight Sight(receiver::TMainFrm& window, const QString& objectNumber)
{
    TGridSight sight;
    const QAbstractItemModel* grid = window.findChild<QTableView*>(QStringLiteral("ObjectGrd"))->model();
    for (int row = 0; row < grid->rowCount(); ++row)
        if (grid->index(row, 0).data().toString() == objectNumber)
            sight.State = grid->index(row, 3).data().toString();
    const auto count = [&](const char* name) { return window.findChild<QLabel*>(QLatin1String(name))->text(); };
    sight.WaitingGPRS = count("WaitingGPRSCountLbl");
    sight.WaitingSMS = count("WaitingSMSCountLbl");
    sight.Lost = count("LostCountLbl");
    return sight;
}

// Waits until the window shows `want` for the object by itself; what it showed last.
inline TGridSight WaitForSight(receiver::TMainFrm& window, const QString& objectNumber, const TGridSight& want)
{
    TGridSight seen;
    // What was seen last tells the failure; the wait's own answer adds nothing.
    (void)QTest::qWaitFor(
        [&] {
            seen = Sight(window, objectNumber);
            return seen == want;
        },
        30000);
    return seen;
}

// Pings the UDP listener on 127.0.0.1:`port` once a second while it is on; its pings
// announce a period of 10 s, after which the receiver counts it silent.
class TLiveDevice {
public:
    TLiveDevice(quint16 port, std::uint16_t account)
        : m_frame(P3EventFrame(account, 0, 0x760, 1))
        , m_port(port)
    {
        m_timer.setInterval(1000);
        m_timer.callOnTimeout([this] { Report(); });
        // The acknowledgements are not what is watched here.
        QObject::connect(&m_socket, &QUdpSocket::readyRead, [this] {
            char ack[64];
            while (m_socket.hasPendingDatagrams())
                m_socket.readDatagram(ack, sizeof ack);
        });
    }

    void SetOn(bool on)
    {
        if (on) {
            Report();
            m_timer.start();
        } else {
            m_timer.stop();
        }
    }

private:
    void Report()
    {
        m_socket.writeDatagram(reinterpret_cast<const char*>(m_frame.data()), static_cast<qint64>(m_frame.size()),
                               QHostAddress::LocalHost, m_port);
    }

    TByteArray m_frame;
    quint16 m_port;
    QUdpSocket m_socket;
    QTimer m_timer;
};

} // namespace tarvo::testsupport
