// Start-up load of a table of 100 000 objects, and how many object updates (one changed
// address each, as a device that moves sends) the table sustains per second.
#include "engine/ObjectList.h"
#include "link/Settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <cstdio>

using namespace tarvo::engine;
using namespace tarvo::codec;
using tarvo::link::TMessageReceivingSettings;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(TObjectTable::kFileName);
    constexpr int kObjects = 100000;
    {
        // The fill uses a named connection of its own, so it can be removed before the table opens
        // the same file.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "fill");
        db.setDatabaseName(path);
        db.open();
        QSqlQuery q(db);
        q.exec("CREATE TABLE DB (ObjectID TEXT, IP TEXT, PhoneNumber TEXT, GPRSPingInterval FLOAT, "
               "GSMPingInterval FLOAT, DeviceType SMALLINT, DeviceVer CHAR(100), DeviceIMEI CHAR(50))");
        // All inserts go into one transaction, which keeps the fill fast.
        db.transaction();
        q.prepare("INSERT INTO DB VALUES (?, ?, ?, ?, ?, ?, '', '')");
        for (int i = 0; i < kObjects; ++i) {
            q.addBindValue(QString::number(i + 1));
            // The address comes from the bits of i, so each object's address is distinct: i =
            // 70000 gives 10.1.17.112.
            q.addBindValue(QStringLiteral("10.%1.%2.%3").arg(i >> 16).arg((i >> 8) & 255).arg(i & 255));
            q.addBindValue(QStringLiteral("+372%1").arg(5000000 + i));
            q.addBindValue(180);
            q.addBindValue(3600);
            q.addBindValue(3);
            q.exec();
        }
        db.commit();
    }
    // The QSqlDatabase copy went out of scope with the block, which is needed before the
    // connection can be removed.
    QSqlDatabase::removeDatabase("fill");

    TObjectTable table;
    TObjectList list(table, nullptr, nullptr);
    TMessageReceivingSettings settings;
    QString error;
    QElapsedTimer clock;
    clock.start();
    if (!list.LoadObjects(path, settings, TPingTiming{}, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const double loadMs = clock.nsecsElapsed() / 1e6;

    constexpr int kUpdates = 20000;
    TMyMessage message;
    message.Channel = kChannelGPRS;
    message.DeviceType = 3;
    clock.restart();
    for (int i = 0; i < kUpdates; ++i) {
        // The stride of 7919 scatters the indexes over the table: i = 13 gives 102947 % 100000 =
        // 2947. The largest product, 20000 × 7919, still fits in an int.
        TMyObject& object = list.At(static_cast<std::size_t>(i * 7919 % kObjects));
        // The address alternates on each update, so every update changes it.
        message.IP = (i & 1) ? "192.168.1.1" : "192.168.1.2";
        list.UpdateObject(object, message);
    }
    const double perSecond = kUpdates / (clock.nsecsElapsed() / 1e9);
    clock.restart();
    for (int i = 0; i < kUpdates; ++i)
        list.Find(std::to_string(i * 7919 % kObjects + 1));
    const double findsPerSecond = kUpdates / (clock.nsecsElapsed() / 1e9);

    std::printf("%-52s %12.1f\n", "load of 100 000 objects at start (ms)", loadMs);
    std::printf("%-52s %12.0f\n", "object updates with a changed address (per s)", perSecond);
    std::printf("%-52s %12.0f\n", "look-ups by object number (per s)", findsPerSecond);
    return 0;
}
