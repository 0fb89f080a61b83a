// The inside of TObjectTable (engine/ObjectTable.h): the table's state and the rules both
// of its files need, declared here and worked on by a file per concern:
//   ObjectTable.cpp          the open, the lock, the columns, the load and the statements of
//                            the object list
//   ObjectTableRecovery.cpp  damage found (the file read through at the open, SQLite's codes
//                            for a damaged or unusable table) and the recovery: the table set
//                            aside, "DB.db.recovery", the rows read past broken pages, the
//                            new table
// Engine thread only.
#pragma once

#include "engine/ObjectTable.h"

#include "platform/FileLock.h"

#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcObjects)

namespace tarvo::engine {

inline QString Text(const std::string& text)
{
    return QString::fromStdString(text);
}

// Every column of a whole table, in order; the first three are the ones every table has.
inline constexpr const char* kColumns[] = {"ObjectID",        "IP",         "PhoneNumber", "GPRSPingInterval",
                                           "GSMPingInterval", "DeviceType", "DeviceVer",   "DeviceIMEI"};

// ObjectTable.cpp
TObjectTable::TRow RowOf(const QSqlQuery& query, int first);
QString FullDisk(const QString& path);
QString SqlWords(const QSqlError& error);
QString WithFullDisk(const QString& failure, const QString& path);

// ObjectTableRecovery.cpp
bool IsDamage(const QSqlError& error);
bool MakesTableUnusable(const QSqlError& error);
QString CheckWhole(const QString& path, const QString& name, QString* damage);

struct TObjectTable::TImpl {
    QString ConnectionName;
    QString Path;
    platform::TFileLock Lock;
    std::chrono::milliseconds LockPatience = kLockPatience;
    QString LastError;
    QSqlError LastSqlError;
    // Why the table must be set aside, in SQLite's words; empty when it need not be. Set
    // when the open finds the file damaged, and when a table that SQLite reads refuses a
    // statement of ours (Unusable).
    QString Damage;
    bool Unusable = false;
    std::optional<TRecovery> Recovered;
    // A recovery that waits for room on the disk (PendingRecovery).
    std::optional<TRecovery> Pending;
    // The last failed step of a recovery found no room: the disk full, or SQLite found no
    // room for the new table's rows (SqliteFull) on a disk with some left.
    bool WantsRoom = false;
    bool SqliteFull = false;
    // The last failure of a retried recovery other than want of room, logged once.
    QString RetryFailure;
    // Damage met by a statement of the running engine is logged once: every later
    // statement fails the same way.
    bool DamageLogged = false;
    // A table created by this open: its columns are all new, and adding them is no upgrade
    // worth a line in the log.
    bool Created = false;
    // Statements are prepared once and run with new values each time.
    std::unordered_map<QString, QSqlQuery> Prepared;

    QSqlDatabase Db() const { return QSqlDatabase::database(ConnectionName, false); }

    // ObjectTable.cpp
    void LogFailure(const char* what, const QSqlError& error);
    bool Run(const char* what, const QString& sql, const QVariantList& values);
    bool Update(const char* what, const char* column, const std::string& objectId, const QVariant& value);
    bool StartFailed(const QSqlError& error, const QString& failure, QString* reason);
    QString OpenDatabase(const QString& file, bool wal);
    QString Connect(const QString& file, bool wal, bool check, bool exclusive);
    QString SetUp(const QSqlDatabase& db, const QString& file, bool wal, bool check, bool exclusive);
    void CloseDatabase();
    std::vector<QString> Columns() const;
    bool AddColumn(const QString& column, const QString& type, QString* error);
    void LogAdded(const QString& column) const;
    bool UpgradeColumns(QString* error);

    // ObjectTableRecovery.cpp
    bool InsertRows(const std::vector<TRow>& rows, bool replace, QString* error);
    void WaitForRoom(const TRecovery& recovery, const QString& failure);
    bool BeginRecovery(const TRecovery& recovery, QString* error);
    bool FinishRecovery(TRecovery recovery, const std::vector<TRow>* list, QString* error);
    std::vector<TRow> ReadDamagedRows(const TRecovery& recovery);
    std::size_t CountRows();
    std::optional<TRecovery> InterruptedRecovery();
};

} // namespace tarvo::engine
