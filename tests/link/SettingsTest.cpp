/*
 * Checks TSettingsStore, which loads the engine's setting groups from a registry file (TRegistry
 * on roots.GroupsFile) into a TSettings and saves them back; its static overloads read and write
 * the same groups in a TIniFile for export and import. Side effects reach an ISettingsHost, here
 * TRecordingHost, which counts connects, opens and sound resets and collects broadcast lines and
 * refusals. Each test seeds the file with Preset or raw bytes, loads in the engine-start order of
 * LoadAll, then checks the values in use, the refusals, the log captured by TLogCapture, and what
 * SaveAtEngineStop leaves in the file, damaged files included. The last tests cover options
 * password hashes, serial port names, sound file names and the version text.
 */
#include "link/Settings.h"

#include "link/OptionsPassword.h"

#include "tests/support/FileTestUtil.h"
#include "tests/support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

namespace tarvo::link {
namespace {

using platform::TIniFile;
using platform::TRegistry;
using testsupport::FileBytes;
using testsupport::WriteBytes;

// The engine's side effects, recorded.
struct TRecordingHost : ISettingsHost {
    // Result that ConnectExternalTCP reports; set it to false to make the forwarding peer fail at
    // load.
    bool ConnectSucceeds = true;
    // Result that OpenExternalCOM reports for the serial forwarding port.
    bool OpenSucceeds = true;
    // Call counts, which show whether a started forwarding group was connected or opened at load.
    int Connects = 0;
    int Opens = 0;
    // Calls of ResetSoundState; each sound load makes one.
    int SoundResets = 0;
    // Lines the store broadcast to the windows, such as the "Msg=" line sent when forwarding
    // cannot start.
    QStringList Lines;
    // Texts of refused stored values, one per ReportRefusal call.
    QStringList Refusals;

    // The comma operator counts the call first, then returns the chosen result.
    bool ConnectExternalTCP(const TExternalTCPSettings&) override { return ++Connects, ConnectSucceeds; }
    bool OpenExternalCOM(const TExternalCOMSettings&) override { return ++Opens, OpenSucceeds; }
    void BroadcastLine(const QString& text) override { Lines << text; }
    void ResetSoundState() override { ++SoundResets; }
    void ReportRefusal(const QString& text) override { Refusals << text; }
};

class SettingsTest : public ::testing::Test {
protected:
    // Both files live in the temporary folder, so each test starts with no stored settings; only
    // GroupsFile is seeded, by Preset.
    SettingsTest() : roots{dir.filePath("registry.ini"), dir.filePath("modem.ini")} {}

    // A store bound to the given engine and to the fixture's host, window settings and placement,
    // which the window load fills and the saves read.
    TSettingsStore Store(TSettings& engine) { return TSettingsStore(roots, &engine, &host, &window, &placement); }

    // Writes registry values the way an earlier installation left them.
    template <class F>
    void Preset(const QString& key, F write)
    {
        // OpenKey with true creates a missing key. The assertion on CloseKey shows it can fail,
        // with the reason in LastError.
        TRegistry r(roots.GroupsFile);
        ASSERT_TRUE(r.OpenKey(key, true));
        write(r);
        ASSERT_TRUE(r.CloseKey()) << r.LastError().toStdString();
    }

    // Loads every group through a store that is discarded afterwards. Tests that call
    // SaveAtEngineStop later use the static overload with their own store, because what the stop
    // writes depends on what that store saw at load.
    void LoadAll(TSettings& engine)
    {
        TSettingsStore store = Store(engine);
        LoadAll(store, engine);
    }

    // What the engine start loads, through `store`.
    static void LoadAll(TSettingsStore& store, TSettings& engine)
    {
        // The engine start's order. The State checking group comes after MessageReceiving, and
        // RegistryLoadRules shows it supplies GPRSLastSignal and GSMRecoveryCount over what
        // MessageReceiving gave.
        store.LoadMessageReceivingSettings();
        store.LoadIdentifierSettings();
        store.LoadExternalCOMSettings();
        store.LoadExternalTCPSettings();
        store.LoadStateCheckingSettings();
        store.LoadGeneralSettings();
        store.LoadSoundSettings();
        // The listener and modem loads each take the part of the engine they fill.
        store.LoadTCP(engine.TCPInfo);
        store.LoadUDP(engine.UDPInfo);
        store.LoadModemSettings(engine.Modem);
    }

    // Removed with the fixture, together with both files and any damaged copies.
    QTemporaryDir dir;
    TSettingsRoots roots;
    TRecordingHost host;
    // Owned by the fixture so a test can clear them between a save and a load.
    TWindowGeneralSettings window;
    TWindowPlacement placement;
};

// Loads every group from a store with no file. Each value in use must be the default, nothing may
// be started, and no file may appear.
TEST_F(SettingsTest, AFreshStoreGivesTheDefaults)
{
    TSettings engine;
    // A value unlike the default, to show that loading from an empty store replaces it instead of
    // keeping it.
    engine.MessageReceiving.Password = "abcdef"; // loads start from the defaults
    LoadAll(engine);
    const TMessageReceivingSettings& mr = engine.MessageReceiving;
    EXPECT_EQ(mr.GPRSLastSignal, 120);
    EXPECT_EQ(mr.GSMLastSignal, 300);
    EXPECT_EQ(mr.GPRSRecoveryCount, 2);
    EXPECT_EQ(mr.GSMRecoveryCount, 2);
    EXPECT_EQ(mr.PingTimeMultiplier, 1);
    EXPECT_EQ(mr.GSMPingTimeMultiplier, 1);
    EXPECT_EQ(mr.PingTimeError, 20);
    EXPECT_EQ(mr.GSMPingTimeError, 20);
    EXPECT_EQ(mr.Password, "907518");
    EXPECT_EQ(mr.EventCode(TInternalEvent::ConfigMode), "E62799000");
    EXPECT_EQ(mr.EventCode(TInternalEvent::GSMdeviceMode), "R75599000");
    // 4095 is twelve 1 bits: every internal event enabled. Below, 1023 has ten bits and leaves the
    // last two off.
    EXPECT_EQ(mr.EventGenerationSwitches(), 4095);
    // 10 MiB.
    EXPECT_EQ(mr.BadMessagesMaxSize, 10 * 1024 * 1024);
    EXPECT_EQ(engine.Identifiers, TIdentifierSettings{});
    EXPECT_FALSE(engine.ExternalTCP.Started);
    EXPECT_FALSE(engine.ExternalCOM.Started);
    EXPECT_EQ(engine.Sounds, TSoundSettings{});
    EXPECT_EQ(engine.Sounds.COMRepeatSoundInterval, 3);
    EXPECT_EQ(engine.Sounds.TCPRepeatSoundInterval, 5);
    EXPECT_EQ(engine.Sounds.COMSoundFileName, "COMSOUND.wav");
    EXPECT_FALSE(engine.TCPInfo.Started);
    EXPECT_EQ(engine.TCPInfo.Port, 8766);
    EXPECT_FALSE(engine.UDPInfo.Started);
    EXPECT_EQ(engine.UDPInfo.Port, 8766);
    EXPECT_TRUE(engine.General.OptPassword.isEmpty());
    EXPECT_EQ(engine.General.ModemType, 0);
    // With nothing stored as started, the load neither connects the forwarding peer nor opens the
    // forwarding port.
    EXPECT_EQ(host.Connects + host.Opens, 0);
    // The sound load resets the sound state once, even with nothing stored.
    EXPECT_EQ(host.SoundResets, 1);
    // Only a save creates GroupsFile; a load leaves a missing file missing.
    EXPECT_FALSE(QFile::exists(roots.GroupsFile)) << "loading creates nothing";
}

// A TSettings in which every group differs from the defaults, so a round trip that lost or
// defaulted any value would show it.
TSettings ChangedSettings()
{
    TSettings s;
    auto& mr = s.MessageReceiving;
    mr.GPRSRecoveryCount = 3;
    mr.GSMRecoveryCount = 4;
    mr.PingTimeMultiplier = 2;
    mr.PingTimeError = 30;
    mr.GSMPingTimeMultiplier = 3;
    mr.GSMPingTimeError = 40;
    mr.Password = "a1b2c3";
    mr.CloseConnections = true;
    mr.EventCode(TInternalEvent::GSMmodemOffline) = "E35199001";
    mr.Enabled(TInternalEvent::ConnectionTrouble) = false;
    mr.Enabled(TInternalEvent::GPRSdeviceLost) = false;
    mr.RemoveAllObjectsOnStart = true;
    mr.BadMessagesMaxSize = 1024 * 1024;
    s.Identifiers = {"01", "2", "9999", "E", "a", "b", "c", "d", "e", "f"};
    // Forwarding settings in member order. It is started, so
    // EveryGroupRoundTripsThroughTheRegistry expects one connect at load.
    s.ExternalTCP = {"monitor.local", 7001, 30000, false, true, true};
    s.ExternalCOM.Port = {"/dev/ttyUSB1", 13, 2, 2, 2, 0};
    s.ExternalCOM.HeartbeatIntervalMs = 15000;
    // Started, so a registry load opens the forwarding port once.
    s.ExternalCOM.Started = true;
    // A salted hash is compared as stored text, so the round trip must bring back the same hash,
    // not merely one that verifies.
    s.General = {HashOptionsPassword("secret", 1000), 1};
    s.Sounds = {false, "alarm one.wav", false, 7, true, "tcp.wav", false, 9};
    s.TCPInfo.Port = 9000;
    s.TCPInfo.Started = true;
    s.UDPInfo.Port = 9001;
    // Serial fields are ordinals into the name tables; 13 is 115200 baud, as
    // SerialSettings.NamesAndDevicePaths checks.
    s.Modem.Port = {"COM3", 13, 0, 0, 3, 2};
    s.Modem.WavecomStarted = true;
    s.Modem.Ping = true;
    s.Modem.PingTimeout = 60000;
    return s;
}

// Saves every group of ChangedSettings with one store, then loads them into a fresh TSettings
// through another. Each group must come back unchanged, the forwarding peer connected once and the
// port opened once.
TEST_F(SettingsTest, EveryGroupRoundTripsThroughTheRegistry)
{
    // Not const, because the listeners' started flags are changed just before SaveTCP and SaveUDP.
    TSettings saved = ChangedSettings();
    window = {750, true, true, false};
    placement = {40, 0, 800, 600, 0};
    {
        TSettingsStore store = Store(saved);
        store.SaveMessageReceivingSettings();
        store.SaveIdentifierSettings();
        store.SaveExternalCOMSettings();
        store.SaveExternalTCPSettings();
        store.SaveGeneralSettings();
        store.SaveSoundSettings();
        store.SaveWindowSettings();
        // TCP started and UDP stopped, to show that each listener's started flag is stored on its
        // own.
        saved.TCPInfo.Started = true;
        saved.UDPInfo.Started = false;
        store.SaveTCP(saved.TCPInfo);
        store.SaveUDP(saved.UDPInfo);
        store.SaveModemSettings(saved.Modem);
    }
    // Cleared so that only the load can bring the window values back.
    window = {};
    placement = {};
    TSettings loaded;
    LoadAll(loaded);
    // A screen large enough that the saved placement is left where it is.
    Store(loaded).LoadWindowSettings(1920, 1080);

    // Compared group by group with each group's own equality.
    EXPECT_EQ(loaded.MessageReceiving, saved.MessageReceiving);
    EXPECT_EQ(loaded.Identifiers, saved.Identifiers);
    EXPECT_EQ(loaded.ExternalCOM, saved.ExternalCOM);
    EXPECT_EQ(loaded.ExternalTCP, saved.ExternalTCP);
    EXPECT_EQ(loaded.General, saved.General);
    EXPECT_EQ(loaded.Sounds, saved.Sounds);
    EXPECT_EQ(loaded.TCPInfo.Port, 9000);
    EXPECT_TRUE(loaded.TCPInfo.Started);
    EXPECT_EQ(loaded.UDPInfo.Port, 9001);
    EXPECT_FALSE(loaded.UDPInfo.Started);
    EXPECT_EQ(loaded.Modem, saved.Modem);
    EXPECT_EQ(window, (TWindowGeneralSettings{750, true, true, false}));
    EXPECT_EQ(placement, (TWindowPlacement{40, 0, 800, 600, 0}));
    EXPECT_EQ(host.Connects, 1) << "a started forwarding peer is connected at load";
    EXPECT_EQ(host.Opens, 1) << "a started forwarding port is opened at load";
    // A successful connect broadcasts nothing.
    EXPECT_TRUE(host.Lines.isEmpty());
    // The join prints every refusal if any appear.
    EXPECT_TRUE(host.Refusals.isEmpty()) << host.Refusals.join('\n').toStdString();
}

// The same groups through the static TIniFile overloads, the export and import path. The expected
// results differ from the registry round trip only in the two values the export leaves out.
TEST_F(SettingsTest, EveryGroupRoundTripsThroughAnIniFile)
{
    const TSettings saved = ChangedSettings();
    const TWindowGeneralSettings savedWindow{750, true, false, true};
    const QString path = dir.filePath("export.ini");
    {
        TIniFile file(path);
        TSettingsStore::SaveMessageReceivingSettings(file, saved.MessageReceiving);
        TSettingsStore::SaveIdentifierSettings(file, saved.Identifiers);
        TSettingsStore::SaveExternalCOMSettings(file, saved.ExternalCOM);
        TSettingsStore::SaveExternalTCPSettings(file, saved.ExternalTCP);
        TSettingsStore::SaveGeneralSettings(file, saved.General, &savedWindow);
        TSettingsStore::SaveSoundSettings(file, saved.Sounds);
        saved.TCPInfo.SaveTCP(file);
        saved.UDPInfo.SaveUDP(file);
        TSettingsStore::SaveModemSettings(file, saved.Modem);
        // UpdateFile writes the file to disk and reports failure, with the reason in ErrorString.
        ASSERT_TRUE(file.UpdateFile()) << file.ErrorString().toStdString();
    }
    const TIniFile file(path);
    TSettings copy;
    TWindowGeneralSettings copyWindow;
    // Loads that can refuse a value take the host to report it; the identifier, TCP and general
    // loads take none.
    TSettingsStore::LoadMessageReceivingSettings(file, copy.MessageReceiving, &host);
    TSettingsStore::LoadIdentifierSettings(file, copy.Identifiers);
    TSettingsStore::LoadExternalCOMSettings(file, copy.ExternalCOM, &host);
    TSettingsStore::LoadExternalTCPSettings(file, copy.ExternalTCP);
    TSettingsStore::LoadGeneralSettings(file, copy.General, &copyWindow);
    TSettingsStore::LoadSoundSettings(file, copy.Sounds, &host);
    copy.TCPInfo.LoadTCP(file);
    copy.UDPInfo.LoadUDP(file);
    TSettingsStore::LoadModemSettings(file, copy.Modem, &host);

    TMessageReceivingSettings expectedReceiving = saved.MessageReceiving;
    // BadMessagesMaxSize is not exported, so the copy keeps the default.
    expectedReceiving.BadMessagesMaxSize = kDefaultBadMessagesMaxSize; // registry only
    EXPECT_EQ(copy.MessageReceiving, expectedReceiving);
    // The "none" default comes back, so the file holds no such value at all.
    EXPECT_EQ(file.ReadString("MessageReceiving", "BadMessagesMaxSize", "none"), "none") << "not in the export";
    TIdentifierSettings expectedIds = saved.Identifiers;
    // The Classificator is not exported either, so the copy's stays empty.
    expectedIds.Classificator.clear(); // registry only
    EXPECT_EQ(copy.Identifiers, expectedIds);
    EXPECT_EQ(copy.ExternalCOM, saved.ExternalCOM);
    EXPECT_EQ(copy.ExternalTCP, saved.ExternalTCP);
    EXPECT_EQ(copy.General, saved.General);
    EXPECT_EQ(copyWindow, savedWindow);
    EXPECT_EQ(copy.Sounds, saved.Sounds);
    EXPECT_EQ(copy.TCPInfo.Port, 9000);
    EXPECT_TRUE(copy.TCPInfo.Started);
    EXPECT_EQ(copy.UDPInfo.Port, 9001);
    EXPECT_EQ(copy.Modem, saved.Modem);
    EXPECT_TRUE(host.Refusals.isEmpty()) << host.Refusals.join('\n').toStdString();
}

// A file as an installation on Windows writes it: CR LF, names in other cases, a path as
// sound file, sections this receiver does not know.
TEST_F(SettingsTest, ImportsAWindowsExport)
{
    // Every line ends in CR LF. The names use other cases and spellings ("gprsrecoverycount",
    // "Baud rate"), the sound file is a full path, and [Printer] is a section no load reads.
    const QByteArray fixture =
        "[MessageReceiving]\r\n"
        "GPRSLastSignal=600\r\n"
        "gprsrecoverycount=5\r\n"
        "PingTimeMultiplier=0\r\n"
        "Password=123456\r\n"
        "CloseConnections=1\r\n"
        "GSMmodemOfflineEvent=E35199002\r\n"
        "EventGenerationSwitches=1023\r\n"
        "[Objects]\r\n"
        "RemoveAllObjectsOnStart=1\r\n"
        "[CODESANDIDENTIFIERS]\r\n"
        "ReceiverNr=07\r\n"
        "LineNr=3\r\n"
        "[ExternalCOM]\r\n"
        "Started=1\r\n"
        "Port=COM2\r\n"
        "Baud rate=19200\r\n"
        "Parity=even\r\n"
        "Stop bits=1.5\r\n"
        "Data bits=7\r\n"
        "Flow control=none\r\n"
        "[Sounds]\r\n"
        "COMSoundFileName=C:\\Program Files\\Tarvo\\Sounds\\COMSOUND.wav\r\n"
        "[Printer]\r\n"
        "Queue=lp0\r\n";
    const QString path = dir.filePath("windows.ini");
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(fixture);
    out.close();

    const TIniFile file(path);
    TSettings copy;
    // Set to a non-default to show that GPRSLastSignal is never taken from a file, even though
    // this one holds 600.
    copy.MessageReceiving.GPRSLastSignal = 150;
    TSettingsStore::LoadMessageReceivingSettings(file, copy.MessageReceiving, &host);
    TSettingsStore::LoadIdentifierSettings(file, copy.Identifiers);
    TSettingsStore::LoadExternalCOMSettings(file, copy.ExternalCOM, &host);
    TSettingsStore::LoadSoundSettings(file, copy.Sounds, &host);

    const auto& mr = copy.MessageReceiving;
    EXPECT_EQ(mr.GPRSLastSignal, 150) << "never read from a file";
    EXPECT_EQ(mr.GPRSRecoveryCount, 5);
    // The registry load turns a stored 0 into 1 (see RegistryLoadRules), but the import keeps it
    // as written.
    EXPECT_EQ(mr.PingTimeMultiplier, 0) << "no correction on import";
    EXPECT_EQ(mr.Password, "123456");
    EXPECT_TRUE(mr.CloseConnections);
    // EventCodes is indexed by the event's ordinal; the file names it GSMmodemOfflineEvent.
    EXPECT_EQ(mr.EventCodes[static_cast<std::size_t>(TInternalEvent::GSMmodemOffline)], "E35199002");
    // Read from the [Objects] section.
    EXPECT_TRUE(mr.RemoveAllObjectsOnStart);
    // From [CODESANDIDENTIFIERS]; identifiers are texts, so the leading zero stays.
    EXPECT_EQ(copy.Identifiers.ReceiverNr, "07");
    // Names become ordinals in the serial name tables, for example even parity becomes 2 and stop
    // bits 1.5 becomes 1, as OrdinalOfName checks further down.
    EXPECT_EQ(copy.ExternalCOM.Port, (TSerialSettings{"COM2", 9, 2, 1, 2, 2}));
    EXPECT_TRUE(copy.ExternalCOM.Started);
    // The file has no "Hearbit interval" line, so the copy keeps the interval it had.
    EXPECT_EQ(copy.ExternalCOM.HeartbeatIntervalMs, 1000) << "no \"Hearbit interval\": unchanged";
    // A full path keeps only its file name, as SoundFileNameOf does with either separator.
    EXPECT_EQ(copy.Sounds.COMSoundFileName, "COMSOUND.wav");
    // 1023: every event but the last two.
    for (std::size_t i = 0; i < kInternalEventCount; ++i)
        EXPECT_EQ(mr.EventEnabled[i], i < 10) << kInternalEvents[i].ValueName;
    // Nothing in the file is refused, and the unread [Printer] section adds nothing.
    EXPECT_TRUE(host.Refusals.isEmpty());
}

// Rules that apply only to registry loads: where a value is read from, how 0 and other numbers are
// treated, and how missing values leave fields alone.
TEST_F(SettingsTest, RegistryLoadRules)
{
    Preset("\\Software\\Ostrel\\MessageReceiving", [](TRegistry& r) {
        // GPRSLastSignal is not read from MessageReceiving, so it stays at 120 until State
        // checking supplies it.
        r.WriteInteger("GPRSLastSignal", 600);
        r.WriteInteger("PingTimeMultiplier", 0);
        r.WriteInteger("GSMPingTimeMultiplier", 0);
        // A stored 2 does not count as on; only 1 does.
        r.WriteInteger("CloseConnections", 2); // only 1 is on
        // 1023 leaves the last two events, ConnectionTrouble and ConnectionRestore, switched off.
        r.WriteInteger("EventGenerationSwitches", 1023);
    });
    TSettings engine;
    TSettingsStore store = Store(engine);
    store.LoadMessageReceivingSettings();
    store.LoadStateCheckingSettings();
    EXPECT_EQ(engine.MessageReceiving.GPRSLastSignal, 120);
    EXPECT_EQ(engine.MessageReceiving.PingTimeMultiplier, 1);
    EXPECT_EQ(engine.MessageReceiving.GSMPingTimeMultiplier, 1);
    EXPECT_FALSE(engine.MessageReceiving.CloseConnections);
    EXPECT_FALSE(engine.MessageReceiving.Enabled(TInternalEvent::ConnectionTrouble));
    EXPECT_FALSE(engine.MessageReceiving.Enabled(TInternalEvent::ConnectionRestore));
    EXPECT_TRUE(engine.MessageReceiving.Enabled(TInternalEvent::GSMmodemOnline));

    Preset("\\Software\\Ostrel\\State checking", [](TRegistry& r) {
        r.WriteInteger("GPRS Checking interval", 600);
        r.WriteInteger("GSM recovery count", 7);
    });
    // Loading both groups again: this time State checking has values, and they win.
    store.LoadMessageReceivingSettings();
    store.LoadStateCheckingSettings();
    EXPECT_EQ(engine.MessageReceiving.GPRSLastSignal, 600);
    // State checking holds no GSM interval, so GSMLastSignal keeps its default.
    EXPECT_EQ(engine.MessageReceiving.GSMLastSignal, 300);
    EXPECT_EQ(engine.MessageReceiving.GSMRecoveryCount, 7);

    // Identifiers: missing values leave their fields as they are.
    engine.Identifiers.LineNr = "5";
    Preset("\\Software\\Ostrel\\Identifiers", [](TRegistry& r) { r.WriteString("ReceiverNr", "12"); });
    store.LoadIdentifierSettings();
    EXPECT_EQ(engine.Identifiers.ReceiverNr, "12");
    // LineNr has no stored value, so it keeps the "5" set before the load.
    EXPECT_EQ(engine.Identifiers.LineNr, "5");
}

// Opens a new TRegistry on the file, so it reads what is on disk rather than any store's view.
// Gives nullopt when the key cannot be opened, otherwise whatever ReadString returns.
std::optional<QString> StoredText(const QString& file, const char* key, const char* name)
{
    TRegistry r(file);
    return r.OpenKey(QString("\\Software\\Ostrel\\") + key, false) ? r.ReadString(name) : std::nullopt;
}

// The numeric counterpart. The password table uses it to spot a number stored where the password
// belongs.
std::optional<qint32> StoredNumber(const QString& file, const char* key, const char* name)
{
    TRegistry r(file);
    return r.OpenKey(QString("\\Software\\Ostrel\\") + key, false) ? r.ReadInteger(name) : std::nullopt;
}

// An earlier run's settings, then damaged: "[" of MessageReceiving's header turned into
// "{", and the forwarding peer's "IP" line no longer UTF-8. The stop must not write the
// defaults the engine fell back to over them; the operator's own changes are saved.
TEST_F(SettingsTest, GroupsDamageMayHaveTakenAreNotSavedAtStopUnlessChanged)
{
    // ChangedSettings saved the way a stop would, so that every group is on disk.
    const TSettings stored = ChangedSettings();
    {
        TSettings engine = stored;
        Store(engine).SaveAtEngineStop();
    }
    // Two kinds of damage: the MessageReceiving header's "[" becomes "{", so that section no
    // longer parses, and a 0xFF byte makes the IP line invalid UTF-8.
    QByteArray damaged = FileBytes(roots.GroupsFile);
    ASSERT_TRUE(damaged.contains("[Software\\Ostrel\\MessageReceiving]"));
    damaged.replace("[Software\\Ostrel\\MessageReceiving]", "{Software\\Ostrel\\MessageReceiving]");
    ASSERT_TRUE(damaged.contains("IP=sz:monitor.local"));
    damaged.replace("IP=sz:monitor.local", "IP=sz:monitor\xFF.local");
    WriteBytes(roots.GroupsFile, damaged);

    // Collects log messages under the given category prefix for the rest of the test.
    const testsupport::TLogCapture log("tarvo.");
    TSettings engine;
    TSettingsStore store = Store(engine);
    LoadAll(store, engine);
    // The damaged group gives no password at all, instead of the factory default.
    EXPECT_EQ(engine.MessageReceiving.Password, "") << "no factory password in place of the stored one";
    EXPECT_EQ(engine.ExternalTCP.Host, "") << "the damaged line is not read";
    store.SaveAtEngineStop();
    // The stop names both damaged groups and saves neither of them.
    EXPECT_TRUE(log.Messages().contains(QString("not saved at stop, as %1 was damaged or could not be read when they "
                                                "were loaded: MessageReceiving, External TCP")
                                            .arg(roots.GroupsFile)))
        << log.Messages().join('\n').toStdString();

    const QString& file = roots.GroupsFile;
    // The stored Password reads back empty, which the password table below treats as a password
    // lost to damage. The factory default is not written.
    EXPECT_EQ(StoredText(file, "MessageReceiving", "Password"), "") << "no default written, but the loss";
    // After the stop the file holds no IP value, and no default host is written in its place.
    EXPECT_EQ(StoredText(file, "External TCP", "IP"), std::nullopt) << "no default written";
    // Undamaged values, whether in a damaged group or another one, keep what the first save wrote.
    EXPECT_EQ(StoredNumber(file, "External TCP", "Port"), stored.ExternalTCP.Port);
    EXPECT_EQ(StoredText(file, "Identifiers", "ReceiverNr"), stored.Identifiers.ReceiverNr);
    EXPECT_EQ(StoredNumber(file, "Sounds", "COMRepeatSoundInterval"), stored.Sounds.COMRepeatSoundInterval);
    // The damaged file is copied aside once, byte for byte, under a name starting with the file's
    // own name and ".damaged-".
    const QStringList copies = QDir(dir.path()).entryList({"registry.ini.damaged-*"});
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(FileBytes(dir.filePath(copies[0])), damaged);

    // What the operator sets while the engine runs is saved, at once and at the stop.
    engine.MessageReceiving.Password = "zz9zz9";
    // Saving a group explicitly while the engine runs writes it at once.
    store.SaveMessageReceivingSettings();
    engine.ExternalTCP.Host = "10.0.0.9";
    store.SaveExternalTCPSettings();
    // Changed after that group's explicit save, and the stop writes it as well.
    engine.MessageReceiving.GPRSRecoveryCount = 9;
    store.SaveAtEngineStop();
    EXPECT_EQ(StoredText(file, "MessageReceiving", "Password"), "zz9zz9");
    EXPECT_EQ(StoredNumber(file, "MessageReceiving", "GPRSRecoveryCount"), 9);
    EXPECT_EQ(StoredText(file, "External TCP", "IP"), "10.0.0.9");
}

// The data password at the engine start: the factory one only where none was ever
// stored; where the stored one cannot be read or is no password, none at all until the
// operator sets one, and what the file holds is not written over meanwhile.
TEST_F(SettingsTest, OnlyAFreshStoreGivesTheFactoryDataPassword)
{
    // The registry file's text form: a "[key]" line for each key, then "name=sz:text" or
    // "name=dword:number" for each value.
    const QByteArray stored = "[Software\\Ostrel\\MessageReceiving]\nGPRSRecoveryCount=dword:5\nPassword=sz:a1b2c3\n"
                              "[Software\\Ostrel\\Sounds]\nCOMRepeatSoundInterval=dword:4\n";
    // Each case is a copy of stored with one piece replaced.
    const auto replaced = [&](const QByteArray& from, const QByteArray& to) {
        return QByteArray(stored).replace(from, to);
    };
    const QString none = "(none)";
    const QString lost = ""; // an empty password stands for one lost to damage
    // The reason given when the password cannot be read at all. %1 becomes the case's own file.
    const char* const unreadable = "the data password could not be read from %1, which is damaged or cannot be read";
    struct TCase {
        const char* what;
        std::optional<QByteArray> file; // none: no file
        QString password;               // in use after the load; empty: none
        const char* why;                // of MissingDataPassword, %1 the file; empty when there is a password
        QString storedAfterStop;        // the Password value after the stop: (none), (a number) or the text
    };
    const TCase cases[] = {
        {"no file", std::nullopt, kDefaultReceiverPassword, "", kDefaultReceiverPassword},
        {"an empty file", QByteArray(), kDefaultReceiverPassword, "", kDefaultReceiverPassword},
        {"no MessageReceiving section", "[Software\\Ostrel\\Sounds]\nCOMRepeatSoundInterval=dword:4\n",
         kDefaultReceiverPassword, "", kDefaultReceiverPassword},
        {"no Password value", replaced("Password=sz:a1b2c3\n", ""), kDefaultReceiverPassword, "",
         kDefaultReceiverPassword},
        {"a stored password", stored, "a1b2c3", "", "a1b2c3"},
        {"a damaged line beside the password", replaced("GPRSRecoveryCount=dword:5", "GPRSRecoveryCount=dword:5x"),
         "a1b2c3", "", "a1b2c3"},
        {"the password line cut short mid-file", replaced("a1b2c3", "a1b2"), "",
         "the data password stored in %1 is not 6 characters long", "a1b2"},
        {"the password line cut short by the end of the file",
         replaced("Password=sz:a1b2c3\n[Software\\Ostrel\\Sounds]\nCOMRepeatSoundInterval=dword:4\n",
                  "Password=sz:a1b2"),
         "", unreadable, lost},
        {"its kind prefix cut short", replaced("Password=sz:a1b2c3", "Password=s"), "", unreadable, lost},
        {"a number", replaced("Password=sz:a1b2c3", "Password=dword:907518"), "", unreadable, "(a number)"},
        {"its section header damaged",
         replaced("[Software\\Ostrel\\MessageReceiving]", "{Software\\Ostrel\\MessageReceiving]"), "", unreadable,
         lost},
        {"a folder in place of the file", std::nullopt, "", unreadable, none},
        {"random bytes", testsupport::RandomBytes(2048), "", unreadable, none},
    };
    // Numbers each case's own file.
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A file of its own: what the process learnt of a damaged file stays with its name.
        const TSettingsRoots own{dir.filePath(QString("password%1.ini").arg(++n)), roots.ModemFile};
        if (c.file) {
            WriteBytes(own.GroupsFile, *c.file);
        } else if (std::string_view(c.what).starts_with("a folder")) {
            ASSERT_TRUE(QDir().mkpath(own.GroupsFile));
        }
        // The bytes before the load, used to check that a file which is no settings file is left
        // untouched.
        const QByteArray before = c.file ? *c.file : QByteArray();
        const testsupport::TLogCapture log("tarvo.settings");
        TSettings engine;
        TSettingsStore store(own, &engine, &host);
        LoadAll(store, engine);
        // Logs the start's summary, including the missing-password line that is counted below.
        store.ReportLoadedGroups();
        EXPECT_EQ(engine.MessageReceiving.Password, c.password);
        const QString why = QString(c.why).arg(own.GroupsFile);
        // MissingDataPassword gives the reason followed by this fixed tail, or an empty text while
        // a password is in use.
        const QString missing = why.isEmpty() ? QString() : why + "; enciphered reports are refused until one is set";
        EXPECT_EQ(store.MissingDataPassword(), missing);
        // The reason appears in the log exactly once, although MissingDataPassword is read more
        // than once.
        EXPECT_EQ(log.Messages().count(missing), missing.isEmpty() ? 0 : 1) << log.Messages().join('\n').toStdString();

        store.SaveAtEngineStop();
        // A number where the password belongs shows as "(a number)". Otherwise it is the stored
        // text, or "(none)" when the key or the value cannot be read.
        const QString after = StoredNumber(own.GroupsFile, "MessageReceiving", "Password")
                                  ? QString("(a number)")
                                  : StoredText(own.GroupsFile, "MessageReceiving", "Password").value_or(none);
        EXPECT_EQ(after, c.storedAfterStop);
        // Random bytes are no settings file, so the stop leaves them exactly as they were.
        if (std::string_view(c.what) == "random bytes") {
            EXPECT_EQ(FileBytes(own.GroupsFile), before) << "not a settings file: never written over";
        }

        // The operator's password is taken, and saved where the file can take it: also in
        // place of a file that is no settings file (it has been copied aside).
        if (!missing.isEmpty()) {
            engine.MessageReceiving.Password = "zz9zz9";
            // Setting a password in the engine clears the missing-password reason at once.
            EXPECT_EQ(store.MissingDataPassword(), QString());
            store.SaveMessageReceivingSettings();
            // Every case except the folder can take the save, the random bytes included, since
            // they were copied aside.
            const bool writable = !std::string_view(c.what).starts_with("a folder");
            EXPECT_EQ(StoredText(own.GroupsFile, "MessageReceiving", "Password"),
                      writable ? std::optional<QString>("zz9zz9") : std::nullopt);
        }
    }
}

// A fresh settings file, missing or empty, gets the defaults written at the stop.
TEST_F(SettingsTest, AFreshFileGetsTheDefaultsWrittenAtStop)
{
    // A missing file and an empty one both count as fresh.
    for (const bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "an empty file" : "no file");
        // Starts each round from no file; the remove simply fails when there is none.
        QFile::remove(roots.GroupsFile);
        if (empty)
            WriteBytes(roots.GroupsFile, {});
        TSettings engine;
        TSettingsStore store = Store(engine);
        LoadAll(store, engine);
        store.SaveAtEngineStop();
        // The defaults are written, the factory data password among them.
        EXPECT_EQ(StoredText(roots.GroupsFile, "MessageReceiving", "Password"), kDefaultReceiverPassword);
        EXPECT_EQ(StoredNumber(roots.GroupsFile, "Sounds", "TCPRepeatSoundInterval"), 5);
        // A fresh file is not damage, so no copy is made.
        EXPECT_EQ(QDir(dir.path()).entryList({"registry.ini.damaged-*"}), QStringList());
    }
}

// Whatever fails a save fails every save of a stop alike: it is said once, and its end
// once a save goes through again; a later failure is a new episode, said again.
TEST_F(SettingsTest, SavesThatFailAreSaidOncePerEpisode)
{
    // Saves that fail are logged once per run of failures, and the first save that works again
    // says so once.
    const testsupport::TLogCapture log("tarvo.settings");
    const auto said = [&](const char* text) { return log.Messages().filter(text).size(); };
    TSettings engine;
    TSettingsStore store = Store(engine);
    // A folder where the file belongs makes every save fail.
    ASSERT_TRUE(QDir().mkpath(roots.GroupsFile)); // a folder where the file belongs
    // Two failing saves produce a single message.
    store.SaveAtEngineStop();
    store.SaveIdentifierSettings();
    EXPECT_EQ(said("cannot save settings"), 1) << log.Messages().join('\n').toStdString();
    EXPECT_EQ(said("settings are saved again"), 0);

    // With the folder gone, the next save works and says so once, naming the file.
    ASSERT_TRUE(QDir(roots.GroupsFile).removeRecursively());
    store.SaveIdentifierSettings();
    store.SaveAtEngineStop();
    // The earlier failure is not reported again.
    EXPECT_EQ(said("cannot save settings"), 1);
    EXPECT_EQ(log.Messages().filter(QString("settings are saved again in %1").arg(roots.GroupsFile)).size(), 1);

    // A new failure after a success starts a new episode and is reported again.
    ASSERT_TRUE(QFile::remove(roots.GroupsFile) && QDir().mkpath(roots.GroupsFile));
    store.SaveAtEngineStop();
    EXPECT_EQ(said("cannot save settings"), 2) << log.Messages().join('\n').toStdString();
}

// The start's one line on what the settings file gave.
TEST_F(SettingsTest, TheStartSaysWhichGroupsFellBackToDefaults)
{
    // Each case prepares its own file. The expected log is exact, with the refused-value line
    // first, then the groups line, then the missing-password line.
    struct TCase {
        const char* what;
        std::function<void(const QString& file)> prepare;
        QString line; // %1: the file; empty: no line
        bool passwordLost = false; // a second line: the engine has no data password
        QString refused = {};      // the line of a refused value before, %1: the file; empty: none
    };
    // Returns a preparer that writes the given bytes as the case's file.
    const auto write = [](const QByteArray& bytes) {
        return [bytes](const QString& file) { WriteBytes(file, bytes); };
    };
    // The groups named are MessageReceiving, Identifiers, External COM port, External TCP,
    // General, Sounds and TCPConnection. An empty key still counts as stored. A header that is not
    // UTF-8 marks every group not yet read as damaged, and the missing password is reported only
    // when MessageReceiving is among them.
    const TCase cases[] = {
        {"no file", [](const QString&) {}, "no stored settings in %1: defaults"},
        {"an empty file", write({}), "no stored settings in %1: defaults"},
        {"some groups stored",
         write("[Software]\n[Software\\Ostrel]\nModemType=dword:1\n[Software\\Ostrel\\Identifiers]\nLineNr=sz:2\n"
               "[Software\\Ostrel\\TCPConnection]\nPort=dword:9000\n"),
         "the settings file %1 holds no MessageReceiving, External COM port, External TCP, Sounds: defaults"},
        {"a refused value beside missing groups: no damage",
         write("[Software]\n[Software\\Ostrel]\n[Software\\Ostrel\\MessageReceiving]\nGPRSRecoveryCount=dword:0\n"),
         "the settings file %1 holds no Identifiers, External COM port, External TCP, Sounds, TCPConnection: defaults",
         false,
         "%1: the stored GPRSRecoveryCount must be 1 to 255, not 0; the value in use was kept and the stored one is not "
         "written over unless changed."},
        {"every group stored",
         write("[Software]\n[Software\\Ostrel]\n[Software\\Ostrel\\MessageReceiving]\n[Software\\Ostrel\\Identifiers]\n"
               "[Software\\Ostrel\\External COM port]\n[Software\\Ostrel\\External TCP]\n[Software\\Ostrel\\Sounds]\n"
               "[Software\\Ostrel\\TCPConnection]\n"),
         QString()},
        {"a header that is not UTF-8",
         write("[Software]\n[Software\\Ostrel]\n[Software\\Ostrel\\Identifiers]\n[Software\\Ostrel\\Sou\xFFnds]\n"
               "COMSoundEnabled=dword:0\n"),
         "the settings file %1 is damaged or cannot be read: defaults for MessageReceiving, External COM port, "
         "External TCP, Sounds, TCPConnection; not saved at stop unless changed: MessageReceiving, External COM "
         "port, External TCP, Sounds, TCPConnection",
         true},
        {"a folder", [](const QString& file) { QDir().mkpath(file); },
         "the settings file %1 is damaged or cannot be read: defaults for MessageReceiving, Identifiers, External "
         "COM port, External TCP, General, Sounds, TCPConnection; not saved at stop unless changed: "
         "MessageReceiving, Identifiers, External COM port, External TCP, General, Sounds, TCPConnection",
         true},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A file of its own: what the process learnt of a damaged file stays with its name.
        const TSettingsRoots own{dir.filePath(QString("groups%1.ini").arg(++n)), roots.ModemFile};
        // prepare writes bytes, makes a folder, or does nothing.
        c.prepare(own.GroupsFile);
        TSettings engine;
        TSettingsStore store(own, &engine, &host);
        const testsupport::TLogCapture log("tarvo.settings");
        LoadAll(store, engine);
        store.ReportLoadedGroups();
        QStringList expected;
        if (!c.refused.isEmpty())
            expected << c.refused.arg(own.GroupsFile);
        if (!c.line.isEmpty())
            expected << c.line.arg(own.GroupsFile);
        if (c.passwordLost)
            expected << QString("the data password could not be read from %1, which is damaged or cannot be read; "
                                "enciphered reports are refused until one is set")
                            .arg(own.GroupsFile);
        // Exact equality, so no other line may be logged under the settings category.
        EXPECT_EQ(log.Messages(), expected);
    }
}

// A stored value that is refused leaves the value in use, as the refusal says, in every
// group alike: also where a missing value gives the default. A refusal is no damage: the
// password missing beside it is the factory one.
TEST_F(SettingsTest, ARefusedStoredValueKeepsTheValueInUse)
{
    // A text stored where a number belongs.
    Preset("\\Software\\Ostrel\\MessageReceiving", [](TRegistry& r) { r.WriteString("PingTimeError", "30"); });
    Preset("\\Software\\Ostrel\\Sounds", [](TRegistry& r) {
        r.WriteInteger("COMRepeatSoundInterval", 0);
        r.WriteString("TCPSoundFileName", "..");
    });
    Preset("\\Software\\Ostrel", [](TRegistry& r) { r.WriteInteger("ModemType", 5); });
    TSettings engine;
    engine.MessageReceiving.PingTimeError = 40;
    // GPRSRecoveryCount has no stored value, so it gets the default 2 instead of keeping 9.
    engine.MessageReceiving.GPRSRecoveryCount = 9; // missing: the default
    engine.Sounds.COMRepeatSoundInterval = 7;
    engine.Sounds.TCPSoundFileName = "tcp.wav";
    engine.General.ModemType = 1;
    TSettingsStore store = Store(engine);
    store.LoadMessageReceivingSettings();
    store.LoadGeneralSettings();
    store.LoadSoundSettings();
    EXPECT_EQ(engine.MessageReceiving.PingTimeError, 40);
    EXPECT_EQ(engine.MessageReceiving.GPRSRecoveryCount, 2);
    EXPECT_EQ(engine.Sounds.COMRepeatSoundInterval, 7);
    EXPECT_EQ(engine.Sounds.TCPSoundFileName, "tcp.wav");
    EXPECT_EQ(engine.General.ModemType, 1);
    // Four refusals: PingTimeError, COMRepeatSoundInterval, TCPSoundFileName and ModemType.
    EXPECT_EQ(host.Refusals.size(), 4) << host.Refusals.join('\n').toStdString();
    // A refusal is not damage, so the missing Password gives the factory default and no reason is
    // reported.
    EXPECT_EQ(engine.MessageReceiving.Password, kDefaultReceiverPassword);
    EXPECT_EQ(store.MissingDataPassword(), QString());
}

// Only a ping multiplier of 0 stands for 1; a recovery count of 0 is outside its range
// like any other, in the MessageReceiving group as in State checking.
TEST_F(SettingsTest, OnlyTheMultipliersTakeZeroAsOne)
{
    Preset("\\Software\\Ostrel\\MessageReceiving", [](TRegistry& r) {
        // Both multipliers stored as 0 load as 1 without any refusal.
        r.WriteInteger("PingTimeMultiplier", 0);
        r.WriteInteger("GSMPingTimeMultiplier", 0);
        // Recovery counts must be 1 to 255, so 0 is refused.
        r.WriteInteger("GPRSRecoveryCount", 0);
        r.WriteInteger("GSMRecoveryCount", 0);
    });
    Preset("\\Software\\Ostrel\\State checking", [](TRegistry& r) { r.WriteInteger("GSM recovery count", 0); });
    TSettings engine;
    TSettingsStore store = Store(engine);
    store.LoadMessageReceivingSettings();
    store.LoadStateCheckingSettings();
    const TMessageReceivingSettings& mr = engine.MessageReceiving;
    EXPECT_EQ(mr.PingTimeMultiplier, 1);
    EXPECT_EQ(mr.GSMPingTimeMultiplier, 1);
    EXPECT_EQ(mr.GPRSRecoveryCount, 2) << "the default, as no stored value was taken";
    EXPECT_EQ(mr.GSMRecoveryCount, 2);
    const QString refusals = host.Refusals.join('\n');
    // Three refusals, two for the MessageReceiving counts and one for State checking; the
    // multipliers add none.
    EXPECT_EQ(host.Refusals.size(), 3) << refusals.toStdString();
    for (const char* said : {"the stored GPRSRecoveryCount must be 1 to 255, not 0",
                             "the stored GSMRecoveryCount must be 1 to 255, not 0",
                             "the stored GSM recovery count must be 1 to 255, not 0"})
        EXPECT_TRUE(refusals.contains(QLatin1String(said))) << said << "\n" << refusals.toStdString();

    // Refused, the stored values are not written over at the stop.
    store.SaveAtEngineStop();
    // The refused 0 is still in the file after the stop.
    EXPECT_EQ(StoredNumber(roots.GroupsFile, "MessageReceiving", "GPRSRecoveryCount"), 0);
}

// BadMessagesMaxSize is judged like every stored value: one below the minimum, or of
// another kind, is named, the size in use stays (the default at a start), and the stop
// keeps the stored one.
TEST_F(SettingsTest, BadMessagesMaxSizeIsJudgedLikeEveryStoredValue)
{
    const struct {
        const char* what;
        std::function<void(TRegistry&)> write;
        int loaded;
        const char* refusal; // empty: taken
    } cases[] = {
        {"a stored size", [](TRegistry& r) { r.WriteInteger("BadMessagesMaxSize", 1 << 20); }, 1 << 20, ""},
        {"the minimum", [](TRegistry& r) { r.WriteInteger("BadMessagesMaxSize", 64 * 1024); }, 64 * 1024, ""},
        {"below the minimum", [](TRegistry& r) { r.WriteInteger("BadMessagesMaxSize", 64 * 1024 - 1); },
         kDefaultBadMessagesMaxSize, "the stored BadMessagesMaxSize must be 65536 to 2147483647, not 65535"},
        {"zero", [](TRegistry& r) { r.WriteInteger("BadMessagesMaxSize", 0); }, kDefaultBadMessagesMaxSize,
         "the stored BadMessagesMaxSize must be 65536 to 2147483647, not 0"},
        {"negative", [](TRegistry& r) { r.WriteInteger("BadMessagesMaxSize", -5); }, kDefaultBadMessagesMaxSize,
         "the stored BadMessagesMaxSize must be 65536 to 2147483647, not -5"},
        {"a text", [](TRegistry& r) { r.WriteString("BadMessagesMaxSize", "100000"); }, kDefaultBadMessagesMaxSize,
         "the stored BadMessagesMaxSize is not stored as a number"},
        {"missing", [](TRegistry& r) { r.DeleteValue("BadMessagesMaxSize"); }, kDefaultBadMessagesMaxSize, ""},
    };
    // Every case rewrites the same value in the same file, so "missing" deletes whatever the
    // previous case wrote.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Preset("\\Software\\Ostrel\\MessageReceiving", c.write);
        // Reads the stored value both as a number and as a text, so a value stored as a text is
        // also covered by the comparison.
        const auto stored = [&] {
            return std::pair(StoredNumber(roots.GroupsFile, "MessageReceiving", "BadMessagesMaxSize"),
                             StoredText(roots.GroupsFile, "MessageReceiving", "BadMessagesMaxSize"));
        };
        const auto before = stored();
        // Refusals left from earlier cases would spoil the count.
        host.Refusals.clear();
        TSettings engine;
        TSettingsStore store = Store(engine);
        store.LoadMessageReceivingSettings();
        EXPECT_EQ(engine.MessageReceiving.BadMessagesMaxSize, c.loaded);
        const QString refusals = host.Refusals.join('\n');
        EXPECT_EQ(host.Refusals.size(), *c.refusal ? 1 : 0) << refusals.toStdString();
        // For a taken value the refusal is "", which every text contains, so this check matters
        // only when a refusal is expected.
        EXPECT_TRUE(refusals.contains(QLatin1String(c.refusal))) << refusals.toStdString();
        store.SaveAtEngineStop();
        if (*c.refusal) {
            // A refused value, of any kind, is unchanged after the stop.
            EXPECT_EQ(stored(), before) << "the stored value is kept";
        }
    }
}

TEST_F(SettingsTest, ForwardingPeerThatDoesNotAnswerAtStartKeepsBeingWanted)
{
    Preset("\\Software\\Ostrel\\External TCP", [](TRegistry& r) {
        r.WriteBool("Started", true);
        r.WriteString("IP", "10.0.0.9");
        r.WriteInteger("Port", 7000);
        // Stored in seconds and held by the engine in milliseconds: 20 becomes 20000.
        r.WriteInteger("HearbitInterval", 20);
    });
    // The peer does not answer at load.
    host.ConnectSucceeds = false;
    TSettings engine;
    TSettingsStore store = Store(engine);
    store.LoadExternalTCPSettings();
    // A failed connect broadcasts this Msg line to the windows.
    EXPECT_EQ(host.Lines, QStringList{"Msg=Cannot start external TCP !!!"});
    // Reconnect keeps forwarding wanted while the peer is down, and Started stays on.
    EXPECT_TRUE(engine.ExternalTCP.Reconnect);
    EXPECT_TRUE(engine.ExternalTCP.Started);
    EXPECT_EQ(engine.ExternalTCP.HeartbeatIntervalMs, 20000);

    // Saved while the peer is down, forwarding stays wanted after the next start.
    store.SaveExternalTCPSettings();
    TSettings next;
    host.ConnectSucceeds = true;
    Store(next).LoadExternalTCPSettings();
    EXPECT_TRUE(next.ExternalTCP.Reconnect);
    // The next start connects again, one connect per load and two in all.
    EXPECT_EQ(host.Connects, 2);

    // An explicit "off" clears both flags.
    Preset("\\Software\\Ostrel\\External TCP", [](TRegistry& r) { r.WriteBool("Started", false); });
    Store(next).LoadExternalTCPSettings();
    EXPECT_FALSE(next.ExternalTCP.Reconnect);
    EXPECT_FALSE(next.ExternalTCP.Started);
}

TEST_F(SettingsTest, ForwardingPortThatCannotOpenIsReportedAndStaysSwitchedOn)
{
    Preset("\\Software\\Ostrel\\External COM port", [](TRegistry& r) {
        r.WriteBool("Started", true);
        r.WriteString("Port", "COM4");
        // Baud rate and parity are stored as names: 115200 becomes ordinal 13, and upper-case
        // "ODD" still matches ordinal 1.
        r.WriteString("Baud rate", "115200");
        r.WriteString("Parity", "ODD");
    });
    host.OpenSucceeds = false;
    TSettings engine;
    Store(engine).LoadExternalCOMSettings();
    // Like the TCP peer, a port that cannot open is reported with one broadcast line.
    EXPECT_EQ(host.Lines, QStringList{"Msg=Cannot open external COM port !!!"});
    EXPECT_TRUE(engine.ExternalCOM.Started) << "the operator's switch stays; the stop must not save it off";
    EXPECT_EQ(engine.ExternalCOM.Port.Port, "COM4");
    EXPECT_EQ(engine.ExternalCOM.Port.BaudRate, 13);
    EXPECT_EQ(engine.ExternalCOM.Port.Parity, 1);
}

TEST_F(SettingsTest, ValuesThatWouldBecomeUnsafeAreRefused)
{
    // Five characters, so not a data password.
    Preset("\\Software\\Ostrel\\MessageReceiving", [](TRegistry& r) { r.WriteString("Password", "12345"); });
    Preset("\\Software\\Ostrel\\External COM port", [](TRegistry& r) {
        // Not a serial device path, so it is refused and the port in use stays.
        r.WriteString("Port", "/etc/shadow");
        // Not a baud name; the ordinal in use, 7, stays.
        r.WriteString("Baud rate", "fast");
    });
    // A path that leaves the Sounds folder is refused.
    Preset("\\Software\\Ostrel\\Sounds", [](TRegistry& r) { r.WriteString("TCPSoundFileName", "..\\.."); });
    TSettings engine;
    engine.MessageReceiving.Password = "654321";
    engine.ExternalCOM.Port.Port = "/dev/ttyUSB0";
    TSettingsStore store = Store(engine);
    store.LoadMessageReceivingSettings();
    store.LoadExternalCOMSettings();
    store.LoadSoundSettings();
    // Unlike other refused values, the password in use is not kept: none is used, and
    // MissingDataPassword gives the reason.
    EXPECT_EQ(engine.MessageReceiving.Password, "") << "no password: the stored one is none, and no other stands in";
    EXPECT_EQ(store.MissingDataPassword(),
              QString("the data password stored in %1 is not 6 characters long; enciphered reports are refused until "
                      "one is set")
                  .arg(roots.GroupsFile));
    EXPECT_EQ(engine.ExternalCOM.Port.Port, "/dev/ttyUSB0");
    EXPECT_EQ(engine.ExternalCOM.Port.BaudRate, 7);
    EXPECT_EQ(engine.Sounds.TCPSoundFileName, "TCPSOUND.wav");
    EXPECT_EQ(host.Refusals.size(), 3) << host.Refusals.join('\n').toStdString();

    const QString path = dir.filePath("bad.ini");
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // An empty password, and a path outside /dev.
    out.write("[MessageReceiving]\r\nPassword=\r\n[ExternalCOM]\r\nPort=../../dev/sda\r\n");
    out.close();
    host.Refusals.clear();
    TSettings copy;
    copy.MessageReceiving.Password = "111111";
    TSettingsStore::LoadMessageReceivingSettings(TIniFile(path), copy.MessageReceiving, &host);
    TSettingsStore::LoadExternalCOMSettings(TIniFile(path), copy.ExternalCOM, &host);
    // From a file, the refused password leaves the copy's password as it was, unlike the registry
    // load above.
    EXPECT_EQ(copy.MessageReceiving.Password, "111111");
    // The refused port leaves the fresh copy's COM1.
    EXPECT_EQ(copy.ExternalCOM.Port.Port, "COM1");
    // Two refusals, one for each value.
    EXPECT_EQ(host.Refusals.size(), 2);
}

// A stored value is judged by the rule the link judges it by: one the link would refuse
// is reported, the value in use stays, and the stop does not write over what is stored.
TEST_F(SettingsTest, StoredValuesTheLinkWouldRefuseAreKeptOutAndNotWrittenOver)
{
    const QString mr = "\\Software\\Ostrel\\MessageReceiving";
    const QString ids = "\\Software\\Ostrel\\Identifiers";
    const QString tcp = "\\Software\\Ostrel\\External TCP";
    const QString general = "\\Software\\Ostrel";
    const QString sounds = "\\Software\\Ostrel\\Sounds";
    Preset(mr, [](TRegistry& r) {
        r.WriteString("Password", "123456");
        // The largest int, far outside the multiplier range.
        r.WriteInteger("PingTimeMultiplier", std::numeric_limits<int>::max());
        r.WriteInteger("GSMPingTimeMultiplier", 0); // means 1, as always
        r.WriteString("PingTimeError", "20");       // a text where a number belongs
        // An empty event code is refused, and the default stays.
        r.WriteString("ConfigModeEvent", "");
        // Lower-case hex is taken and held in upper case.
        r.WriteString("GPRSdeviceLostEvent", "e762000a1");
    });
    Preset(ids, [](TRegistry& r) {
        // An empty ReceiverNr is taken: a receiver that never had one.
        r.WriteString("ReceiverNr", "");
        // Two digits where one hex digit belongs.
        r.WriteString("LineNr", "12");
        r.WriteString("ObjectNr", "31");
    });
    Preset(tcp, [](TRegistry& r) {
        // Above 65535.
        r.WriteInteger("Port", 70000);
        // The space makes it neither an address nor a host name.
        r.WriteString("IP", "monitoring centre");
    });
    Preset(general, [](TRegistry& r) { r.WriteInteger("ModemType", 5); });
    Preset(sounds, [](TRegistry& r) { r.WriteInteger("COMRepeatSoundInterval", 0); });
    // Below the interval's minimum of 5 seconds.
    Preset("\\Software\\Ostrel\\State checking", [](TRegistry& r) { r.WriteInteger("GPRS Checking interval", 1); });
    // TCPConnection's port 70000 leaves the listener on the default 8766.
    Preset("\\Software\\Ostrel\\TCPConnection", [](TRegistry& r) { r.WriteInteger("Port", 70000); });

    TSettings engine;
    TSettingsStore store = Store(engine);
    store.LoadMessageReceivingSettings();
    store.LoadIdentifierSettings();
    store.LoadExternalTCPSettings();
    store.LoadExternalCOMSettings();
    store.LoadStateCheckingSettings();
    store.LoadGeneralSettings();
    store.LoadSoundSettings();
    store.LoadTCP(engine.TCPInfo);
    const auto& m = engine.MessageReceiving;
    EXPECT_EQ(m.PingTimeMultiplier, 1);
    EXPECT_EQ(m.GSMPingTimeMultiplier, 1);
    EXPECT_EQ(m.PingTimeError, 20) << "the default";
    EXPECT_EQ(m.EventCode(TInternalEvent::ConfigMode), "E62799000");
    EXPECT_EQ(m.EventCode(TInternalEvent::GPRSdeviceLost), "E762000A1") << "taken, in upper case";
    EXPECT_EQ(engine.Identifiers.ReceiverNr, "") << "a receiver that never had one";
    // Refused, so LineNr keeps its empty value.
    EXPECT_EQ(engine.Identifiers.LineNr, "");
    EXPECT_EQ(engine.Identifiers.ObjectNr, "31");
    // Port and host stay at 0 and empty, as a fresh installation has them.
    EXPECT_EQ(engine.ExternalTCP.Port, 0);
    EXPECT_EQ(engine.ExternalTCP.Host, "");
    EXPECT_EQ(engine.General.ModemType, 0);
    EXPECT_EQ(engine.Sounds.COMRepeatSoundInterval, 3);
    EXPECT_EQ(m.GPRSLastSignal, 120);
    EXPECT_EQ(engine.TCPInfo.Port, 8766);
    const QString refusals = host.Refusals.join('\n');
    // Nine refusals, each checked below by a part of its text.
    EXPECT_EQ(host.Refusals.size(), 9) << refusals.toStdString();
    for (const char* said : {"the stored PingTimeMultiplier must be 1 to 255, not 2147483647",
                             "the stored PingTimeError is not stored as a number",
                             "the stored ConfigModeEvent must be E or R and 8 hexadecimal digits, not an empty text",
                             "the stored LineNr must be 1 hexadecimal digit, not \"12\"",
                             "the stored Port must be 1 to 65535, not 70000",
                             "the stored IP must be an IP address or a host name, not \"monitoring centre\"",
                             "the stored ModemType must be 0 to 1, not 5", "the stored COMRepeatSoundInterval must be",
                             "the stored GPRS Checking interval must be 5 to 86400, not 1"})
        EXPECT_TRUE(refusals.contains(QLatin1String(said))) << said << "\n" << refusals.toStdString();

    // The stop leaves every refused value in the file as it was stored.
    store.SaveAtEngineStop();
    TRegistry r(roots.GroupsFile);
    ASSERT_TRUE(r.OpenKey(mr, false));
    EXPECT_EQ(r.ReadInteger("PingTimeMultiplier"), std::numeric_limits<int>::max()) << "not written over";
    ASSERT_TRUE(r.OpenKey(ids, false));
    EXPECT_EQ(r.ReadString("LineNr"), "12");
    ASSERT_TRUE(r.OpenKey(tcp, false));
    EXPECT_EQ(r.ReadInteger("Port"), 70000);
    ASSERT_TRUE(r.OpenKey(general, false));
    EXPECT_EQ(r.ReadInteger("ModemType"), 5);
}

// What an earlier build let through the link stays out at the next start, and the log
// says so without the control character.
TEST_F(SettingsTest, StoredTextsWithAControlCharacterAreKeptOut)
{
    // A NUL inside the host.
    Preset("\\Software\\Ostrel\\External TCP", [](TRegistry& r) {
        r.WriteString("IP", QStringLiteral("127.0.0.1") + QChar(0) + QStringLiteral("evil"));
        r.WriteInteger("Port", 9000);
    });
    Preset("\\Software\\Ostrel\\External COM port", [](TRegistry& r) {
        // A trailing line feed.
        r.WriteString("Port", QStringLiteral("/dev/ttyS0\n"));
    });
    Preset("\\Software\\Ostrel\\Sounds", [](TRegistry& r) {
        // A NUL inside the file name.
        r.WriteString("TCPSoundFileName", QStringLiteral("TCP") + QChar(0) + QStringLiteral("SOUND.wav"));
    });
    TSettings engine;
    // A copy taken before the load, to compare the refused port with.
    const TSettings defaults = engine;
    TSettingsStore store = Store(engine);
    testsupport::TLogCapture log(QStringLiteral("tarvo"));
    store.LoadExternalTCPSettings();
    store.LoadExternalCOMSettings();
    store.LoadSoundSettings();
    // The host is refused, while the port stored beside it is taken.
    EXPECT_EQ(engine.ExternalTCP.Host, "");
    EXPECT_EQ(engine.ExternalTCP.Port, 9000);
    EXPECT_EQ(engine.ExternalCOM.Port.Port, defaults.ExternalCOM.Port.Port);
    // The refused name leaves the TCP sound file in use.
    EXPECT_TRUE(engine.Sounds.TCPSoundFileName.endsWith("TCPSOUND.wav")) << qPrintable(engine.Sounds.TCPSoundFileName);
    const QString refusals = host.Refusals.join('\n');
    EXPECT_EQ(host.Refusals.size(), 3) << refusals.toStdString();
    for (const char* said : {"the stored IP must be an IP address or a host name, not a text with control characters",
                             "The stored serial port must be a serial port (COMn or a serial device under /dev), not a "
                             "text with control characters",
                             "The stored TCP sound file must be the name of a file in the Sounds folder, not a text "
                             "with control characters"})
        EXPECT_TRUE(refusals.contains(QLatin1String(said))) << said << "\n" << refusals.toStdString();
    // No refusal and no log message contains a character below 0x20, so the stored NUL and line
    // feed are never repeated.
    for (const QString& text : host.Refusals + log.Messages())
        EXPECT_FALSE(std::ranges::any_of(text, [](QChar c) { return c.unicode() < 0x20; })) << text.toStdString();
}

// A device listener value of another kind than a number is named in the log, and the
// listeners of that kind stay off on the default port, as with no value at all.
TEST_F(SettingsTest, ListenerValuesOfAnotherKindAreNamed)
{
    struct TCase {
        const char* name;
        QString value; // stored as a text
        const char* said;
    };
    const TCase cases[] = {
        {"Started", "yes", "the stored Started is not stored as a number; the TCP device listeners are not started"},
        {"StartedUDP", "1", "the stored StartedUDP is not stored as a number; the UDP device listeners are not started"},
        {"Port", "9000", "the stored Port is not stored as a number; port 8766 is used"},
        {"PortUDP", "", "the stored PortUDP is not stored as a number; port 8766 is used"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty file so that only its one value is stored; the remove
        // fails harmlessly when there is no file.
        ASSERT_TRUE(QFile::remove(roots.GroupsFile) || !QFile::exists(roots.GroupsFile));
        Preset("\\Software\\Ostrel\\TCPConnection", [&](TRegistry& r) { r.WriteString(c.name, c.value); });
        const testsupport::TLogCapture log("tarvo.settings");
        TSettings engine;
        TSettingsStore store = Store(engine);
        // Both listener kinds are loaded from the same TCPConnection key.
        store.LoadTCP(engine.TCPInfo);
        store.LoadUDP(engine.UDPInfo);
        // Exactly one log line, naming the value and what is used instead.
        EXPECT_EQ(log.Messages(), QStringList{c.said});
        for (const TTCPConnectionInfo* info : {&engine.TCPInfo, &engine.UDPInfo}) {
            // Whichever value was wrong, both listeners stay off on the default port.
            EXPECT_FALSE(info->Started);
            EXPECT_EQ(info->Port, TTCPConnectionInfo::kDefaultPort);
        }
    }
}

TEST_F(SettingsTest, IniExternalTCPStartedZeroSwitchesForwardingOff)
{
    const QString path = dir.filePath("off.ini");
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("[ExternalTCP]\r\nStarted=0\r\nIP=10.1.1.1\r\n");
    out.close();
    // Every field differs from what the file gives.
    TExternalTCPSettings copy{"old", 7000, 5000, true, true, true};
    TSettingsStore::LoadExternalTCPSettings(TIniFile(path), copy);
    // Started=0 turns off both Started and Reconnect.
    EXPECT_FALSE(copy.Started);
    EXPECT_FALSE(copy.Reconnect);
    EXPECT_EQ(copy.Host, "10.1.1.1");
    // The file has no Port, so the copy's 7000 stays. A missing heartbeat interval and switch,
    // however, are reset to 1 s and off.
    EXPECT_EQ(copy.Port, 7000);
    EXPECT_EQ(copy.HeartbeatIntervalMs, 1000) << "a missing interval is 1 s";
    EXPECT_FALSE(copy.HeartbeatEnabled);
}

// Heartbeat seconds of any size, from the registry or an INI file, become milliseconds a
// timer holds: too many stop at the largest, too few at the smallest, none wraps round.
TEST_F(SettingsTest, HeartbeatSecondsOfAnySizeStayWithinTheTimer)
{
    constexpr int kMax = std::numeric_limits<int>::max();
    constexpr int kMin = std::numeric_limits<int>::min();
    const struct {
        const char* what;
        int seconds;
        int ms;       // in the windows' copy, from a file
        int engineMs; // in the engine, from its settings: beyond the dialog's 255 s, refused
    } cases[] = {
        {"a usual interval", 30, 30000, 30000},
        {"the last seconds a timer holds", kMax / 1000, kMax / 1000 * 1000, 1000},
        {"one second more", kMax / 1000 + 1, kMax, 1000},
        {"the largest number", kMax, kMax, 1000},
        {"a negative number", -5, -5000, 1000},
        {"the smallest number", kMin, kMin, 1000},
    };
    const QString path = dir.filePath("heartbeats.ini");
    // Each case stores the seconds in the registry and in the INI file. For example, kMax/1000 is
    // 2147483 s, or 2147483000 ms, which still fits an int. One second more would be 2147484000
    // ms, so it stops at kMax, and kMin seconds stop at kMin.
    for (const auto& c : cases) {
        Preset("\\Software\\Ostrel\\External TCP", [&](TRegistry& r) { r.WriteInteger("HearbitInterval", c.seconds); });
        Preset("\\Software\\Ostrel\\External COM port",
               [&](TRegistry& r) { r.WriteInteger("Hearbit interval", c.seconds); });
        TSettings engine;
        Store(engine).LoadExternalTCPSettings();
        Store(engine).LoadExternalCOMSettings();
        // The engine refuses anything outside the dialog's range and keeps 1000 ms.
        EXPECT_EQ(engine.ExternalTCP.HeartbeatIntervalMs, c.engineMs) << c.what;
        EXPECT_EQ(engine.ExternalCOM.HeartbeatIntervalMs, c.engineMs) << c.what;

        // The INI path is the windows' copy: values are converted and clamped, never refused.
        TIniFile file(path);
        file.WriteInteger("ExternalTCP", "HearbitInterval", c.seconds);
        file.WriteInteger("ExternalCOM", "Hearbit interval", c.seconds);
        ASSERT_TRUE(file.UpdateFile());
        TSettings copy;
        TSettingsStore::LoadExternalTCPSettings(TIniFile(path), copy.ExternalTCP);
        TSettingsStore::LoadExternalCOMSettings(TIniFile(path), copy.ExternalCOM, &host);
        EXPECT_EQ(copy.ExternalTCP.HeartbeatIntervalMs, c.ms) << c.what;
        EXPECT_EQ(copy.ExternalCOM.HeartbeatIntervalMs, c.ms) << c.what;
    }
}

TEST_F(SettingsTest, WindowPlacementIsBroughtOntoTheScreen)
{
    // Stored values far beyond a 1920 by 1080 screen.
    Preset("\\Software\\Ostrel\\Window", [](TRegistry& r) {
        r.WriteInteger("WNDTOP", 5000);
        r.WriteInteger("WNDWIDTH", 3000);
        r.WriteInteger("WNDSTATE", 7);
    });
    placement = {10, 2500, 640, 480, 1};
    TSettings engine;
    Store(engine).LoadWindowSettings(1920, 1080);
    // The placement is brought onto the screen and the 3000 width cut to 1920. Stored state 7
    // leaves the placement's state at 1.
    EXPECT_EQ(placement, (TWindowPlacement{54, 384, 1920, 480, 1}));
}

TEST(OptionsPassword, HashVerifyAndLegacyForm)
{
    // 1000 iterations; the damaged forms below show the layout
    // "pbkdf2-sha256$iterations$salt$hash".
    const QString stored = HashOptionsPassword("s3cret", 1000);
    EXPECT_TRUE(IsOptionsPasswordHash(stored));
    EXPECT_FALSE(stored.contains("s3cret"));
    // A new salt each time makes two hashes of the same password differ.
    EXPECT_NE(stored, HashOptionsPassword("s3cret", 1000)) << "salted";
    EXPECT_TRUE(VerifyOptionsPassword("s3cret", stored));
    EXPECT_FALSE(VerifyOptionsPassword("s3cre", stored));
    EXPECT_FALSE(VerifyOptionsPassword("", stored));
    // An empty stored password lets any entry through.
    EXPECT_TRUE(VerifyOptionsPassword("anything", "")) << "empty means no password";
    // Hashing an empty password gives an empty text, which means no password.
    EXPECT_TRUE(HashOptionsPassword("").isEmpty());

    // Older settings hold the Base64 form; it is accepted and becomes a hash.
    const QString legacy = QString::fromLatin1(QByteArray("p\xE4ss").toBase64());
    const QString converted = NormalizeOptionsPassword(legacy);
    EXPECT_TRUE(IsOptionsPasswordHash(converted));
    EXPECT_TRUE(VerifyOptionsPassword(QString::fromUtf8("päss"), converted));
    // Verification also accepts the legacy form as it is.
    EXPECT_TRUE(VerifyOptionsPassword(QString::fromUtf8("päss"), legacy));
    // A hash is left unchanged.
    EXPECT_EQ(NormalizeOptionsPassword(stored), stored);
    EXPECT_EQ(NormalizeOptionsPassword(""), "");
    // Not Base64 either: it still guards, with itself as the password.
    EXPECT_TRUE(VerifyOptionsPassword("%%%", NormalizeOptionsPassword("%%%")));
    EXPECT_FALSE(VerifyOptionsPassword("", NormalizeOptionsPassword("%%%")));
    // Damaged hashes never verify.
    for (const QString& damaged : {QString("pbkdf2-sha256$0$AAAA$AAAA"), QString("pbkdf2-sha256$1000$$"),
                                   QString("pbkdf2-sha256$999999999$AAAA$") + QString(44, 'A')})
        EXPECT_FALSE(VerifyOptionsPassword("x", damaged)) << damaged.toStdString();
}

TEST_F(SettingsTest, LegacyOptionsPasswordIsConvertedOnTheNextSave)
{
    Preset("\\Software\\Ostrel", [](TRegistry& r) {
        // "admin" in Base64, the legacy form.
        r.WriteString("OptPassword", QString::fromLatin1(QByteArray("admin").toBase64()));
    });
    TSettings engine;
    TSettingsStore store = Store(engine);
    store.LoadGeneralSettings();
    // The legacy form is already converted at load.
    EXPECT_TRUE(IsOptionsPasswordHash(engine.General.OptPassword));
    store.SaveGeneralSettings();
    TRegistry r(roots.GroupsFile);
    ASSERT_TRUE(r.OpenKey("\\Software\\Ostrel", false));
    // The saved value is the hash, not the Base64 text.
    const auto saved = r.ReadString("OptPassword");
    ASSERT_TRUE(saved);
    EXPECT_TRUE(IsOptionsPasswordHash(*saved));
    EXPECT_TRUE(VerifyOptionsPassword("admin", *saved));
}

TEST(SerialSettings, NamesAndDevicePaths)
{
    // Name matching ignores case, as "eVeN" shows.
    EXPECT_EQ(OrdinalOfName(BaudRateNames(), "115200"), 13);
    EXPECT_EQ(OrdinalOfName(ParityNames(), "eVeN"), 2);
    EXPECT_EQ(OrdinalOfName(StopBitsNames(), "1.5"), 1);
    EXPECT_EQ(OrdinalOfName(FlowControlNames(), "custom"), 3);
    // A name that is not in the table gives no ordinal.
    EXPECT_FALSE(OrdinalOfName(DataBitsNames(), "9"));
    EXPECT_EQ(NameOfOrdinal(BaudRateNames(), 0), "Custom");
    // An ordinal past the end of the table gives an empty name.
    EXPECT_EQ(NameOfOrdinal(BaudRateNames(), 16), "");

    // COMn maps to /dev/ttyS(n-1), so COM1 is ttyS0 and com12 is ttyS11; COM0 and a bare COM map
    // to nothing. Device paths are kept only under /dev/tty*, /dev/serial, or /dev/pts with a
    // number, and never with ".." in them.
    const std::pair<QString, QString> cases[] = {
        {"COM1", "/dev/ttyS0"},
        {"com12", "/dev/ttyS11"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"},
        {"/dev/pts/3", "/dev/pts/3"},
        {"/dev/pts/x", ""},
        {"COM0", ""},
        {"COM", ""},
        {"/dev/sda", ""},
        {"/dev/serial/../sda", ""},
        {"/etc/passwd", ""},
        {"ttyS0", ""},
        {"", ""},
    };
    for (const auto& [name, path] : cases) {
        EXPECT_EQ(SerialDevicePath(name), path) << name.toStdString();
        // A name is acceptable exactly when it maps to a path.
        EXPECT_EQ(IsAcceptablePortName(name), !path.isEmpty()) << name.toStdString();
    }
}

TEST(SoundFileNames, OnlyPlainNamesInsideSounds)
{
    // A value with folders, in either separator style, keeps only its last part. An empty last
    // part, "..", or a control character refuses it.
    const std::pair<QString, std::optional<QString>> cases[] = {
        {"COMSOUND.wav", QString("COMSOUND.wav")},
        {"C:\\Program Files\\Tarvo\\Sounds\\alarm.wav", QString("alarm.wav")},
        {"/usr/share/sounds/x.wav", QString("x.wav")},
        {"..", std::nullopt},
        {"a\\..", std::nullopt},
        {"", std::nullopt},
        {"dir/", std::nullopt},
        {"bad\nname.wav", std::nullopt},
    };
    for (const auto& [value, name] : cases)
        EXPECT_EQ(SoundFileNameOf(value), name) << value.toStdString();
}

TEST(ProgramVersion, IsMajorMinorRelease)
{
    // Three dot-separated decimal numbers and nothing else.
    EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d+\\.\\d+$").match(GetProgramVersion()).hasMatch())
        << GetProgramVersion().toStdString();
}

} // namespace
} // namespace tarvo::link
