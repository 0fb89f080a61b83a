// Cost of one pass of the per-second supervision over 100 000 objects, and of an
// engine start that loads them.
#include "engine/MainDM.h"
#include "tests/support/EngineFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("tarvo.*=false"));
    constexpr int kObjects = 100000;
    tarvo::testsupport::TEngineFixture fixture;
    fixture.ManualClock = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "fill");
        db.setDatabaseName(fixture.Dir.filePath(tarvo::engine::TObjectTable::kFileName));
        db.open();
        QSqlQuery q(db);
        q.exec("CREATE TABLE DB (ObjectID TEXT, IP TEXT, PhoneNumber TEXT, GPRSPingInterval FLOAT, "
               "GSMPingInterval FLOAT, DeviceType SMALLINT, DeviceVer CHAR(100), DeviceIMEI CHAR(50))");
        db.transaction();
        q.prepare("INSERT INTO DB VALUES (?, '10.0.0.1', '', ?, 0, 3, '', '')");
        for (int i = 0; i < kObjects; ++i) {
            q.addBindValue(QString::number(i + 1));
            q.addBindValue(i % 3 == 0 ? -1 : 180); // some objects send no GPRS pings
            q.exec();
        }
        db.commit();
    }
    QSqlDatabase::removeDatabase("fill");

    QElapsedTimer clock;
    clock.start();
    tarvo::engine::TMainDataModule& engine = fixture.Create();
    if (!engine.StartEngine())
        return 1;
    const double startMs = clock.nsecsElapsed() / 1e6;

    constexpr int kPasses = 50;
    clock.restart();
    for (int i = 0; i < kPasses; ++i) {
        fixture.Advance(1000);
        engine.CheckTimeoutTimerTimer();
    }
    const double passMs = clock.nsecsElapsed() / 1e6 / kPasses;
    std::printf("%-52s %10.1f\n", "engine start with 100 000 objects (ms)", startMs);
    std::printf("%-52s %10.2f\n", "one supervision pass over 100 000 objects (ms)", passMs);
    return 0;
}
