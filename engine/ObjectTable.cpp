#include "engine/ObjectTable.h"

#include "platform/AtomicFile.h"
#include "platform/FileLock.h"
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

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcObjects, "tarvo.objects")

namespace tarvo::engine {

namespace {

// The columns a table from an older installation may lack, in the order they are added.
struct TColumn {
    const char* Name;
    const char* Type;
};
constexpr TColumn kUpgradeColumns[] = {
    {"GPRSPingInterval", "FLOAT"}, {"GSMPingInterval", "FLOAT"}, {"DeviceType", "SMALLINT"},
    {"DeviceVer", "CHAR(100)"},    {"DeviceIMEI", "CHAR(50)"},
};

QString Text(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string StdText(const QVariant& value)
{
    return value.isNull() ? std::string() : value.toString().toStdString();
}

// A whole number of seconds from a FLOAT column; an empty or unreadable value is 0
// (unknown), so rows written before the column existed load.
std::int32_t Interval(const QVariant& value)
{
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (value.isNull() || !ok || !std::isfinite(number) || std::fabs(number) > 2e9)
        return 0;
    return static_cast<std::int32_t>(std::lround(number));
}

// Every column of a whole table, in order; the first three are the ones every table has.
constexpr const char* kColumns[] = {"ObjectID",        "IP",         "PhoneNumber", "GPRSPingInterval",
                                    "GSMPingInterval", "DeviceType", "DeviceVer",   "DeviceIMEI"};

// The longest text each column gives an object, in the order of kColumns (0: no text
// column), so that every object's "AddObject=" line stays far below the longest line the
// link carries: the widths the table declares (the device's version and IMEI) or keeps in
// the record (the object number: 5 decimal digits at most), and a little room beyond the
// longest the receiver writes for the addresses (a dotted IPv4 address, a phone number).
constexpr int kTextBounds[] = {6, 15, 32, 0, 0, 0, 100, 50};
static_assert(std::size(kTextBounds) == std::size(kColumns));

// The columns for a load: each text column read no further than one character past its
// bound, so that a value of any length costs what a value just too long does.
QString BoundedColumns()
{
    QStringList columns;
    for (std::size_t i = 0; i < std::size(kColumns); ++i) {
        const QLatin1String column(kColumns[i]);
        columns << (kTextBounds[i] == 0 ? QString(column)
                                        : QStringLiteral("substr(%1, 1, %2)").arg(column).arg(kTextBounds[i] + 1));
    }
    return columns.join(u',');
}

// Cuts UTF-8 text after its `count`th character; true when it was longer.
bool CutAfter(std::string& text, int count)
{
    std::size_t at = 0;
    for (int characters = 0; at < text.size(); ++at) {
        const bool starts = (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
        if (starts && characters++ == count)
            break;
    }
    if (at >= text.size())
        return false;
    text.resize(at);
    return true;
}

// Keeps a loaded row's texts within kTextBounds, cut where longer; false for a row whose
// object number is longer than any, which cut would be another object's: it is left out.
// Either is said in one log line naming the object.
bool KeepWithinBounds(TObjectTable::TRow& row)
{
    std::string shown = row.ObjectID;
    if (CutAfter(shown, kTextBounds[0])) {
        std::replace_if(shown.begin(), shown.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, '?');
        qCWarning(lcObjects).noquote() << QStringLiteral("a row of the object table was left out: its ObjectID \"%1...\" "
                                                         "is longer than an object number may be")
                                              .arg(QString::fromStdString(shown));
        return false;
    }
    QStringList cuts;
    std::string* texts[] = {nullptr, &row.IP, &row.PhoneNumber, nullptr, nullptr, nullptr, &row.DeviceVer,
                            &row.DeviceIMEI};
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        if (texts[i] && CutAfter(*texts[i], kTextBounds[i]))
            cuts << QStringLiteral("%1 cut to %2 characters").arg(QLatin1String(kColumns[i])).arg(kTextBounds[i]);
    }
    if (!cuts.isEmpty())
        qCWarning(lcObjects).noquote() << QStringLiteral("object %1 of the object table: %2, longer than an object's "
                                                         "fields may be")
                                              .arg(QString::fromStdString(row.ObjectID), cuts.join(QStringLiteral(", ")));
    return true;
}

// A row from the query's columns `first` .. `first` + 7, in the order of kColumns.
TObjectTable::TRow RowOf(const QSqlQuery& query, int first)
{
    TObjectTable::TRow row;
    row.ObjectID = StdText(query.value(first));
    row.IP = StdText(query.value(first + 1));
    row.PhoneNumber = StdText(query.value(first + 2));
    row.GPRSPingInterval = Interval(query.value(first + 3));
    row.GSMPingInterval = Interval(query.value(first + 4));
    bool ok = false;
    const QVariant type = query.value(first + 5);
    const int number = type.toInt(&ok);
    if (!type.isNull() && ok)
        row.DeviceType = static_cast<std::uint8_t>(number);
    row.DeviceVer = StdText(query.value(first + 6));
    row.DeviceIMEI = StdText(query.value(first + 7));
    return row;
}

// Every row, in table order, its texts within their bounds: what the load reads.
QString SelectAll()
{
    return QStringLiteral("SELECT %1 FROM DB ORDER BY rowid").arg(BoundedColumns());
}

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

QString OsError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The cause of a failure that SQLite tells only as "unable to open database file" or
// "disk I/O error", when it is a full disk; empty when the disk has room.
QString FullDisk(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    struct statvfs disk {};
    if (::statvfs(QFile::encodeName(folder).constData(), &disk) != 0)
        return {};
    const unsigned long long free = static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize;
    // Opening a table takes some 40 KiB: its log and the log's index.
    if (free >= 64 * 1024)
        return {};
    return QStringLiteral("the disk that holds %1 is full (%2 KiB free)").arg(folder).arg(free / 1024);
}

// `failure`, with the full disk behind it when that is the cause.
QString WithFullDisk(const QString& failure, const QString& path)
{
    const QString full = FullDisk(path);
    return full.isEmpty() ? failure : QStringLiteral("%1; %2").arg(failure, full);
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

} // namespace

struct TObjectTable::TImpl {
    QString ConnectionName;
    QString Path;
    platform::TFileLock Lock;
    QString LastError;
    QSqlError LastSqlError;
    // Why the table must be set aside, in SQLite's words; empty when it need not be. Set
    // when the open finds the file damaged, and when a table that SQLite reads refuses a
    // statement of ours (Unusable).
    QString Damage;
    bool Unusable = false;
    std::optional<TRecovery> Recovered;
    // Damage met by a statement of the running engine is logged once: every later
    // statement fails the same way.
    bool DamageLogged = false;
    // A table created by this open: its columns are all new, and adding them is no upgrade
    // worth a line in the log.
    bool Created = false;
    // Statements are prepared once and run with new values each time.
    std::unordered_map<QString, QSqlQuery> Prepared;

    QSqlDatabase Db() const { return QSqlDatabase::database(ConnectionName, false); }

    // Logs a statement that failed; LastError holds its error.
    void LogFailure(const char* what, const QSqlError& error)
    {
        LastSqlError = error;
        if (!IsDamage(error)) {
            qCWarning(lcObjects).noquote() << what << "failed:" << LastError;
            return;
        }
        if (std::exchange(DamageLogged, true))
            return;
        qCCritical(lcObjects).noquote()
            << QStringLiteral("the object table %1 is damaged (%2): changes to the objects are not kept until the "
                              "next start sets it aside and keeps what can still be read from it")
                   .arg(Path, error.databaseText());
    }

    // Runs one statement with bound values; a failure is logged with its error.
    bool Run(const char* what, const QString& sql, const QVariantList& values)
    {
        QSqlDatabase db = Db();
        if (!db.isOpen() || !Damage.isEmpty()) {
            LastError = QStringLiteral("the object table is not open");
            LastSqlError = QSqlError();
            qCWarning(lcObjects).noquote() << what << "failed:" << LastError;
            return false;
        }
        auto it = Prepared.find(sql);
        if (it == Prepared.end()) {
            QSqlQuery query(db);
            if (!query.prepare(sql)) {
                LastError = query.lastError().text();
                LogFailure(what, query.lastError());
                return false;
            }
            it = Prepared.emplace(sql, std::move(query)).first;
        }
        QSqlQuery& query = it->second;
        for (int i = 0; i < values.size(); ++i)
            query.bindValue(i, values[i]);
        const bool ok = query.exec();
        if (!ok) {
            LastError = query.lastError().text();
            LogFailure(what, query.lastError());
        }
        query.finish();
        return ok;
    }

    bool Update(const char* what, const char* column, const std::string& objectId, const QVariant& value)
    {
        // Equality, not LIKE: an object number is matched as it is, never as a pattern.
        return Run(what, QStringLiteral("UPDATE DB SET %1 = ? WHERE ObjectID = ? COLLATE NOCASE").arg(column),
                   {value, Text(objectId)});
    }

    // A statement of the start failed with `error`: when it is one the table will always
    // refuse, the table is to be set aside (Damage). False, with the reason, in any case.
    bool StartFailed(const QSqlError& error, const QString& failure, QString* reason)
    {
        if (IsDamage(error) || MakesTableUnusable(error)) {
            Damage = error.databaseText();
            Unusable = !IsDamage(error);
        }
        LastError = failure;
        if (reason)
            *reason = failure;
        return false;
    }

    // Opens the SQLite file `file` (made first, when missing, with the table's mode) as this
    // table's connection, reads it through, and creates table DB in it when it has none;
    // `wal` keeps it in write-ahead-log mode. The reason when that fails, with Damage set
    // when the file is damaged or the table of no use; empty when it is open. A damaged
    // file is found without a writer, so that it stays as it was.
    QString OpenDatabase(const QString& file, bool wal)
    {
        Damage.clear();
        Unusable = false;
        // SQLite makes a new database 0644 whatever the umask and gives its -wal, -shm and
        // -journal files the database's mode. Created here first, the table and its side
        // files are 0600; a table that exists keeps the mode it has.
        if (const int fd = platform::CreateNewFile(file, O_WRONLY, platform::kPrivateFileMode); fd >= 0)
            ::close(fd);
        // SQLite says only "unable to open database file" of what it cannot open.
        const int probe = ::open(QFile::encodeName(file).constData(), O_RDWR | O_CLOEXEC);
        if (probe < 0) {
            const int failure = errno;
            return QStringLiteral("cannot open the object table %1: %2")
                .arg(file, failure == EISDIR ? QStringLiteral("it is a folder") : OsError(failure));
        }
        ::close(probe);
        // The whole file is read through at every start, so that damage is found here, where
        // the file can still be set aside, and not by the statements of a running engine.
        QString damage;
        const QString unread = CheckWhole(file, ConnectionName + QStringLiteral("-check"), &damage);
        if (!damage.isEmpty()) {
            Damage = damage;
            return QStringLiteral("the object table %1 is damaged: %2").arg(file, damage);
        }
        QString failure = Connect(file, wal, !unread.isEmpty(), false);
        const QString full = failure.isEmpty() || !Damage.isEmpty() ? QString() : FullDisk(file);
        if (!full.isEmpty() && wal) {
            // The log's index, a file of its own, needs room; held by this engine alone, the
            // table keeps it in memory instead. The engine runs, and refuses the reports it
            // cannot keep, until the disk has room again.
            failure = Connect(file, wal, true, true);
            if (failure.isEmpty())
                qCWarning(lcObjects).noquote()
                    << QStringLiteral("the object table %1 is held by this engine alone until its next start, as %2; "
                                      "no other program can read it meanwhile")
                           .arg(file, full);
        }
        return failure.isEmpty() || !Damage.isEmpty() ? failure : WithFullDisk(failure, file);
    }

    // Opens the connection and sets the table up (SetUp). The reason when that fails; the
    // connection is then closed.
    QString Connect(const QString& file, bool wal, bool check, bool exclusive)
    {
        QString failure;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), ConnectionName);
            db.setDatabaseName(file);
            failure = db.open() ? SetUp(db, file, wal, check, exclusive)
                                : QStringLiteral("cannot open the object table %1: %2").arg(file, db.lastError().text());
        }
        if (!failure.isEmpty())
            CloseDatabase();
        return failure;
    }

    QString SetUp(const QSqlDatabase& db, const QString& file, bool wal, bool check, bool exclusive)
    {
        QSqlQuery pragma(db);
        const auto failed = [&](const QString& what) {
            QString failure;
            StartFailed(pragma.lastError(), what.arg(file, pragma.lastError().text()), &failure);
            return failure;
        };
        if (exclusive)
            pragma.exec(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE"));
        pragma.exec(QStringLiteral("PRAGMA busy_timeout=2000"));
        // A file that could not be read without a writer is read through here.
        if (check && !pragma.exec(QStringLiteral("PRAGMA quick_check(1)")))
            return failed(QStringLiteral("cannot read the object table %1: %2"));
        if (check && pragma.next() && pragma.value(0).toString() != QLatin1String("ok")) {
            Damage = pragma.value(0).toString().remove(QStringLiteral("*** in database main ***")).simplified();
            return QStringLiteral("the object table %1 is damaged: %2").arg(file, Damage);
        }
        if (wal) {
            pragma.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
            // The table mirrors the list; losing the last moments before a power cut costs a
            // few address updates, not events, so commits need not wait for the disk.
            pragma.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
        }
        Created = pragma.exec(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='table' AND name='DB'")) &&
                  !pragma.next();
        if (!pragma.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS DB (ObjectID TEXT, IP TEXT, PhoneNumber TEXT)")))
            return failed(QStringLiteral("cannot create the object table %1: %2"));
        return {};
    }

    void CloseDatabase()
    {
        Prepared.clear();
        if (!QSqlDatabase::contains(ConnectionName))
            return;
        {
            QSqlDatabase db = QSqlDatabase::database(ConnectionName, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(ConnectionName);
    }

    // Writes `rows` into the table open now, in one transaction.
    bool InsertRows(const std::vector<TRow>& rows, QString* error)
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
    bool FinishRecovery(TRecovery recovery, QString* error)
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

    std::size_t CountRows()
    {
        QSqlQuery count(Db());
        return count.exec(QStringLiteral("SELECT count(*) FROM DB")) && count.next()
                   ? static_cast<std::size_t>(count.value(0).toLongLong())
                   : 0;
    }

    // A recovery that a crash interrupted, as the recovery file beside the table says; none
    // when there is no such file, or it does not name a place beside the table.
    std::optional<TRecovery> InterruptedRecovery()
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

    std::vector<QString> Columns() const
    {
        std::vector<QString> columns;
        const QSqlRecord record = Db().record(QStringLiteral("DB"));
        for (int i = 0; i < record.count(); ++i)
            columns.push_back(record.fieldName(i));
        return columns;
    }

    // Adds one column unless the table has it; true when it was added.
    bool AddColumn(const QString& column, const QString& type, QString* error)
    {
        for (const QString& existing : Columns()) {
            if (existing.compare(column, Qt::CaseInsensitive) == 0)
                return false;
        }
        // Names and types come from the fixed list above, never from outside. A changed
        // table invalidates prepared statements.
        Prepared.clear();
        if (!Run("adding a column", QStringLiteral("ALTER TABLE DB ADD %1 %2").arg(column, type), {})) {
            return StartFailed(LastSqlError,
                               QStringLiteral("cannot add the column %1 to the object table: %2").arg(column, LastError),
                               error);
        }
        return true;
    }

    void LogAdded(const QString& column) const
    {
        if (!Created)
            qCInfo(lcObjects).noquote() << "object table: column" << column << "added";
    }

    // Adds the missing columns and the index, and reads the table as the load will: all or
    // nothing, so that a table that refuses any of it is set aside as it was made.
    bool UpgradeColumns(QString* error)
    {
        QSqlQuery step(Db());
        if (!step.exec(QStringLiteral("SAVEPOINT upgrade")))
            return StartFailed(step.lastError(),
                               QStringLiteral("cannot upgrade the object table: %1").arg(step.lastError().text()), error);
        bool ok = true;
        QStringList added;
        for (const TColumn& column : kUpgradeColumns) {
            QString failure;
            if (AddColumn(QString::fromLatin1(column.Name), QString::fromLatin1(column.Type), &failure))
                added << QString::fromLatin1(column.Name);
            else if (!failure.isEmpty()) {
                if (error)
                    *error = failure;
                ok = false;
                break;
            }
        }
        if (ok && !step.exec(SelectAll() + QStringLiteral(" LIMIT 0")))
            ok = StartFailed(step.lastError(),
                             QStringLiteral("cannot read the object table: %1").arg(step.lastError().text()), error);
        // Every update finds its row by number.
        if (ok)
            step.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS DB_ObjectID ON DB (ObjectID COLLATE NOCASE)"));
        if (!ok)
            step.exec(QStringLiteral("ROLLBACK TO upgrade"));
        step.exec(QStringLiteral("RELEASE upgrade"));
        Prepared.clear(); // made for the columns as they were within the savepoint
        if (ok)
            std::for_each(added.begin(), added.end(), [this](const QString& column) { LogAdded(column); });
        return ok;
    }
};

TObjectTable::TObjectTable() : m_impl(std::make_unique<TImpl>())
{
    static std::atomic<int> counter{0};
    m_impl->ConnectionName = QStringLiteral("tarvo-objects-%1").arg(++counter);
}

TObjectTable::~TObjectTable()
{
    Close();
}

bool TObjectTable::Open(const QString& path, QString* error)
{
    Close();
    TImpl& d = *m_impl;
    const auto fail = [&](const QString& message) {
        d.LastError = message;
        if (error)
            *error = message;
        if (d.Damage.isEmpty())
            Close();
        return false;
    };

    const QString lockPath = path + QStringLiteral(".lock");
    switch (d.Lock.Lock(lockPath, false)) {
    case platform::TFileLock::TResult::Locked:
        break;
    case platform::TFileLock::TResult::Held: {
        QFile file(lockPath);
        const qint64 pid = file.open(QIODevice::ReadOnly) ? file.readLine(32).trimmed().toLongLong() : 0;
        return fail(QStringLiteral("the object table %1 is in use by another engine%2")
                        .arg(QFileInfo(path).absoluteFilePath(),
                             pid > 0 ? QStringLiteral(" (process %1)").arg(pid) : QString()));
    }
    case platform::TFileLock::TResult::Failed: {
        const int failure = d.Lock.Error();
        const bool folder =
            failure == ENOENT || failure == ENOTDIR || failure == EACCES || failure == EPERM || failure == EROFS;
        return fail(QStringLiteral("cannot create the lock file %1 of the object table: %2%3")
                        .arg(QFileInfo(lockPath).absoluteFilePath(), OsError(failure),
                             folder ? QStringLiteral(" (does the folder exist, and may this user write to it?)")
                                    : QString()));
    }
    }
    // The lock file names its owner for whoever finds it taken; a full disk leaves it
    // empty, which takes nothing from the lock.
    const QByteArray owner = QByteArray::number(static_cast<qint64>(::getpid())) + '\n';
    if (::ftruncate(d.Lock.Fd(), 0) == 0)
        [[maybe_unused]] const ssize_t written = ::pwrite(d.Lock.Fd(), owner.constData(), owner.size(), 0);
    d.Path = path;

    if (std::optional<TRecovery> interrupted = d.InterruptedRecovery()) {
        qCWarning(lcObjects).noquote()
            << QStringLiteral("the recovery of the object table %1 was interrupted: this start finishes it").arg(path);
        return d.FinishRecovery(std::move(*interrupted), error) || fail(d.LastError);
    }
    if (const QString failure = d.OpenDatabase(path, true); !failure.isEmpty())
        return fail(failure);
    if (d.Created)
        qCInfo(lcObjects).noquote() << "object table" << path << "created";
    return true;
}

void TObjectTable::Close()
{
    m_impl->CloseDatabase();
    m_impl->Lock.Unlock();
    m_impl->Damage.clear();
    m_impl->Unusable = false;
    m_impl->Recovered.reset();
    m_impl->DamageLogged = false;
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

bool TObjectTable::IsOpen() const
{
    return m_impl->Db().isOpen() && m_impl->Damage.isEmpty();
}

std::vector<QString> TObjectTable::Columns() const
{
    return m_impl->Columns();
}

bool TObjectTable::AddTableColumn(const QString& column, const QString& type, QString* error)
{
    if (!m_impl->AddColumn(column, type, error))
        return false;
    m_impl->LogAdded(column);
    return true;
}

bool TObjectTable::UpgradeTable(QString* error)
{
    return m_impl->UpgradeColumns(error);
}

bool TObjectTable::LoadRows(std::vector<TRow>& rows, QString* error)
{
    QSqlQuery query(m_impl->Db());
    query.setForwardOnly(true);
    bool ok = query.exec(SelectAll());
    while (ok && query.next()) {
        TRow row = RowOf(query, 0);
        if (KeepWithinBounds(row))
            rows.push_back(std::move(row));
    }
    // A step that fails ends the scan as the end of the table does.
    if (ok && !query.lastError().isValid())
        return true;
    return m_impl->StartFailed(query.lastError(),
                               QStringLiteral("cannot read the object table: %1").arg(query.lastError().text()), error);
}

bool TObjectTable::Insert(const codec::TMyObject& object)
{
    return m_impl->Run("inserting an object",
                       QStringLiteral("INSERT INTO DB (ObjectID, IP, PhoneNumber, GPRSPingInterval, "
                                      "GSMPingInterval, DeviceType) VALUES (?, ?, ?, ?, ?, ?)"),
                       {Text(object.ObjectID), Text(object.IP), Text(object.PhoneNumber), object.GPRSPingInterval,
                        object.GSMPingInterval, object.DeviceType});
}

bool TObjectTable::UpdateIP(const std::string& objectId, const std::string& ip)
{
    return m_impl->Update("updating an address", "IP", objectId, Text(ip));
}

bool TObjectTable::UpdatePhoneNumber(const std::string& objectId, const std::string& phoneNumber)
{
    return m_impl->Update("updating a phone number", "PhoneNumber", objectId, Text(phoneNumber));
}

bool TObjectTable::UpdateGPRSPingInterval(const std::string& objectId, std::int32_t interval)
{
    return m_impl->Update("updating a GPRS interval", "GPRSPingInterval", objectId, interval);
}

bool TObjectTable::UpdateGSMPingInterval(const std::string& objectId, std::int32_t interval)
{
    return m_impl->Update("updating a GSM interval", "GSMPingInterval", objectId, interval);
}

bool TObjectTable::UpdateDeviceType(const std::string& objectId, std::uint8_t deviceType)
{
    return m_impl->Update("updating a device type", "DeviceType", objectId, deviceType);
}

bool TObjectTable::Delete(const std::string& objectId)
{
    return m_impl->Run("removing an object", QStringLiteral("DELETE FROM DB WHERE ObjectID = ? COLLATE NOCASE"),
                       {Text(objectId)});
}

bool TObjectTable::DeleteAll()
{
    return m_impl->Run("removing all objects", QStringLiteral("DELETE FROM DB"), {});
}

QString TObjectTable::LastError() const
{
    return m_impl->LastError;
}

} // namespace tarvo::engine
