/*
 * Test support for the engine's tests. TRecordedLines turns each engine output call into a short
 * text appended to Lines, which Memo and MemoCodes later filter. TEngineFixture builds an
 * engine::TMainDataModule over a temporary folder, using settings written beforehand through
 * Preset. When ManualClock is set before Create, the engine's clocks move only through Advance.
 * The free functions drive a receiver from outside: UDP event reports and acknowledgements, free
 * loopback ports, settings files for a separate service process, an SQLite object table, and
 * socket and memory counts read from /proc.
 */
#include "tests/support/EngineFixture.h"

#include "platform/Registry.h"
#include "tests/support/DeviceEncoder.h"
#include "tests/support/FileTestUtil.h"

#include <QDir>
#include <QFile>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTest>
#include <QUdpSocket>

#include <string_view>

#include <unistd.h>

namespace tarvo::testsupport {

void TRecordedLines::BroadcastLine(const QString& text)
{
    Lines << text;
}

void TRecordedLines::SendObject(const codec::TMyObject& object)
{
    Lines << QStringLiteral("AddObject:") + QString::fromStdString(object.ObjectID);
}

void TRecordedLines::SendObjectList()
{
    Lines << QStringLiteral("ObjectList");
}

void TRecordedLines::SendZRcv(const std::string& objectId, const codec::TByteArray& bytes)
{
    // Bytes become uppercase hex with no separators; for example, object "12" with bytes 0x0A,
    // 0xFF is recorded as "ZRcv:12:0AFF".
    Lines << QStringLiteral("ZRcv:%1:%2")
                 .arg(QString::fromStdString(objectId),
                      QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<qsizetype>(bytes.size()))
                                              .toHex()
                                              .toUpper()));
}

void TRecordedLines::BroadcastSummary()
{
    Lines << QStringLiteral("Summary");
}

void TRecordedLines::BroadcastAllSettings()
{
    Lines << QStringLiteral("AllSettings");
}

void TRecordedLines::SendSounds()
{
    Lines << QStringLiteral("Sounds");
}

void TRecordedLines::SendDebugMsg(const QString& text)
{
    Lines << QStringLiteral("DebugMsg:") + text;
}

QStringList TRecordedLines::Memo() const
{
    // QStringList::filter keeps every line that contains this text anywhere, not only lines that
    // start with it.
    return Lines.filter(QStringLiteral("EventsMmo.Lines.Add="));
}

QStringList TRecordedLines::MemoCodes(qsizetype first) const
{
    QStringList codes;
    for (const QString& line : Memo().mid(first)) {
        const qsizetype at = line.indexOf(QLatin1String("Clasificator: "));
        if (at >= 0)
            codes << line.mid(at + 14, 1) + line.mid(line.indexOf(QLatin1String("Event code: ")) + 12, 3);
    }
    return codes;
}

bool ReportEventOverUdp(QUdpSocket& device, quint16 devicePort, std::uint16_t account, std::string_view password)
{
    const auto frame = P3EventFrame(account, 1, 0x130, 1, password);
    device.writeDatagram(reinterpret_cast<const char*>(frame.data()), static_cast<qint64>(frame.size()),
                         QHostAddress::LocalHost, devicePort);
    // Waits up to 5 s, then looks only at the first datagram that came; an answer counts as an
    // acknowledgement when it is 6 bytes long.
    if (!QTest::qWaitFor([&] { return device.hasPendingDatagrams(); }, 5000))
        return false;
    return device.receiveDatagram().data().size() == 6;
}

bool AcknowledgedOverUdp(QUdpSocket& device, quint16 devicePort, const TByteArray& frame)
{
    device.writeDatagram(reinterpret_cast<const char*>(frame.data()), static_cast<qint64>(frame.size()),
                         QHostAddress::LocalHost, devicePort);
    return QTest::qWaitFor(
        [&] {
            // Each poll drains every pending datagram, so non-acknowledgement datagrams are
            // dropped. The wait ends at the first 6-byte datagram or after 5 s.
            while (device.hasPendingDatagrams()) {
                if (device.receiveDatagram().data().size() == 6)
                    return true;
            }
            return false;
        },
        5000);
}

quint16 FreePort()
{
    // Below the kernel's range of ephemeral ports (32768 and up by default): a port from
    // that range, free when asked, can become the local end of any outgoing connection of
    // another test before the process that is to listen on it has started.
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = static_cast<quint16>(QRandomGenerator::global()->bounded(20000, 32768));
        // The TCP server stays bound while the UDP bind is tried, so the port must be free on both
        // protocols at once. Both sockets close at the end of the iteration, so the port is
        // returned unbound.
        QTcpServer tcp;
        if (!tcp.listen(QHostAddress::LocalHost, port))
            continue;
        QUdpSocket udp;
        if (udp.bind(QHostAddress::LocalHost, port, QAbstractSocket::DontShareAddress))
            return port;
    }
    // 0 means none of the 200 random tries was free on both protocols.
    return 0;
}

TEngineFixture::TEngineFixture()
{
    Options.DataDir = Dir.path();
    // Both roots name the same registry.ini in the temporary folder, and Preset writes through
    // GroupsFile.
    Options.Roots = {Dir.filePath("registry.ini"), Dir.filePath("registry.ini")};
    // The lambda reads the member at each call, so a test can change LocalAddresses after Create
    // and the engine sees the new list.
    Options.LocalAddresses = [this] { return LocalAddresses; };
    Options.ForwardingTimings.ComPauseMs = 5;
    Options.ForwardingTimings.TcpReconnectDelayMs = 100;
}

void TEngineFixture::Preset(const QString& key, const std::function<void(platform::TRegistry&)>& write)
{
    // The key is created if missing; the values are written between OpenKey and CloseKey.
    platform::TRegistry registry(Options.Roots.GroupsFile);
    registry.OpenKey(key, true);
    write(registry);
    registry.CloseKey();
}

namespace {

const QString kListenersKey = QStringLiteral("\\Software\\Ostrel\\TCPConnection");
const QString kForwardingTcpKey = QStringLiteral("\\Software\\Ostrel\\External TCP");

// The device listeners on TCP and UDP `port`, switched on.
void WriteListeners(platform::TRegistry& r, quint16 port)
{
    r.WriteBool("Started", true);
    r.WriteInteger("Port", port);
    r.WriteBool("StartedUDP", true);
    r.WriteInteger("PortUDP", port);
}

// Forwarding to a TCP station on 127.0.0.1:`port`, switched on, without heartbeats.
void WriteForwardingTcp(platform::TRegistry& r, quint16 port)
{
    r.WriteBool("Started", true);
    r.WriteString("IP", "127.0.0.1");
    r.WriteInteger("Port", port);
    r.WriteInteger("HearbitInterval", 0);
}

} // namespace

void TEngineFixture::PresetListeners(quint16 port)
{
    Preset(kListenersKey, [port](platform::TRegistry& r) { WriteListeners(r, port); });
}

void TEngineFixture::PresetForwardingTcp(quint16 port)
{
    Preset(kForwardingTcpKey, [port](platform::TRegistry& r) { WriteForwardingTcp(r, port); });
    Preset("\\Software\\Ostrel\\Identifiers", [](platform::TRegistry& r) {
        r.WriteString("ReceiverNr", "1");
        r.WriteString("LineNr", "1");
    });
}

engine::TMainDataModule& TEngineFixture::Create()
{
    // The old module is destroyed before the new one is built, so two engines never exist at once
    // on the same data folder and ports. Lines is declared before m_engine, so it outlives the
    // engine that points at it.
    m_engine.reset();
    m_engine = std::make_unique<engine::TMainDataModule>(Options, &Lines);
    if (ManualClock)
        m_engine->SetClock([this] { return m_now; }, [this] { return m_mono; });
    return *m_engine;
}

void TEngineFixture::Advance(std::int64_t ms)
{
    // Both clocks move together: Advance(1500) turns 12:00:00 into 12:00:01.500 and the monotonic
    // count from 1000 into 2500.
    m_now = m_now.addMSecs(ms);
    m_mono += ms;
}

bool WriteServiceSettings(const QString& configDir, quint16 devicePort, quint16 stationPort)
{
    QDir().mkpath(configDir);
    platform::TRegistry registry(configDir + "/machine-registry.ini");
    // One registry object writes both keys in turn; only the result of the final CloseKey is
    // returned.
    registry.OpenKey(kListenersKey, true);
    WriteListeners(registry, devicePort);
    registry.OpenKey(kForwardingTcpKey, true);
    WriteForwardingTcp(registry, stationPort);
    return registry.CloseKey();
}

int EndInsideThePassword(const QString& registryFile)
{
    const QByteArray section = "[Software\\Ostrel\\MessageReceiving]\nPassword=sz:a1b2c3\n";
    QByteArray bytes = FileBytes(registryFile);
    // The section must appear exactly in this form, with only the password line; otherwise the
    // file is left as it was.
    if (!bytes.contains(section))
        return -1;
    bytes.replace(section, "");
    // The section moves to the end of the file with no final newline and the password cut short.
    bytes += "\n[Software\\Ostrel\\MessageReceiving]\nPassword=sz:a1b2";
    QFile file(registryFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return -1;
    return static_cast<int>(bytes.count('\n')) + 1;
}

bool WriteQuickSupervision(const QString& registryFile)
{
    platform::TRegistry registry(registryFile);
    registry.OpenKey(QStringLiteral("\\Software\\Ostrel\\MessageReceiving"), true);
    registry.WriteInteger(QStringLiteral("PingTimeError"), 0);
    registry.WriteInteger(QStringLiteral("GPRSRecoveryCount"), 1);
    return registry.CloseKey();
}

int OpenSockets(qint64 pid)
{
    const QString fds = QStringLiteral("/proc/%1/fd/").arg(pid);
    int count = 0;
    // QDir::System is needed because a socket's fd entry is a link to no existing file, and it
    // would be filtered out otherwise.
    for (const QString& fd : QDir(fds).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        // readlink writes no terminating zero; the zeroed buffer and the size minus one keep one.
        if (::readlink(QFile::encodeName(fds + fd).constData(), target, sizeof target - 1) > 0)
            count += std::string_view(target).starts_with("socket:");
    }
    return count;
}

namespace {

// A "Name:   1234 kB" value of /proc/PID/status, in KiB.
long StatusKiB(qint64 pid, const QByteArray& name)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // For "VmRSS:    1234 kB", the text after the name is trimmed to "1234 kB", and the first
        // word gives 1234. An unreadable file (process gone) or a missing name gives 0.
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').front().toLong();
    }
    return 0;
}

} // namespace

bool FillObjectTable(const QString& path, int count, const QString& ip)
{
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
        db.setDatabaseName(path);
        QSqlQuery q(db);
        // All rows go into one transaction; a failed step leaves ok false, which ends the loop and
        // skips the commit.
        ok = db.open() &&
             q.exec(QStringLiteral("CREATE TABLE DB (ObjectID TEXT, IP TEXT, PhoneNumber TEXT, GPRSPingInterval FLOAT, "
                                   "GSMPingInterval FLOAT, DeviceType SMALLINT, DeviceVer CHAR(100), "
                                   "DeviceIMEI CHAR(50))")) &&
             db.transaction() && q.prepare(QStringLiteral("INSERT INTO DB VALUES (?, ?, '', ?, 0, 3, '', '')"));
        for (int i = 0; ok && i < count; ++i) {
            q.addBindValue(QString::number(i + 1));
            q.addBindValue(ip);
            // With count 10, objects 1, 4, 7 and 10 get -1.
            q.addBindValue(i % 3 == 0 ? -1 : 180); // some objects send no GPRS pings
            ok = q.exec();
        }
        ok = ok && db.commit();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
    return ok;
}

long ResidentKiB(qint64 pid)
{
    return StatusKiB(pid, "VmRSS:");
}

long PeakResidentKiB(qint64 pid)
{
    return StatusKiB(pid, "VmHWM:");
}

} // namespace tarvo::testsupport
