// The recovery of an object table that cannot serve: damage found (the file read through
// at the open, SQLite's codes for a file that is no whole database and for a table that
// refuses our statements), the table set aside with its logs, the "DB.db.recovery" file
// that lets a start after a crash finish the recovery, the rows read from it past broken
// pages, and the new table that holds them.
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

// The rows of the table file at `path` that can still be read, through a connection
// `name` of its own that writes nothing, not even its log into the file.
std::vector<TObjectTable::TRow> ReadableRows(const QString& path, const QString& name)
{
    std::vector<TObjectTable::TRow> rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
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
// Writes `rows` into the table open now, in one transaction.
bool TObjectTable::TImpl::InsertRows(const std::vector<TRow>& rows, QString* error)
{
    QSqlDatabase db = Db();
    QSqlQuery insert(db);
    bool ok = db.transaction() &&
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
    if (error)
        *error = QStringLiteral("cannot write the recovered object table: %1")
                     .arg((insert.lastError().isValid() ? insert.lastError() : db.lastError()).text());
    db.rollback();
    return false;
}

// The table is set aside as `aside` (moved whole, with its logs) and a new table holding
// the rows that can still be read from it takes its place, open. Every step is passed
// over when a crash left it done, so a start that finds the recovery file runs this
// again to finish. False with the reason when a step fails: the recovery file stays, and
// the next start goes on from there.
bool TObjectTable::TImpl::FinishRecovery(TRecovery recovery, QString* error)
{
    const auto fail = [&](const QString& failure) {
        LastError = failure;
        if (error)
            *error = failure;
        return false;
    };
    QString failure;
    if (!Exists(recovery.AsidePath)) {
        // An empty log holds nothing (reading the file read-only may have made it).
        for (const QString& log : Logs()) {
            if (QFileInfo(Path + log).size() == 0)
                QFile::remove(Path + log);
        }
        if (!platform::MoveDamagedFile(Path, recovery.AsidePath, Logs(), &failure))
            return fail(failure);
    }
    QFile::remove(Path + QStringLiteral("-shm"));
    // The new table is made whole beside the place, then put there: a stop half-way
    // leaves no part of a new table where the damaged one was.
    std::optional<std::size_t> rows;
    if (!Exists(Path)) {
        QStringList made; // by the reading, which needs them and leaves them empty
        for (const QString& side : Logs() + QStringList{QStringLiteral("-shm")}) {
            if (!Exists(recovery.AsidePath + side))
                made << recovery.AsidePath + side;
        }
        const std::vector<TRow> readable =
            ReadableRows(recovery.AsidePath, ConnectionName + QStringLiteral("-recovery"));
        for (const QString& file : made) {
            if (file.endsWith(QStringLiteral("-shm")) || QFileInfo(file).size() == 0)
                QFile::remove(file);
        }
        const QString fresh = Path + QLatin1String(kNewSuffix);
        QFile::remove(fresh);
        RemoveSideFiles(fresh);
        failure = OpenDatabase(fresh, false);
        const bool written = failure.isEmpty() && UpgradeColumns(&failure) && InsertRows(readable, &failure);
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
        rows = readable.size();
    }
    QFile::remove(Path + QLatin1String(kRecoverySuffix));
    failure = OpenDatabase(Path, true);
    if (!failure.isEmpty())
        return fail(failure);
    recovery.Rows = rows ? *rows : CountRows();
    Recovered = std::move(recovery);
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
                     lines.value(1) == QLatin1String(kUnusableWord)};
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
    TRecovery recovery{d.Path, d.Damage, platform::FreeDamagedName(d.Path, Logs()), 0, d.Unusable};
    d.Damage.clear();
    QString failure;
    if (recovery.AsidePath.isEmpty())
        failure = QStringLiteral("cannot set the damaged %1 aside: too many set aside beside it").arg(d.Path);
    const QByteArray intent = (QFileInfo(recovery.AsidePath).fileName() + QLatin1Char('\n') +
                               QLatin1String(recovery.Unusable ? kUnusableWord : kDamagedWord) + QLatin1Char('\n') +
                               recovery.Reason + QLatin1Char('\n'))
                                  .toUtf8();
    if (failure.isEmpty() && !platform::WriteFileAtomically(d.Path + QLatin1String(kRecoverySuffix), intent,
                                                             platform::kPrivateFileMode, &failure))
        failure = WithFullDisk(QStringLiteral("cannot begin the recovery of the object table: %1").arg(failure), d.Path);
    if (!failure.isEmpty()) {
        d.LastError = failure;
        if (error)
            *error = failure;
        return false;
    }
    return d.FinishRecovery(std::move(recovery), error);
}

const std::optional<TObjectTable::TRecovery>& TObjectTable::Recovered() const
{
    return m_impl->Recovered;
}

} // namespace tarvo::engine
