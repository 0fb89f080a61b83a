#include "engine/ObjectList.h"

#include "link/Settings.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

namespace tarvo::engine {
namespace {

using link::TMessageReceivingSettings;

// The device TCP listeners as the object list sees them; a closed connection is
// reported back the way the listener's disconnect handling does.
struct TFakeConnections : IDeviceConnections {
    std::set<TConnectionId> Open;
    std::vector<TConnectionId> Closed;
    bool Active = true;
    int Stops = 0;
    int Starts = 0;
    TObjectList* List = nullptr;

    bool IsConnected(TConnectionId c) const override { return Open.count(c) != 0; }
    void CloseConnection(TConnectionId c) override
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
        for (const TConnectionId c : std::set<TConnectionId>(Open))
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
    void SendObject(const TMyObject& object) override { Added.push_back(object.ObjectID); }
    void SendObjectList() override { ++Lists; }
};

TMyMessage Message(const std::string& id, std::int32_t channel)
{
    TMyMessage m;
    m.ObjectID = id;
    m.Channel = channel;
    m.EventCode = "130";
    return m;
}

TMyMessage Ping(const std::string& id, std::int32_t channel, std::int32_t gprs, std::int32_t gsm)
{
    TMyMessage m = Message(id, channel);
    m.IsPing = true;
    m.EventCode = channel == kChannelGPRS ? "760" : "750";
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

    TMyObject& Add(const TMyMessage& message) { return list->InsertObjectRecord(list->FillObject(nullptr, message)); }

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

    QTemporaryDir dir;
    TMessageReceivingSettings settings;
    TPingTiming timing;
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
    const TMyObject& first = list->At(0);
    EXPECT_EQ(first.ObjectID, "1234");
    EXPECT_EQ(first.IP, "10.0.0.1");
    EXPECT_EQ(first.PhoneNumber, "+3725551234");
    EXPECT_EQ(first.State, kStateGPRS);
    EXPECT_EQ(first.GPRSPingInterval, 0) << "an empty interval column reads as unknown";
    EXPECT_EQ(first.Countdown, 140);
    EXPECT_EQ(first.DeviceType, 0);

    // A column in other letters counts as present.
    EXPECT_FALSE(table->AddTableColumn("devicetype", "SMALLINT", nullptr));
}

TEST_F(ObjectListTest, ObjectsSurviveARestart)
{
    connections.Open = {5};
    TMyMessage ping = Ping("1234", kChannelGPRS, 180, 0);
    ping.IP = "10.0.0.1";
    ping.Connection = 5;
    ping.DeviceType = 3;
    TMyObject& added = Add(ping);
    EXPECT_EQ(added.GPRSPingInterval, 180);
    EXPECT_EQ(added.Connection, 5u);
    EXPECT_EQ(announcer.Added, std::vector<std::string>{"1234"});

    TMyMessage sms = Ping("1234", kChannelGSM, -1, 600);
    sms.PhoneNumber = "+3725550000";
    sms.DeviceType = 4;
    EXPECT_TRUE(list->UpdateObject(added, sms));
    TMyMessage moved = Message("1234", kChannelGPRS);
    moved.IP = "10.0.0.2";
    moved.DeviceType = 4;
    list->UpdateObject(added, moved);

    Add(Ping("42", kChannelGSM, -1, 0)); // an unknown GSM interval stands for 300

    Start();
    ASSERT_EQ(list->Count(), 2u);
    const TMyObject& object = *list->Find("1234");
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
        TMyMessage message;
        std::int32_t gprs, gsm;
    } cases[] = {
        {"GPRS ping with a period", Ping("1", kChannelGPRS, 120, 0), 120, 0},
        {"GPRS ping without GPRS pings", Ping("2", kChannelGPRS, -1, 0), -1, 0},
        {"GPRS ping, period unreadable", Ping("3", kChannelGPRS, 0, 0), 120, 0},
        {"GSM ping with a period", Ping("4", kChannelGSM, -1, 600), -1, 600},
        {"an event is no ping", Message("5", kChannelGPRS), -1, 0},
    };
    for (auto& c : cases) {
        TMyObject& object = Add(c.message);
        EXPECT_EQ(object.GPRSPingInterval, c.gprs) << c.what;
        EXPECT_EQ(object.GSMPingInterval, c.gsm) << c.what;
    }
    TMyMessage fixed = Ping("6", kChannelGSM, -1, -1);
    fixed.TakeInterval = true;
    TMyObject& object = Add(fixed);
    EXPECT_EQ(object.GSMPingInterval, -1);
    object.GSMPingInterval = 600;
    list->UpdateObject(object, fixed);
    EXPECT_EQ(object.GSMPingInterval, -1) << "a fixed-interval report takes its channel's interval";
}

TEST_F(ObjectListTest, OutsideTextIsStoredVerbatimAndNeverAPattern)
{
    TMyMessage sms = Message("12", kChannelGSM);
    sms.PhoneNumber = "\"); DELETE FROM DB; --'";
    Add(sms);
    TMyMessage other = Message("1%", kChannelGPRS);
    other.IP = "x' OR '1'='1";
    TMyObject& pattern = Add(other);
    TMyMessage update = Message("1%", kChannelGPRS);
    update.IP = "10.9.9.9";
    list->UpdateObject(pattern, update);

    Start();
    ASSERT_EQ(list->Count(), 2u);
    EXPECT_EQ(list->Find("12")->PhoneNumber, "\"); DELETE FROM DB; --'");
    EXPECT_EQ(list->Find("12")->IP, "") << "the update of \"1%\" must not reach \"12\"";
    EXPECT_EQ(list->Find("1%")->IP, "10.9.9.9");
}

TEST_F(ObjectListTest, LookUpIgnoresCaseAndTheFirstEntryWins)
{
    Sql("INSERT INTO DB (ObjectID, IP) VALUES ('AbC', 'first'), ('abc', 'second')");
    Start();
    ASSERT_EQ(list->Count(), 2u) << "a table with two rows of one number gives two entries";
    EXPECT_EQ(list->Find("ABC")->IP, "first");
    EXPECT_EQ(list->Find("nope"), nullptr);
    ASSERT_TRUE(list->RemoveObject("abc"));
    EXPECT_EQ(list->Find("abc")->IP, "second");
}

TEST_F(ObjectListTest, RemoveOne)
{
    connections.Open = {7};
    TMyMessage m = Message("10", kChannelGPRS);
    m.Connection = 7;
    Add(m);
    TMyMessage n = Message("11", kChannelGPRS);
    n.Connection = 7;
    Add(n);
    Add(Message("12", kChannelGSM));
    const int lists = announcer.Lists;

    EXPECT_FALSE(list->RemoveObject("99"));
    EXPECT_EQ(announcer.Lists, lists) << "no list for an unknown number";

    EXPECT_TRUE(list->RemoveObject("10"));
    EXPECT_EQ(announcer.Lists, lists + 1);
    EXPECT_EQ(connections.Closed, std::vector<TConnectionId>{7});
    EXPECT_EQ(list->Find("11")->Connection, kNoConnection) << "its neighbour on the connection is unbound";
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
        TMyMessage a = Message("1", kChannelGPRS);
        a.Connection = 1;
        TMyMessage b = Message("2", kChannelGPRS);
        b.Connection = 2;
        Add(a);
        Add(b);
        Add(Message("3", kChannelGSM));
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
    Add(Message("1", kChannelGPRS));
    settings.RemoveAllObjectsOnStart = true;
    Start();
    EXPECT_EQ(list->Count(), 0u);
    EXPECT_TRUE(settings.RemoveAllObjectsOnStart) << "without \"once\" every start empties the table";

    Add(Message("2", kChannelGPRS));
    settings.RemoveAllObjectsOnStartOnce = true;
    Start();
    EXPECT_EQ(list->Count(), 0u);
    EXPECT_FALSE(settings.RemoveAllObjectsOnStart);
    EXPECT_FALSE(settings.RemoveAllObjectsOnStartOnce);

    Add(Message("3", kChannelGPRS));
    Start();
    EXPECT_EQ(list->Count(), 1u);
}

TEST_F(ObjectListTest, AMessageOnAnotherWayClosesTheObjectsLiveConnection)
{
    connections.Open = {3, 4};
    TMyMessage tcp = Message("1", kChannelGPRS);
    tcp.Connection = 3;
    TMyObject& object = Add(tcp);
    TMyMessage neighbour = Message("2", kChannelGPRS);
    neighbour.Connection = 3;
    TMyObject& other = Add(neighbour);
    EXPECT_EQ(list->BoundObjects(3).size(), 2u);

    list->AttachConnection(object, 3); // the same connection: nothing changes
    EXPECT_TRUE(connections.Closed.empty());

    list->AttachConnection(object, kNoConnection); // an SMS
    EXPECT_EQ(connections.Closed, std::vector<TConnectionId>{3});
    EXPECT_EQ(object.Connection, kNoConnection);
    EXPECT_EQ(other.Connection, kNoConnection);
    EXPECT_TRUE(list->BoundObjects(3).empty());

    list->AttachConnection(object, 4);
    EXPECT_EQ(object.Connection, 4u);
    list->AttachConnection(other, 3); // a message that outlived its connection
    EXPECT_EQ(other.Connection, kNoConnection);
}

TEST_F(ObjectListTest, FailingStatementsAreLoggedAndProcessingGoesOn)
{
    TMyObject& object = Add(Message("1", kChannelGPRS));
    Sql("DROP TABLE DB");
    TMyMessage update = Message("1", kChannelGPRS);
    update.IP = "10.0.0.5";
    update.DeviceType = 9;
    EXPECT_TRUE(list->UpdateObject(object, update));
    EXPECT_EQ(object.IP, "10.0.0.5");
    EXPECT_EQ(object.DeviceType, 9);
    TMyObject& added = Add(Message("2", kChannelGPRS));
    EXPECT_EQ(list->Find("2"), &added) << "a failed insert keeps the object";
    EXPECT_FALSE(list->RemoveObject("1")) << "a failed delete keeps the object";
    EXPECT_NE(list->Find("1"), nullptr);
    EXPECT_FALSE(list->ListBusy());
}

TEST_F(ObjectListTest, ASecondEngineOnTheSameDataFolderCannotOpenTheTable)
{
    TObjectTable second;
    QString error;
    EXPECT_FALSE(second.Open(Path(), &error));
    EXPECT_TRUE(error.contains("in use by another engine")) << error.toStdString();
    list.reset();
    table.reset();
    EXPECT_TRUE(second.Open(Path(), &error)) << error.toStdString();
}

TEST_F(ObjectListTest, AMissingDataFolderIsNotBlamedOnAnotherEngine)
{
    TObjectTable table;
    QString error;
    EXPECT_FALSE(table.Open(Path() + "-missing/DB.db", &error));
    EXPECT_FALSE(error.contains("another engine")) << error.toStdString();
    EXPECT_TRUE(error.contains("does the folder exist")) << error.toStdString();
}

} // namespace
} // namespace tarvo::engine
