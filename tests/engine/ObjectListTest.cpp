#include "engine/ObjectList.h"

#include "link/Settings.h"
#include "platform/FileLock.h"
#include "tests/support/FileTestUtil.h"
#include "tests/support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <numeric>
#include <set>
#include <thread>
#include <tuple>

#include <unistd.h>

namespace tarvo::engine {
namespace {

using link::TMessageReceivingSettings;

// The device TCP listeners as the object list sees them; a closed connection is
// reported back the way the listener's disconnect handling does.
struct TFakeConnections : IDeviceConnections {
    std::set<codec::TConnectionId> Open;
    std::vector<codec::TConnectionId> Closed;
    bool Active = true;
    int Stops = 0;
    int Starts = 0;
    TObjectList* List = nullptr;

    bool IsConnected(codec::TConnectionId c) const override { return Open.count(c) != 0; }
    void CloseConnection(codec::TConnectionId c) override
    {
        if (Open.erase(c) == 0)
            return;
        Closed.push_back(c);
        if (List)
            List->UnbindConnection(c);
    }
    bool TCPServersActive() const override { return Active; }
    void StopTCPServers() override
    {
        ++Stops;
        Active = false;
        for (const codec::TConnectionId c : std::set<codec::TConnectionId>(Open))
            CloseConnection(c);
    }
    void StartTCPServers() override
    {
        ++Starts;
        Active = true;
    }
};

struct TRecordingAnnouncer : IObjectAnnouncer {
    std::vector<std::string> Added;
    int Lists = 0;
    void SendObject(const codec::TMyObject& object) override { Added.push_back(object.ObjectID); }
    void SendObjectList() override { ++Lists; }
};

codec::TMyMessage Message(const std::string& id, std::int32_t channel)
{
    codec::TMyMessage m;
    m.ObjectID = id;
    m.Channel = channel;
    m.EventCode = "130";
    return m;
}

codec::TMyMessage Ping(const std::string& id, std::int32_t channel, std::int32_t gprs, std::int32_t gsm)
{
    codec::TMyMessage m = Message(id, channel);
    m.IsPing = true;
    m.EventCode = channel == codec::kChannelGPRS ? "760" : "750";
    m.GPRSPingInterval = gprs;
    m.GSMPingInterval = gsm;
    return m;
}

class ObjectListTest : public ::testing::Test {
protected:
    ObjectListTest() { Start(); }

    // An engine start on the same data folder: a new table, a new list, loaded.
    void Start()
    {
        list.reset();
        table = std::make_unique<TObjectTable>();
        list = std::make_unique<TObjectList>(*table, &connections, &announcer);
        connections.List = list.get();
        QString error;
        ASSERT_TRUE(list->LoadObjects(Path(), settings, timing, &error)) << error.toStdString();
    }

    QString Path() const { return dir.filePath(TObjectTable::kFileName); }

    codec::TMyObject& Add(const codec::TMyMessage& message)
    {
        return list->InsertObjectRecord(list->FillObject(nullptr, message));
    }

    // Runs SQL on the table file through a connection of its own.
    void Sql(const QString& statement)
    {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "side");
            db.setDatabaseName(Path());
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            ASSERT_TRUE(q.exec(statement)) << statement.toStdString();
        }
        QSqlDatabase::removeDatabase("side");
    }

    // The first column of every row a query on the table file gives, as texts.
    QStringList Column(const QString& statement)
    {
        QStringList values;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "side");
            db.setDatabaseName(Path());
            EXPECT_TRUE(db.open());
            QSqlQuery q(db);
            EXPECT_TRUE(q.exec(statement)) << statement.toStdString();
            while (q.next())
                values << q.value(0).toString();
        }
        QSqlDatabase::removeDatabase("side");
        return values;
    }

    QTemporaryDir dir;
    TMessageReceivingSettings settings;
    codec::TPingTiming timing;
    TFakeConnections connections;
    TRecordingAnnouncer announcer;
    std::unique_ptr<TObjectTable> table;
    std::unique_ptr<TObjectList> list;
};

TEST_F(ObjectListTest, AFreshTableHasEveryColumn)
{
    std::vector<QString> columns = table->Columns();
    EXPECT_EQ(columns, (std::vector<QString>{"ObjectID", "IP", "PhoneNumber", "GPRSPingInterval", "GSMPingInterval",
                                             "DeviceType", "DeviceVer", "DeviceIMEI"}));
    EXPECT_EQ(list->Count(), 0u);
    EXPECT_EQ(announcer.Lists, 1) << "the loaded list is announced";
}

TEST_F(ObjectListTest, ATableOfAnOlderInstallationIsUpgradedAndLoaded)
{
    list.reset();
    table.reset();
    QFile::remove(Path());
    Sql("CREATE TABLE DB (ObjectID TEXT, IP TEXT, PhoneNumber TEXT)");
    Sql("INSERT INTO DB VALUES ('1234', '10.0.0.1', '+3725551234'), ('77', '', '')");
    Start();
    EXPECT_EQ(table->Columns().size(), 8u);
    ASSERT_EQ(list->Count(), 2u);
    const codec::TMyObject& first = list->At(0);
    EXPECT_EQ(first.ObjectID, "1234");
    EXPECT_EQ(first.IP, "10.0.0.1");
    EXPECT_EQ(first.PhoneNumber, "+3725551234");
    EXPECT_EQ(first.State, codec::kStateGPRS);
    EXPECT_EQ(first.GPRSPingInterval, 0) << "an empty interval column reads as unknown";
    EXPECT_EQ(first.Countdown, 140);
    EXPECT_EQ(first.DeviceType, 0);

    // A column in other letters counts as present.
    EXPECT_FALSE(table->AddTableColumn("devicetype", "SMALLINT", nullptr));
}

TEST_F(ObjectListTest, ObjectsSurviveARestart)
{
    connections.Open = {5};
    codec::TMyMessage ping = Ping("1234", codec::kChannelGPRS, 180, 0);
    ping.IP = "10.0.0.1";
    ping.Connection = 5;
    ping.DeviceType = 3;
    codec::TMyObject& added = Add(ping);
    EXPECT_EQ(added.GPRSPingInterval, 180);
    EXPECT_EQ(added.Connection, 5u);
    EXPECT_EQ(announcer.Added, std::vector<std::string>{"1234"});

    codec::TMyMessage sms = Ping("1234", codec::kChannelGSM, -1, 600);
    sms.PhoneNumber = "+3725550000";
    sms.DeviceType = 4;
    EXPECT_TRUE(list->UpdateObject(added, sms));
    codec::TMyMessage moved = Message("1234", codec::kChannelGPRS);
    moved.IP = "10.0.0.2";
    moved.DeviceType = 4;
    list->UpdateObject(added, moved);

    Add(Ping("42", codec::kChannelGSM, -1, 0)); // an unknown GSM interval stands for 300

    Start();
    ASSERT_EQ(list->Count(), 2u);
    const codec::TMyObject& object = *list->Find("1234");
    EXPECT_EQ(object.IP, "10.0.0.2");
    EXPECT_EQ(object.PhoneNumber, "+3725550000");
    EXPECT_EQ(object.GPRSPingInterval, 180) << "a GSM ping says nothing of the GPRS interval";
    EXPECT_EQ(object.GSMPingInterval, 600);
    EXPECT_EQ(object.DeviceType, 4);
    EXPECT_EQ(object.Countdown, 200);
    EXPECT_EQ(list->Find("42")->GSMPingInterval, 300);
}

TEST_F(ObjectListTest, IntervalRules)
{
    struct Case {
        const char* what;
        codec::TMyMessage message;
        std::int32_t gprs, gsm;
    } cases[] = {
        {"GPRS ping with a period", Ping("1", codec::kChannelGPRS, 120, 0), 120, 0},
        {"GPRS ping without GPRS pings", Ping("2", codec::kChannelGPRS, -1, 0), -1, 0},
        {"GPRS ping, period unreadable", Ping("3", codec::kChannelGPRS, 0, 0), 120, 0},
        {"GSM ping with a period", Ping("4", codec::kChannelGSM, -1, 600), -1, 600},
        {"an event is no ping", Message("5", codec::kChannelGPRS), -1, 0},
    };
    for (auto& c : cases) {
        codec::TMyObject& object = Add(c.message);
        EXPECT_EQ(object.GPRSPingInterval, c.gprs) << c.what;
        EXPECT_EQ(object.GSMPingInterval, c.gsm) << c.what;
    }
    codec::TMyMessage fixed = Ping("6", codec::kChannelGSM, -1, -1);
    fixed.TakeInterval = true;
    codec::TMyObject& object = Add(fixed);
    EXPECT_EQ(object.GSMPingInterval, -1);
    object.GSMPingInterval = 600;
    list->UpdateObject(object, fixed);
    EXPECT_EQ(object.GSMPingInterval, -1) << "a fixed-interval report takes its channel's interval";
}

TEST_F(ObjectListTest, OutsideTextIsStoredVerbatimAndNeverAPattern)
{
    codec::TMyMessage sms = Message("12", codec::kChannelGSM);
    sms.PhoneNumber = "\"); DELETE FROM DB; --'";
    Add(sms);
    codec::TMyMessage other = Message("1%", codec::kChannelGPRS);
    other.IP = "x' OR '1'='1";
    codec::TMyObject& pattern = Add(other);
    codec::TMyMessage update = Message("1%", codec::kChannelGPRS);
    update.IP = "10.9.9.9";
    list->UpdateObject(pattern, update);

    EXPECT_EQ(Column("SELECT ObjectID || '/' || IP FROM DB ORDER BY rowid"), QStringList({"12/", "1%/10.9.9.9"}))
        << "the update of \"1%\" must not reach \"12\"";

    Start();
    ASSERT_EQ(list->Count(), 1u) << "\"1%\" is no object number: the load leaves it out";
    EXPECT_EQ(list->Find("12")->PhoneNumber, "\"); DELETE FROM DB; --'");
    EXPECT_EQ(list->Find("12")->IP, "");
}

// A text of the table longer than an object's field may be is cut to it and a row whose
// ObjectID is longer than an object number may be is left out, each said in one log line
// that names the object, however long the value; what is within the bounds loads as it is.
TEST_F(ObjectListTest, TextsLongerThanAnObjectsFieldsAreCutOrTheirRowLeftOut)
{
    // N characters "v", without a statement that long.
    const auto repeated = [](const QString& c, int n) {
        return QStringLiteral("replace(hex(zeroblob(%1)), '00', '%2')").arg(n).arg(c);
    };
    Sql(QStringLiteral("INSERT INTO DB (ObjectID, IP, PhoneNumber, DeviceVer, DeviceIMEI) VALUES "
                       "('101', '10.0.0.1', '+3725551234', %1, '356938035643809'), "
                       "('102', %2, %3, '1.5', %4), "
                       "('103', '10.0.0.3', '', %5, %6), "
                       "(%7, '10.0.0.4', '', '', ''), "
                       "('104', '10.0.0.5', '', '', ''), "
                       "('999999', '10.0.0.6', '', '', '')")
            .arg(repeated("v", 300 * 1024), repeated("1", 16), repeated("5", 33), repeated("I", 51),
                 repeated("é", 100), repeated("m", 50), repeated("4", 300 * 1024)));
    testsupport::TLogCapture log("tarvo.objects");
    Start();

    ASSERT_EQ(list->Count(), 5u) << "all but the row of a number too long";
    const codec::TMyObject* cut = list->Find("101");
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->DeviceVer, std::string(100, 'v'));
    EXPECT_EQ(cut->DeviceIMEI, "356938035643809");
    const codec::TMyObject* three = list->Find("102");
    EXPECT_EQ(three->IP, std::string(15, '1'));
    EXPECT_EQ(three->PhoneNumber, std::string(32, '5'));
    EXPECT_EQ(three->DeviceIMEI, std::string(50, 'I'));
    const codec::TMyObject* within = list->Find("103");
    EXPECT_EQ(QString::fromStdString(within->DeviceVer), QString(100, QChar(0xE9))) << "characters, not bytes";
    EXPECT_EQ(within->DeviceIMEI, std::string(50, 'm'));
    EXPECT_NE(list->Find("104"), nullptr);
    EXPECT_NE(list->Find("999999"), nullptr) << "as long as an object number may be";

    EXPECT_EQ(log.Messages(),
              QStringList({"object 101 of the object table: DeviceVer cut to 100 characters, longer than an object's "
                           "fields may be",
                           "object 102 of the object table: IP cut to 15 characters, PhoneNumber cut to 32 "
                           "characters, DeviceIMEI cut to 50 characters, longer than an object's fields may be",
                           "a row of the object table was left out: its ObjectID \"444444...\" is longer than an "
                           "object number may be"}));
}

// A large table past the bounds costs a few lines of the log at every start, not one a
// row: the first rows of each kind are named, the rest counted; an object number's
// control characters never reach the log.
TEST_F(ObjectListTest, RowsPastTheBoundsAreSaidAsAFewExamplesAndACount)
{
    Sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
        "INSERT INTO DB (ObjectID, IP) SELECT i, printf('%020d', i) FROM n");
    Sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
        "INSERT INTO DB (ObjectID, IP) SELECT i || char(27) || '[2J', '10.0.0.1' FROM n");
    testsupport::TLogCapture log("tarvo.objects");
    Start();

    EXPECT_EQ(list->Count(), 2000u);
    const QStringList messages = log.Messages();
    ASSERT_EQ(messages.size(), 8) << qPrintable(messages.join('\n'));
    EXPECT_EQ(messages[0], "object 1 of the object table: IP cut to 15 characters, longer than an object's fields "
                           "may be");
    EXPECT_EQ(messages.filter("more objects of the object table had texts cut the same way (2000 in all)").size(), 1);
    EXPECT_EQ(messages.filter("its ObjectID \"1?[2J\" is not an object number").size(), 1);
    EXPECT_EQ(messages.filter("more rows of the object table were left out for their ObjectID (500 in all)").size(), 1);
    for (const QString& message : messages)
        EXPECT_FALSE(message.contains(QChar(27))) << qPrintable(message);
}

// Only what a device can report as is an object number: the decimal digits of an account.
// A row with anything else is no object of this receiver and is left out, as one too long
// is; its number is shown without its control characters.
TEST_F(ObjectListTest, RowsWhoseObjectIDIsNoObjectNumberAreLeftOut)
{
    const QString notNumbers[] = {"AbC", "1\n\x1B" + QString(QChar(0x9B)), "12a", "", " 12", "12 ", "-5", "+5",
                                  "1.0", QString::fromUtf8("\uFF11\uFF12"), "0x1F"};
    QStringList rows;
    for (const QString& number : notNumbers)
        rows << QStringLiteral("('%1', '10.0.0.1')").arg(number);
    rows << "(NULL, '10.0.0.2')" << "('0012', '10.0.0.3')" << "('7', '10.0.0.4')";
    Sql("INSERT INTO DB (ObjectID, IP) VALUES " + rows.join(", "));
    testsupport::TLogCapture log("tarvo.objects");
    Start();

    ASSERT_EQ(list->Count(), 2u);
    EXPECT_EQ(list->At(0).ObjectID, "0012");
    EXPECT_EQ(list->At(1).ObjectID, "7");
    EXPECT_EQ(log.Messages(),
              QStringList({"a row of the object table was left out: its ObjectID \"AbC\" is not an object number",
                           "a row of the object table was left out: its ObjectID \"1???\" is not an object number",
                           "a row of the object table was left out: its ObjectID \"12a\" is not an object number",
                           "9 more rows of the object table were left out for their ObjectID (12 in all)"}));
}

TEST_F(ObjectListTest, LookUpIgnoresCaseAndTheFirstEntryWins)
{
    Sql("INSERT INTO DB (ObjectID, IP) VALUES ('12', 'first'), ('12', 'second')");
    Start();
    ASSERT_EQ(list->Count(), 2u) << "a table with two rows of one number gives two entries";
    EXPECT_EQ(list->Find("12")->IP, "first");
    EXPECT_EQ(list->Find("nope"), nullptr);
    ASSERT_TRUE(list->RemoveObject("12"));
    EXPECT_EQ(list->Find("12")->IP, "second");
    Add(Message("AbC", codec::kChannelGPRS));
    EXPECT_NE(list->Find("ABC"), nullptr) << "a look-up compares without regard to case";
}

TEST_F(ObjectListTest, RemoveOne)
{
    connections.Open = {7};
    codec::TMyMessage m = Message("10", codec::kChannelGPRS);
    m.Connection = 7;
    Add(m);
    codec::TMyMessage n = Message("11", codec::kChannelGPRS);
    n.Connection = 7;
    Add(n);
    Add(Message("12", codec::kChannelGSM));
    const int lists = announcer.Lists;

    EXPECT_FALSE(list->RemoveObject("99"));
    EXPECT_EQ(announcer.Lists, lists) << "no list for an unknown number";

    EXPECT_TRUE(list->RemoveObject("10"));
    EXPECT_EQ(announcer.Lists, lists + 1);
    EXPECT_EQ(connections.Closed, std::vector<codec::TConnectionId>{7});
    EXPECT_EQ(list->Find("11")->Connection, codec::kNoConnection) << "its neighbour on the connection is unbound";
    EXPECT_FALSE(list->ListBusy());
    Start();
    EXPECT_EQ(list->Count(), 2u);
    EXPECT_EQ(list->Find("10"), nullptr);
}

TEST_F(ObjectListTest, RemoveAllClosesConnectionsAndKeepsTheOperatorsListenerChoice)
{
    for (const bool running : {true, false}) {
        connections = TFakeConnections{};
        connections.List = list.get();
        connections.Active = running;
        connections.Open = {1, 2};
        codec::TMyMessage a = Message("1", codec::kChannelGPRS);
        a.Connection = 1;
        codec::TMyMessage b = Message("2", codec::kChannelGPRS);
        b.Connection = 2;
        Add(a);
        Add(b);
        Add(Message("3", codec::kChannelGSM));
        list->RemoveAllObjects();
        EXPECT_EQ(list->Count(), 0u);
        EXPECT_TRUE(connections.Open.empty());
        EXPECT_EQ(connections.Active, running) << "listeners were " << (running ? "running" : "stopped");
        EXPECT_FALSE(list->ListBusy());
        EXPECT_FALSE(list->Stopping());
        EXPECT_TRUE(list->BoundObjects(1).empty());
    }
    Start();
    EXPECT_EQ(list->Count(), 0u);
}

TEST_F(ObjectListTest, RemoveAllOnStartWithAndWithoutOnce)
{
    Add(Message("1", codec::kChannelGPRS));
    settings.RemoveAllObjectsOnStart = true;
    Start();
    EXPECT_EQ(list->Count(), 0u);
    EXPECT_TRUE(settings.RemoveAllObjectsOnStart) << "without \"once\" every start empties the table";

    Add(Message("2", codec::kChannelGPRS));
    settings.RemoveAllObjectsOnStartOnce = true;
    Start();
    EXPECT_EQ(list->Count(), 0u);
    EXPECT_FALSE(settings.RemoveAllObjectsOnStart);
    EXPECT_FALSE(settings.RemoveAllObjectsOnStartOnce);

    Add(Message("3", codec::kChannelGPRS));
    Start();
    EXPECT_EQ(list->Count(), 1u);
}

TEST_F(ObjectListTest, AMessageOnAnotherWayClosesTheObjectsLiveConnection)
{
    connections.Open = {3, 4};
    codec::TMyMessage tcp = Message("1", codec::kChannelGPRS);
    tcp.Connection = 3;
    codec::TMyObject& object = Add(tcp);
    codec::TMyMessage neighbour = Message("2", codec::kChannelGPRS);
    neighbour.Connection = 3;
    codec::TMyObject& other = Add(neighbour);
    EXPECT_EQ(list->BoundObjects(3).size(), 2u);

    list->AttachConnection(object, 3); // the same connection: nothing changes
    EXPECT_TRUE(connections.Closed.empty());

    list->AttachConnection(object, codec::kNoConnection); // an SMS
    EXPECT_EQ(connections.Closed, std::vector<codec::TConnectionId>{3});
    EXPECT_EQ(object.Connection, codec::kNoConnection);
    EXPECT_EQ(other.Connection, codec::kNoConnection);
    EXPECT_TRUE(list->BoundObjects(3).empty());

    list->AttachConnection(object, 4);
    EXPECT_EQ(object.Connection, 4u);
    list->AttachConnection(other, 3); // a message that outlived its connection
    EXPECT_EQ(other.Connection, codec::kNoConnection);
}

TEST_F(ObjectListTest, FailingStatementsAreLoggedAndProcessingGoesOn)
{
    codec::TMyObject& object = Add(Message("1", codec::kChannelGPRS));
    Sql("DROP TABLE DB");
    codec::TMyMessage update = Message("1", codec::kChannelGPRS);
    update.IP = "10.0.0.5";
    update.DeviceType = 9;
    EXPECT_TRUE(list->UpdateObject(object, update));
    EXPECT_EQ(object.IP, "10.0.0.5");
    EXPECT_EQ(object.DeviceType, 9);
    codec::TMyObject& added = Add(Message("2", codec::kChannelGPRS));
    EXPECT_EQ(list->Find("2"), &added) << "a failed insert keeps the object";
    EXPECT_FALSE(list->RemoveObject("1")) << "a failed delete keeps the object";
    EXPECT_NE(list->Find("1"), nullptr);
    EXPECT_FALSE(list->ListBusy());
}

TEST_F(ObjectListTest, ASecondEngineOnTheSameDataFolderCannotOpenTheTable)
{
    TObjectTable second;
    second.SetLockPatience(std::chrono::milliseconds(0));
    QString error;
    EXPECT_FALSE(second.Open(Path(), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("in use by another engine (process %1)").arg(::getpid())))
        << error.toStdString();
    list.reset();
    table.reset();
    EXPECT_TRUE(second.Open(Path(), &error)) << error.toStdString();
}

// An engine killed a moment ago may still hold the table while the system ends it: the
// next start waits a while for it rather than ending at once.
TEST_F(ObjectListTest, AnOpenWaitsForTheTableWithinItsPatience)
{
    struct TCase {
        const char* Name;
        int HeldMs;     // how long the other holder keeps the table; -1 for good
        int PatienceMs; // how long the open waits
        bool Opens;
    };
    const TCase cases[] = {
        {"let go while the open waits", 300, 5000, true},
        {"kept past the patience", -1, 300, false},
        {"no patience", 300, 0, false},
    };
    list.reset();
    table.reset();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        platform::TFileLock holder;
        ASSERT_EQ(holder.Lock(Path() + ".lock", false), platform::TFileLock::TResult::Locked);
        std::thread release;
        if (c.HeldMs >= 0)
            release = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.HeldMs));
                holder.Unlock();
            });
        TObjectTable next;
        next.SetLockPatience(std::chrono::milliseconds(c.PatienceMs));
        QString error;
        EXPECT_EQ(next.Open(Path(), &error), c.Opens) << error.toStdString();
        if (!c.Opens) {
            EXPECT_TRUE(error.contains("in use by another engine")) << error.toStdString();
        }
        if (release.joinable())
            release.join();
    }
}

TEST_F(ObjectListTest, AMissingDataFolderIsNotBlamedOnAnotherEngine)
{
    TObjectTable table;
    QString error;
    EXPECT_FALSE(table.Open(Path() + "-missing/DB.db", &error));
    EXPECT_FALSE(error.contains("another engine")) << error.toStdString();
    EXPECT_TRUE(error.contains("does the folder exist")) << error.toStdString();
}

// What stands in the table's place and is no table is named, rather than left to SQLite's
// "unable to open database file"; it is not taken for damage.
TEST_F(ObjectListTest, AFolderInPlaceOfTheTableIsNamed)
{
    const QString path = dir.filePath("other/DB.db");
    ASSERT_TRUE(QDir().mkpath(path));
    TObjectTable other;
    QString error;
    EXPECT_FALSE(other.Open(path, &error));
    EXPECT_FALSE(other.Damaged());
    EXPECT_EQ(error, "cannot open the object table " + path + ": it is a folder");
}

// The pages of the table file at `path` that hold `type` pages ("leaf", "internal") of
// the table or index `name`, read from SQLite's page statistics.
std::vector<int> Pages(const QString& path, const char* name, const char* type)
{
    std::vector<int> pages;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "pages");
        db.setDatabaseName(path);
        EXPECT_TRUE(db.open());
        QSqlQuery q(db);
        q.prepare("SELECT pageno FROM dbstat WHERE name = ? AND pagetype = ? ORDER BY pageno");
        q.addBindValue(QString(name));
        q.addBindValue(QString(type));
        EXPECT_TRUE(q.exec());
        while (q.next())
            pages.push_back(q.value(0).toInt());
    }
    QSqlDatabase::removeDatabase("pages");
    return pages;
}

// Garbage in place of page `page` of the file.
void BreakPage(QByteArray& file, int page)
{
    const int size = (static_cast<unsigned char>(file[16]) << 8) | static_cast<unsigned char>(file[17]);
    file.replace(qsizetype{page - 1} * size, size, testsupport::RandomBytes(size));
}

// A damaged table is kept aside as it was found and replaced by a table holding the rows
// that can still be read from it, which the list starts from. Each case damages a table of
// objects 1000 to 1399, whose file spans many pages.
class ObjectTableDamageTest : public ObjectListTest {
protected:
    static constexpr int kObjects = 400;

    void Fill(int first, int count)
    {
        for (int number = first; number < first + count; ++number) {
            codec::TMyMessage ping = Ping(std::to_string(number), codec::kChannelGPRS, 180, 0);
            ping.IP = "10.0.0.1";
            ping.DeviceType = 3;
            Add(ping);
        }
    }

    std::vector<int> Numbers() const
    {
        std::vector<int> numbers;
        for (std::size_t i = 0; i < list->Count(); ++i)
            numbers.push_back(std::stoi(list->At(i).ObjectID));
        return numbers;
    }

    // The data folder with no table in it, nor anything beside it.
    void EmptyFolder()
    {
        list.reset();
        table.reset();
        for (const QString& name : QDir(dir.path()).entryList(QDir::Files))
            ASSERT_TRUE(QFile::remove(dir.filePath(name)));
    }

    QStringList Copies() const
    {
        return QDir(dir.path()).entryList({"DB.db.damaged-*"}, QDir::Files, QDir::Name);
    }
};

TEST_F(ObjectTableDamageTest, IsKeptAsideAndWhatCanBeReadIsKept)
{
    const auto prefix = [](const std::vector<int>& n) {
        return !n.empty() && n.size() < kObjects && n.back() == 1000 + static_cast<int>(n.size()) - 1;
    };
    const struct {
        const char* what;
        std::function<void(const QString& path, QByteArray& file)> damage;
        const char* reason; // where SQLite gives the reason in words of its own
        std::function<bool(const std::vector<int>& numbers)> read;
        int latest = 0; // objects added after the table was last closed: only in its log
    } cases[] = {
        {"cut in half", [](const QString&, QByteArray& file) { file.truncate(file.size() / 2); },
         "database disk image is malformed", prefix},
        {"the header overwritten",
         [](const QString&, QByteArray& file) { file.replace(0, 100, testsupport::RandomBytes(100)); },
         "file is not a database",
         [](const std::vector<int>& n) { return n.empty(); }},
        {"a page of rows in the middle broken",
         [](const QString& path, QByteArray& file) {
             const std::vector<int> leaves = Pages(path, "DB", "leaf");
             BreakPage(file, leaves[leaves.size() / 2]);
         },
         nullptr,
         [](const std::vector<int>& n) {
             // The rows of that page are lost; those on both sides of it are read.
             return n.size() > kObjects / 2 && n.size() < kObjects && n.front() == 1000 && n.back() == 1399 &&
                    std::is_sorted(n.begin(), n.end());
         }},
        {"only the index broken", [](const QString& path, QByteArray& file) {
             const std::vector<int> leaves = Pages(path, "DB_ObjectID", "leaf");
             BreakPage(file, leaves[leaves.size() / 2]);
         },
         nullptr, [](const std::vector<int>& n) { return n.size() == kObjects; }},
        {"the latest rows only in the log, a page of the older ones broken",
         [](const QString& path, QByteArray& file) { BreakPage(file, Pages(path, "DB", "leaf").front()); },
         nullptr,
         [](const std::vector<int>& n) {
             return n.size() > kObjects / 2 && n.size() < kObjects + 10 && n.back() == 1409;
         },
         10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EmptyFolder();
        ASSERT_FALSE(HasFatalFailure());
        Start();
        Fill(1000, kObjects);
        Start(); // closed once: its rows are in the file itself
        QByteArray file = testsupport::FileBytes(Path());
        c.damage(Path(), file);
        QByteArray log;
        if (c.latest > 0) {
            Fill(1000 + kObjects, c.latest);
            log = testsupport::FileBytes(Path() + "-wal"); // as a crash leaves it
            ASSERT_FALSE(log.isEmpty());
        }
        list.reset();
        table.reset();
        testsupport::WriteBytes(Path(), file);
        if (!log.isEmpty())
            testsupport::WriteBytes(Path() + "-wal", log);
        ASSERT_FALSE(HasFatalFailure());

        Start();
        ASSERT_TRUE(table->Recovered());
        const TObjectTable::TRecovery& recovery = *table->Recovered();
        EXPECT_TRUE(c.reason ? recovery.Reason == c.reason : !recovery.Reason.isEmpty())
            << recovery.Reason.toStdString();
        const std::vector<int> numbers = Numbers();
        EXPECT_TRUE(c.read(numbers)) << numbers.size() << " objects read";
        EXPECT_EQ(recovery.Rows, numbers.size());
        for (std::size_t i = 0; i < list->Count(); ++i) {
            const codec::TMyObject& object = list->At(i); // each row read whole
            ASSERT_EQ(std::tie(object.IP, object.GPRSPingInterval, object.DeviceType), std::make_tuple("10.0.0.1", 180, 3))
                << object.ObjectID;
        }

        const QStringList copies = Copies();
        ASSERT_EQ(copies.size(), c.latest > 0 ? 2 : 1) << copies.join(' ').toStdString();
        EXPECT_EQ(recovery.AsidePath, dir.filePath(copies[0]));
        EXPECT_FALSE(recovery.Unusable);
        EXPECT_EQ(testsupport::FileBytes(recovery.AsidePath), file) << "the damaged file as it was found";
        EXPECT_EQ(testsupport::ModeOf(recovery.AsidePath), 0600u);
        if (c.latest > 0) {
            EXPECT_EQ(copies[1], copies[0] + "-wal");
            EXPECT_EQ(testsupport::FileBytes(recovery.AsidePath + "-wal"), log) << "with its log";
        }
        EXPECT_FALSE(QFile::exists(Path() + ".recovery"));
        EXPECT_FALSE(QFile::exists(Path() + ".new"));

        // The new table is whole: what was recovered loads again, with no log of the damaged
        // one played into it, and nothing more is copied aside.
        Add(Message("7", codec::kChannelGPRS));
        Start();
        EXPECT_FALSE(table->Recovered());
        std::vector<int> again = numbers;
        again.push_back(7);
        EXPECT_EQ(Numbers(), again);
        EXPECT_EQ(Copies(), copies);
        EXPECT_EQ(testsupport::ModeOf(Path()), 0600u);
    }
}

// A damaged table is moved aside, which needs no room on the disk: one larger than the
// room left is set aside all the same, and the new table needs only its first pages.
TEST_F(ObjectTableDamageTest, IsSetAsideOnADiskWithLessRoomThanItTakes)
{
    Fill(1000, 5 * kObjects);
    list.reset();
    table.reset();
    QByteArray file = testsupport::FileBytes(Path());
    file.replace(0, 100, testsupport::RandomBytes(100));
    testsupport::WriteBytes(Path(), file);
    ASSERT_FALSE(HasFatalFailure());
    {
        // No file may grow as large as the table: a copy of it could not be made.
        const testsupport::FileSizeLimit limit(static_cast<rlim_t>(file.size() - 1));
        Start();
    }
    ASSERT_TRUE(table->Recovered());
    const QStringList copies = Copies();
    ASSERT_EQ(copies.size(), 1) << copies.join(' ').toStdString();
    EXPECT_EQ(testsupport::FileBytes(dir.filePath(copies[0])), file);
    EXPECT_EQ(list->Count(), 0u);
    Add(Message("7", codec::kChannelGPRS));
    Start();
    EXPECT_EQ(list->Count(), 1u);
}

// A recovery that stops half-way (here: a folder where the new table is made) leaves the
// damaged table set aside and says so in the recovery file; the next start finishes it,
// with no second copy, and keeps what could be read.
TEST_F(ObjectTableDamageTest, ThatStopsHalfWayIsFinishedByTheNextStart)
{
    Fill(1000, kObjects);
    list.reset();
    table.reset();
    QByteArray file = testsupport::FileBytes(Path());
    file.truncate(file.size() / 2);
    testsupport::WriteBytes(Path(), file);
    ASSERT_TRUE(QDir(dir.path()).mkdir("DB.db.new"));
    ASSERT_FALSE(HasFatalFailure());
    {
        TObjectTable damaged;
        TObjectList loading(damaged, &connections, &announcer);
        QString error;
        EXPECT_FALSE(loading.LoadObjects(Path(), settings, timing, &error));
        EXPECT_EQ(error, "cannot open the object table " + Path() + ".new: it is a folder");
    }
    ASSERT_EQ(Copies().size(), 1) << Copies().join(' ').toStdString();
    EXPECT_FALSE(QFile::exists(Path()));
    EXPECT_TRUE(QFile::exists(Path() + ".recovery"));
    ASSERT_TRUE(QDir(dir.path()).rmdir("DB.db.new"));

    Start();
    ASSERT_TRUE(table->Recovered());
    EXPECT_EQ(table->Recovered()->Reason, "database disk image is malformed");
    EXPECT_GT(list->Count(), 0u);
    EXPECT_EQ(table->Recovered()->Rows, list->Count());
    const QStringList copies = Copies();
    ASSERT_EQ(copies.size(), 1) << copies.join(' ').toStdString();
    EXPECT_EQ(testsupport::FileBytes(dir.filePath(copies[0])), file);
    EXPECT_FALSE(QFile::exists(Path() + ".recovery"));
    Start();
    EXPECT_FALSE(table->Recovered());
    EXPECT_EQ(Copies(), copies);
}

// A kill while the table set aside is read leaves what the reading made beside it: the
// log's index and empty logs. The next start, which finishes that recovery, removes them.
TEST_F(ObjectTableDamageTest, WhatAKilledRecoveryMadeBesideTheTableSetAsideGoes)
{
    Fill(1000, kObjects);
    list.reset();
    table.reset();
    const QByteArray file = testsupport::FileBytes(Path()).chopped(8192);
    const QString aside = Path() + ".damaged-20240101-000000";
    ASSERT_TRUE(QFile::rename(Path(), aside));
    testsupport::WriteBytes(aside, file);
    testsupport::WriteBytes(aside + "-shm", QByteArray(32 * 1024, '\0'));
    testsupport::WriteBytes(aside + "-wal", {});
    testsupport::WriteBytes(aside + "-journal", {});
    testsupport::WriteBytes(Path() + ".recovery", "DB.db.damaged-20240101-000000\ndamaged\nfile is cut short\n");
    ASSERT_FALSE(HasFatalFailure());

    Start();
    ASSERT_TRUE(table->Recovered());
    EXPECT_GT(list->Count(), 0u);
    EXPECT_EQ(Copies(), QStringList{"DB.db.damaged-20240101-000000"});
    EXPECT_EQ(testsupport::FileBytes(aside), file);
}

// A table that SQLite reads but that refuses statements of ours (made by another program)
// is set aside like a damaged one, with the reason, and the rows it holds are kept.
TEST_F(ObjectTableDamageTest, ThatCannotBeUsedIsSetAsideWithItsRows)
{
    const struct {
        const char* what;
        const char* schema;
        const char* reason; // the start of SQLite's words
    } cases[] = {
        {"without rowids", "CREATE TABLE DB (ObjectID TEXT PRIMARY KEY, IP TEXT, PhoneNumber TEXT) WITHOUT ROWID",
         "no such column: rowid"},
        {"strict, with another type for a column",
         "CREATE TABLE DB (ObjectID TEXT, IP TEXT, PhoneNumber TEXT, GPRSPingInterval TEXT) STRICT",
         "unknown datatype"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EmptyFolder();
        ASSERT_FALSE(HasFatalFailure());
        Sql(c.schema);
        Sql("INSERT INTO DB (ObjectID, IP, PhoneNumber) VALUES ('1234', '10.0.0.1', '')");
        Sql("INSERT INTO DB (ObjectID, IP, PhoneNumber) VALUES ('1235', '10.0.0.2', '')");
        Start();
        ASSERT_TRUE(table->Recovered());
        EXPECT_TRUE(table->Recovered()->Unusable);
        EXPECT_TRUE(table->Recovered()->Reason.contains(c.reason)) << table->Recovered()->Reason.toStdString();
        EXPECT_EQ(Numbers(), (std::vector<int>{1234, 1235}));
        EXPECT_EQ(list->At(1).IP, "10.0.0.2");
        const QStringList copies = Copies();
        ASSERT_EQ(copies.size(), 1) << copies.join(' ').toStdString();
        {
            // Set aside whole: the table as it was made, with its rows.
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "aside");
            db.setDatabaseName(dir.filePath(copies[0]));
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            ASSERT_TRUE(q.exec("SELECT sql, (SELECT count(*) FROM DB) FROM sqlite_master WHERE name = 'DB'") && q.next());
            EXPECT_EQ(q.value(0).toString(), c.schema);
            EXPECT_EQ(q.value(1).toInt(), 2);
        }
        QSqlDatabase::removeDatabase("aside");

        Add(Message("7", codec::kChannelGPRS));
        Start();
        EXPECT_FALSE(table->Recovered());
        EXPECT_EQ(Numbers(), (std::vector<int>{1234, 1235, 7}));
    }
}

} // namespace
} // namespace tarvo::engine
