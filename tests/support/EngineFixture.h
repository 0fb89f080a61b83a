// A whole engine in a temporary data folder with loopback device ports, and a recording
// of the lines it sends to the windows; shared by the engine's end-to-end tests.
#pragma once

#include "engine/MainDM.h"
#include "tests/support/DeviceEncoder.h"

#include <QStringList>
#include <QUdpSocket>
#include <QTemporaryDir>

#include <memory>
#include <string_view>

namespace tarvo::testsupport {

// The engine's lines to the windows, recorded in order as short texts:
// the line itself for BroadcastLine, "AddObject:<id>", "ObjectList", "ZRcv:<id>:<hex>",
// "Summary", "AllSettings", "Sounds", "DebugMsg:<text>".
struct TRecordedLines : engine::IEngineLines {
    QStringList Lines;
    void BroadcastLine(const QString& text) override;
    void SendObject(const codec::TMyObject& object) override;
    void SendObjectList() override;
    void SendZRcv(const std::string& objectId, const codec::TByteArray& bytes) override;
    void BroadcastSummary() override;
    void BroadcastAllSettings() override;
    void SendSounds() override;
    void SendDebugMsg(const QString& text) override;

    // The event-memo lines only.
    QStringList Memo() const;
    // Qualifier letter and event code ("E350") of the event-memo lines from `first` on;
    // pings, which show no qualifier, are left out.
    QStringList MemoCodes(qsizetype first = 0) const;
};

// A free TCP and UDP port on 127.0.0.1 (free when asked), below the ephemeral ports.
quint16 FreePort();

// A device's event report (account, event E130, zone 1), enciphered with `password`, sent
// from `device` to the UDP listener on 127.0.0.1:`devicePort`; true when the receiver
// acknowledged it.
bool ReportEventOverUdp(QUdpSocket& device, quint16 devicePort, std::uint16_t account,
                        std::string_view password = kDefaultPassword);

// Sends `frame` from `device` to the UDP listener on 127.0.0.1:`devicePort`; true when its
// 6-byte acknowledgement came. Other datagrams (a ping's device-information query) are
// passed over.
bool AcknowledgedOverUdp(QUdpSocket& device, quint16 devicePort, const TByteArray& frame);

// Writes the machine settings a tarvo-service process started with `configDir` reads: the
// device listeners on TCP and UDP `devicePort`, and forwarding to a TCP station on
// 127.0.0.1:`stationPort` without heartbeats.
bool WriteServiceSettings(const QString& configDir, quint16 devicePort, quint16 stationPort);

// Rewrites a settings file whose MessageReceiving section holds only the data password
// "a1b2c3" so that the file ends inside that line, as a write cut short leaves it: the
// 1-based number of the line cut short, -1 when the section was not there.
int EndInsideThePassword(const QString& registryFile);

// Writes into a settings file (the service's or a user's) a supervision a test can watch
// act: an object is lost as soon as its ping period has passed without a message, and one
// message brings it back.
bool WriteQuickSupervision(const QString& registryFile);

// Writes an object table of `count` objects (numbers 1 on, a third of them without GPRS
// pings, all last heard from `ip`) into `path`; false when it cannot.
bool FillObjectTable(const QString& path, int count, const QString& ip = QStringLiteral("10.0.0.1"));

// What a process holds, read from /proc: its open sockets, its resident memory in KiB, and
// the most it has held so far.
int OpenSockets(qint64 pid);
long ResidentKiB(qint64 pid);
long PeakResidentKiB(qint64 pid);

class TEngineFixture {
public:
    TEngineFixture();

    // Writes registry values before the engine starts.
    void Preset(const QString& key, const std::function<void(platform::TRegistry&)>& write);
    // Device listeners on `port` (TCP and UDP), started by the engine start.
    void PresetListeners(quint16 port);
    // Forwarding to a TCP station on 127.0.0.1:`port`, switched on.
    void PresetForwardingTcp(quint16 port);

    // A new engine module on the same data folder and settings.
    engine::TMainDataModule& Create();
    engine::TMainDataModule& Engine() { return *m_engine; }
    void Destroy() { m_engine.reset(); }

    // The manual clocks: advance both by `ms`.
    void Advance(std::int64_t ms);
    QDateTime Now() const { return m_now; }

    QTemporaryDir Dir;
    engine::TEngineOptions Options;
    TRecordedLines Lines;
    QList<QHostAddress> LocalAddresses{QHostAddress(QHostAddress::LocalHost)};
    bool ManualClock = false;

private:
    std::unique_ptr<engine::TMainDataModule> m_engine;
    QDateTime m_now = QDateTime(QDate(2026, 12, 13), QTime(12, 0));
    std::int64_t m_mono = 1000;
};

} // namespace tarvo::testsupport
