// The recovery of an object table that cannot serve: damage found (the file read through
// at the open, SQLite's codes for a file that is no whole database and for a table that
// refuses our statements), the table set aside with its logs, the "DB.db.recovery" file
// that lets a start after a crash finish the recovery, the rows read from it past broken
// pages, and the new table that holds them; or, on a disk too full for that, the recovery
// that waits for room and makes the new table from the object list once there is some.
#include "engine/ObjectTable.h"
#include "engine/ObjectTableImpl.h"

#include "platform/AtomicFile.h"
#include "platform/FileModes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUrl>
#include <QVariant>

#include <iterator>
#include <limits>
#include <utility>

#include <sys/stat.h>

namespace tarvo::engine {

namespace {

// SQLite's result codes for a file that is not, or no longer, a whole database:
// SQLITE_CORRUPT and SQLITE_NOTADB; and for statements of ours that a table SQLite reads
// refuses all the same (a table of another make: WITHOUT ROWID, STRICT with other column
// types, a column missing, a view by that name): SQLITE_ERROR, SQLITE_CONSTRAINT and
// SQLITE_MISMATCH. Qt's driver gives SQLite's code as the native error code, an extended
// one included, whose low byte is the primary code.
constexpr int kSqliteError = 1;
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteFull = 13;
constexpr int kSqliteConstraint = 19;
constexpr int kSqliteMismatch = 20;
constexpr int kSqliteNotADatabase = 26;

int PrimaryCode(const QSqlError& error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok) & 0xFF;
    return ok ? code : -1;
}

// The files SQLite keeps beside a database that hold changes of their own: its
// write-ahead log and a rollback journal. Left beside a new file of the same name, they
// would be played into it. (The log's index, "-shm", holds nothing the log does not.)
const QStringList& Logs()
{
    static const QStringList logs{QStringLiteral("-wal"), QStringLiteral("-journal")};
    return logs;
}

void RemoveSideFiles(const QString& path)
{
    for (const QString& side : Logs())
        QFile::remove(path + side);
    QFile::remove(path + QStringLiteral("-shm"));
}

bool Exists(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// What reading a damaged file leaves beside it, also when a kill ends the reading: the
// log's index, which holds nothing of its own, and an empty log. A log that holds changes
// came with the file and stays with it.
void RemoveReadingLeftovers(const QString& file)
{
    QFile::remove(file + QStringLiteral("-shm"));
    for (const QString& log : Logs()) {
        if (QFileInfo(file + log).size() == 0)
            QFile::remove(file + log);
    }
}

// The file beside the table that says a recovery is under way: the name under which the
// table is set aside, whether it was damaged or of no use to us, and why, a line each.
// Written before anything is moved and removed once the new table is in place, so that a
// start after a crash at any step in between finishes that recovery instead of beginning
// another: one damaged table is set aside once.
constexpr const char* kRecoverySuffix = ".recovery";
constexpr const char* kDamagedWord = "damaged";
constexpr const char* kUnusableWord = "unusable";
// Where the new table is made before it takes the damaged one's place.
constexpr const char* kNewSuffix = ".new";

// Reads on from the row `from` in rowid order (`query` selects the rowid, then the columns
// of kColumns, from a rowid bound to its one placeholder on). With `rows`, until the end
// of the table or a step that fails, and `from` then follows the last row read; without,
// one row only (a probe). True when no step failed.
bool ReadOn(QSqlQuery& query, qint64& from, std::vector<TObjectTable::TRow>* rows)
{
    query.bindValue(0, from);
    bool ok = query.exec();
    while (ok && query.next()) {
        if (!rows)
            break;
        rows->push_back(RowOf(query, 1));
        const qint64 rowid = query.value(0).toLongLong();
        if (rowid == std::numeric_limits<qint64>::max())
            break;
        from = rowid + 1;
    }
    ok = ok && !query.lastError().isValid();
    query.finish();
    return ok;
}

// Every row of table DB that can still be read through `db`, in table order. A scan that
// meets a broken page goes on from the first row after it that a look-up by rowid reaches:
// look-ups that land in the broken part fail, so the first one that does not is found by
// steps that double, then halve. A table without rowids is read in its own order, as far
// as it goes.
void ScanReadableRows(const QSqlDatabase& db, std::vector<TObjectTable::TRow>& rows)
{
    // A table of an older installation lacks some columns.
    const QSqlRecord record = db.record(QStringLiteral("DB"));
    QStringList columns;
    for (const char* column : kColumns)
        columns << (record.contains(QLatin1String(column)) ? QLatin1String(column) : QLatin1String("NULL"));
    QSqlQuery query(db);
    const QString list = columns.join(u',');
    if (!query.prepare(QStringLiteral("SELECT rowid,%1 FROM DB WHERE rowid >= ? ORDER BY rowid").arg(list))) {
        query.setForwardOnly(true);
        if (query.exec(QStringLiteral("SELECT %1 FROM DB").arg(list)))
            while (query.next())
                rows.push_back(RowOf(query, 0));
        return;
    }
    constexpr qint64 kLast = std::numeric_limits<qint64>::max();
    qint64 from = std::numeric_limits<qint64>::min();
    while (!ReadOn(query, from, &rows)) {
        qint64 broken = from; // a look-up from here fails
        qint64 reached = kLast;
        bool found = false;
        for (qint64 step = 1; !found && broken < kLast; step = step > kLast / 2 ? kLast : step * 2) {
            qint64 at = broken > kLast - step ? kLast : broken + step;
            found = ReadOn(query, at, nullptr);
            (found ? reached : broken) = at;
        }
        if (!found)
            return;
        while (reached - broken > 1) {
            qint64 middle = broken + (reached - broken) / 2;
            (ReadOn(query, middle, nullptr) ? reached : broken) = middle;
        }
        from = reached; // past `broken`: every turn reads on from further on
    }
}

// The rows of the table file read through `database` with `options`, by a connection `name`
// of its own.
std::vector<TObjectTable::TRow> ReadRows(const QString& database, const QString& options, const QString& name)
{
    std::vector<TObjectTable::TRow> rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(database);
        db.setConnectOptions(options);
        if (db.open()) {
            QSqlQuery pragma(db);
            // writable_schema: a file cut short is read as far as it goes instead of refused.
            if (pragma.exec(QStringLiteral("PRAGMA writable_schema=ON")))
                ScanReadableRows(db, rows);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

// The rows of the table file at `path` that can still be read, through a connection
// `name` of its own that writes nothing into the file. A log of changes beside it is read
// with it, through the log's index that SQLite makes beside it, which takes room. Without
// such a log, or where that room cannot be had (a full disk), the file alone is read as a
// file nobody changes, which makes nothing beside it.
std::vector<TObjectTable::TRow> ReadableRows(const QString& path, const QString& name)
{
    std::vector<TObjectTable::TRow> rows;
    if (QFileInfo(path + QStringLiteral("-wal")).size() > 0)
        rows = ReadRows(path, QStringLiteral("QSQLITE_OPEN_READONLY"), name);
    if (rows.empty())
        rows = ReadRows(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) + QStringLiteral("?immutable=1"),
                        QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI"), name);
    return rows;
}

} // namespace

bool IsDamage(const QSqlError& error)
{
    const int code = PrimaryCode(error);
    return code == kSqliteCorrupt || code == kSqliteNotADatabase;
}

// Our statements are fixed: one that the table refuses this way never runs on it.
bool MakesTableUnusable(const QSqlError& error)
{
    const int code = PrimaryCode(error);
    return code == kSqliteError || code == kSqliteConstraint || code == kSqliteMismatch;
}

// Reads the whole file at `path` through a connection `name` of its own that writes
// nothing, so that a damaged file is found as it was, its log not played into it. The
// reason when it is damaged (SQLite's words, also in `damage`) or cannot be read so: a
// file that needs a writer first (a rollback journal a crash left, to be played back; the
// log's index, which a full disk has no room for) is no damage.
QString CheckWhole(const QString& path, const QString& name, QString* damage)
{
    QString failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000"));
        if (!db.open()) {
            failure = db.lastError().text();
        } else {
            QSqlQuery check(db);
            if (!check.exec(QStringLiteral("PRAGMA quick_check(1)"))) {
                failure = check.lastError().text();
                if (IsDamage(check.lastError()))
                    *damage = check.lastError().databaseText();
            } else if (check.next() && check.value(0).toString() != QLatin1String("ok")) {
                // SQLite's words, without the name of the database it always names first.
                *damage = check.value(0).toString().remove(QStringLiteral("*** in database main ***")).simplified();
                failure = *damage;
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return failure;
}
// Writes `rows` into the table open now, in one transaction; with `replace`, in place of
// the rows it holds.
bool TObjectTable::TImpl::InsertRows(const std::vector<TRow>& rows, bool replace, QString* error)
{
    QSqlDatabase db = Db();
    QSqlQuery insert(db);
    bool ok = db.transaction() && (!replace || insert.exec(QStringLiteral("DELETE FROM DB"))) &&
              insert.prepare(QStringLiteral("INSERT INTO DB (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
                                 .arg(QStringList(std::begin(kColumns), std::end(kColumns)).join(u',')));
    for (auto row = rows.begin(); ok && row != rows.end(); ++row) {
        const QVariantList values{Text(row->ObjectID),
                                  Text(row->IP),
                                  Text(row->PhoneNumber),
                                  row->GPRSPingInterval,
                                  row->GSMPingInterval,
                                  row->DeviceType ? QVariant(*row->DeviceType) : QVariant(),
                                  Text(row->DeviceVer),
                                  Text(row->DeviceIMEI)};
        for (int i = 0; i < values.size(); ++i)
            insert.bindValue(i, values[i]);
        ok = insert.exec();
    }
    if (ok && db.commit())
        return true;
    const QSqlError failed = insert.lastError().isValid() ? insert.lastError() : db.lastError();
    SqliteFull = PrimaryCode(failed) == kSqliteFull;
    if (error)
        *error = QStringLiteral("cannot write the recovered object table: %1").arg(SqlWords(failed));
    db.rollback();
    return false;
}

// A step of a recovery failed with `failure`: when for want of room on the disk
// (WantsRoom), the recovery waits for room (Pending) instead of failing the start.
void TObjectTable::TImpl::WaitForRoom(const TRecovery& recovery, const QString& failure)
{
    WantsRoom = std::exchange(SqliteFull, false) || !FullDisk(Path).isEmpty();
    if (WantsRoom && !Pending) {
        Pending = recovery;
        Pending->Waiting = failure;
    }
}

// Writes the recovery file, which says where the damaged table goes, before anything is
// moved. False with the reason when it cannot be written.
bool TObjectTable::TImpl::BeginRecovery(const TRecovery& recovery, QString* error)
{
    const QByteArray intent = (QFileInfo(recovery.AsidePath).fileName() + QLatin1Char('\n') +
                               QLatin1String(recovery.Unusable ? kUnusableWord : kDamagedWord) + QLatin1Char('\n') +
                               recovery.Reason + QLatin1Char('\n'))
                                  .toUtf8();
    QString failure;
    if (platform::WriteFileAtomically(Path + QLatin1String(kRecoverySuffix), intent, platform::kPrivateFileMode,
                                      &failure))
        return true;
    failure = WithFullDisk(QStringLiteral("cannot begin the recovery of the object table: %1").arg(failure), Path);
    LastError = failure;
    if (error)
        *error = failure;
    WaitForRoom(recovery, failure);
    return false;
}

// The rows that can still be read from the damaged file, where the recovery has got it to
// (beside the table once moved); what the reading made beside it goes again.
std::vector<TObjectTable::TRow> TObjectTable::TImpl::ReadDamagedRows(const TRecovery& recovery)
{
    const QString file = Exists(recovery.AsidePath) ? recovery.AsidePath : Path;
    std::vector<TRow> rows = ReadableRows(file, ConnectionName + QStringLiteral("-recovery"));
    RemoveReadingLeftovers(file);
    return rows;
}

// The table is set aside as `aside` (moved whole, with its logs) and a new table takes its
// place, open, holding the rows that can still be read from it, or `list` when given (the
// object list of an engine that ran while the recovery waited for room). Every step is
// passed over when a crash left it done, so a start that finds the recovery file runs this
// again to finish. False with the reason when a step fails: the recovery file stays, and
// the next start (or, for want of room, the next retry) goes on from there.
bool TObjectTable::TImpl::FinishRecovery(TRecovery recovery, const std::vector<TRow>* list, QString* error)
{
    const auto fail = [&](const QString& failure) {
        LastError = failure;
        if (error)
            *error = failure;
        WaitForRoom(recovery, failure);
        return false;
    };
    QString failure;
    if (!Exists(recovery.AsidePath)) {
        // What reading the file made beside it holds nothing; a log with changes goes with it.
        RemoveReadingLeftovers(Path);
        if (!platform::MoveDamagedFile(Path, recovery.AsidePath, Logs(), &failure))
            return fail(failure);
    }
    QFile::remove(Path + QStringLiteral("-shm"));
    // The new table is made whole beside the place, then put there: a stop half-way
    // leaves no part of a new table where the damaged one was.
    std::optional<std::size_t> rows;
    if (!Exists(Path)) {
        const std::vector<TRow> readable = list ? std::vector<TRow>() : ReadDamagedRows(recovery);
        const std::vector<TRow>& kept = list ? *list : readable;
        const QString fresh = Path + QLatin1String(kNewSuffix);
        QFile::remove(fresh);
        RemoveSideFiles(fresh);
        failure = OpenDatabase(fresh, false);
        const bool written = failure.isEmpty() && UpgradeColumns(&failure) && InsertRows(kept, false, &failure);
        CloseDatabase();
        bool exists = false;
        if (written && !platform::RenameNoReplace(fresh, Path, &exists, &failure))
            failure = QStringLiteral("cannot put the recovered object table in place: %1").arg(failure);
        if (!failure.isEmpty()) {
            QFile::remove(fresh);
            RemoveSideFiles(fresh);
            return fail(WithFullDisk(failure, Path));
        }
        platform::SyncFolderOf(Path);
        rows = kept.size();
    }
    // A kill while the damaged file was read leaves what the reading made beside it.
    RemoveReadingLeftovers(recovery.AsidePath);
    QFile::remove(Path + QLatin1String(kRecoverySuffix));
    failure = OpenDatabase(Path, true);
    if (!failure.isEmpty())
        return fail(failure);
    // A table an earlier try put in place holds the list as it was then.
    if (list && !rows && !InsertRows(*list, true, &failure)) {
        CloseDatabase();
        return fail(WithFullDisk(failure, Path));
    }
    recovery.Rows = rows ? *rows : list ? list->size() : CountRows();
    Recovered = std::move(recovery);
    Pending.reset();
    return true;
}

std::size_t TObjectTable::TImpl::CountRows()
{
    QSqlQuery count(Db());
    return count.exec(QStringLiteral("SELECT count(*) FROM DB")) && count.next()
               ? static_cast<std::size_t>(count.value(0).toLongLong())
               : 0;
}

// A recovery that a crash interrupted, as the recovery file beside the table says; none
// when there is no such file, or it does not name a place beside the table.
std::optional<TObjectTable::TRecovery> TObjectTable::TImpl::InterruptedRecovery()
{
    const QString intent = Path + QLatin1String(kRecoverySuffix);
    QFile file(intent);
    if (!file.exists())
        return std::nullopt;
    QStringList lines;
    if (file.open(QIODevice::ReadOnly))
        lines = QString::fromUtf8(file.read(64 * 1024)).split(QLatin1Char('\n'));
    const QString name = lines.value(0);
    const QString prefix = QFileInfo(Path).fileName() + QStringLiteral(".damaged-");
    // Never trusted further than a name beside the table.
    if (!name.startsWith(prefix) || name.contains(QLatin1Char('/')) || lines.size() < 3) {
        qCWarning(lcObjects).noquote() << QStringLiteral("%1 names no place beside the object table: removed")
                                              .arg(intent);
        QFile::remove(intent);
        return std::nullopt;
    }
    return TRecovery{Path, lines.value(2), QFileInfo(Path).dir().filePath(name), 0,
                     lines.value(1) == QLatin1String(kUnusableWord), {}};
}

bool TObjectTable::Damaged() const
{
    return !m_impl->Damage.isEmpty();
}

bool TObjectTable::Recover(QString* error)
{
    TImpl& d = *m_impl;
    if (d.Damage.isEmpty() || !d.Lock.Locked()) {
        if (error)
            *error = QStringLiteral("the object table is not damaged");
        return false;
    }
    // A table of no use is whole: closed, its log goes into it as usual.
    d.CloseDatabase();
    TRecovery recovery{d.Path, d.Damage, platform::FreeDamagedName(d.Path, Logs()), 0, d.Unusable, {}};
    d.Damage.clear();
    if (recovery.AsidePath.isEmpty()) {
        d.LastError = QStringLiteral("cannot set the damaged %1 aside: too many set aside beside it").arg(d.Path);
        if (error)
            *error = d.LastError;
        return false;
    }
    return d.BeginRecovery(recovery, error) && d.FinishRecovery(std::move(recovery), nullptr, error);
}

const TObjectTable::TRecovery* TObjectTable::PendingRecovery() const
{
    return m_impl->Pending ? &*m_impl->Pending : nullptr;
}

bool TObjectTable::RetryRecovery(const std::vector<TRow>& rows)
{
    TImpl& d = *m_impl;
    if (!d.Pending || !FullDisk(d.Path).isEmpty())
        return false;
    // Not pending while it runs: the statements of the new table's making run.
    TRecovery recovery = *std::exchange(d.Pending, std::nullopt);
    QString failure;
    const bool begun = Exists(d.Path + QLatin1String(kRecoverySuffix)) || Exists(recovery.AsidePath);
    if ((begun || d.BeginRecovery(recovery, &failure)) && d.FinishRecovery(recovery, &rows, &failure)) {
        d.RetryFailure.clear();
        return true;
    }
    if (!d.Pending)
        d.Pending = std::move(recovery);
    if (!d.WantsRoom && failure != std::exchange(d.RetryFailure, failure))
        qCWarning(lcObjects).noquote() << QStringLiteral("the damaged object table %1 still cannot be set aside: %2; "
                                                         "this is tried again every few seconds")
                                              .arg(d.Path, failure);
    return false;
}

const std::optional<TObjectTable::TRecovery>& TObjectTable::Recovered() const
{
    return m_impl->Recovered;
}

} // namespace tarvo::engine
