#include "engine/ObjectTable.h"

#include "platform/AtomicFile.h"
#include "platform/FileModes.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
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

// SQLite's result codes for a file that is not, or no longer, a whole database:
// SQLITE_CORRUPT and SQLITE_NOTADB. Qt's driver gives SQLite's code as the native error
// code, an extended one included, whose low byte is the primary code.
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteNotADatabase = 26;

bool IsDamage(const QSqlError& error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok) & 0xFF;
    return ok && (code == kSqliteCorrupt || code == kSqliteNotADatabase);
}

// The files SQLite keeps beside a database: its write-ahead log, the log's index and a
// rollback journal. Left beside a new file of the same name, a log or journal would be
// played into it.
constexpr const char* kSideFiles[] = {"-wal", "-shm", "-journal"};

void RemoveSideFiles(const QString& path)
{
    for (const char* side : kSideFiles)
        QFile::remove(path + QLatin1String(side));
}

// Keeps the damaged file at `path` and the logs beside it that hold its latest changes as
// "<copy>-wal" and "<copy>-journal", so that SQLite opens the copy as it opened the file.
// The copy's path, or empty with the reason.
QString CopyAside(const QString& path, QString* error)
{
    const QString copy = platform::CopyDamagedFile(path, platform::kPrivateFileMode, error);
    if (copy.isEmpty())
        return {};
    for (const char* side : {"-wal", "-journal"}) {
        QFile log(path + QLatin1String(side));
        if (log.size() == 0 || !log.open(QIODevice::ReadOnly))
            continue;
        bool exists = false;
        if (!platform::CopyToNewFile(log.handle(), copy + QLatin1String(side), platform::kPrivateFileMode, &exists,
                                     error))
            return {};
    }
    return copy;
}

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
// steps that double, then halve.
void ScanReadableRows(const QSqlDatabase& db, std::vector<TObjectTable::TRow>& rows)
{
    // A table of an older installation lacks some columns.
    const QSqlRecord record = db.record(QStringLiteral("DB"));
    QStringList columns{QStringLiteral("rowid")};
    for (const char* column : kColumns)
        columns << (record.contains(QLatin1String(column)) ? QLatin1String(column) : QLatin1String("NULL"));
    QSqlQuery query(db);
    if (!query.prepare(QStringLiteral("SELECT %1 FROM DB WHERE rowid >= ? ORDER BY rowid").arg(columns.join(u','))))
        return;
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

// The rows of the damaged file at `path` that can still be read, through a connection
// `name` of its own that writes nothing.
std::vector<TObjectTable::TRow> ReadableRows(const QString& path, const QString& name)
{
    std::vector<TObjectTable::TRow> rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery pragma(db);
            // writable_schema: a file cut short is read as far as it goes instead of refused.
            if (pragma.exec(QStringLiteral("PRAGMA query_only=ON")) &&
                pragma.exec(QStringLiteral("PRAGMA writable_schema=ON")))
                ScanReadableRows(db, rows);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

} // namespace

struct TObjectTable::TImpl {
    QString ConnectionName;
    QString Path;
    std::unique_ptr<QLockFile> Lock;
    QString LastError;
    // Why the last open found the file damaged, in SQLite's words; empty when it did not.
    QString Damage;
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
        if (!IsDamage(error)) {
            qCWarning(lcObjects).noquote() << what << "failed:" << LastError;
            return;
        }
        if (std::exchange(DamageLogged, true))
            return;
        qCCritical(lcObjects).noquote()
            << QStringLiteral("the object table %1 is damaged (%2): changes to the objects are not kept until the "
                              "next start copies it aside and keeps what can still be read from it")
                   .arg(Path, error.databaseText());
    }

    // Runs one statement with bound values; a failure is logged with its error.
    bool Run(const char* what, const QString& sql, const QVariantList& values)
    {
        QSqlDatabase db = Db();
        if (!db.isOpen() || !Damage.isEmpty()) {
            LastError = QStringLiteral("the object table is not open");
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

    // Opens the SQLite file `file` (made first, when missing, with the table's mode) as this
    // table's connection, reads it through, and creates table DB in it when it has none;
    // `wal` keeps it in write-ahead-log mode. The reason when that fails, with Damage set
    // when the file is damaged; empty when it is open. A damaged file stays connected, and
    // unused, until it has been copied: closing it may write its log into it.
    QString OpenDatabase(const QString& file, bool wal)
    {
        Damage.clear();
        // SQLite makes a new database 0644 whatever the umask and gives its -wal, -shm and
        // -journal files the database's mode. Created here first, the table and its side
        // files are 0600; a table that exists keeps the mode it has.
        if (const int fd = platform::CreateNewFile(file, O_WRONLY, platform::kPrivateFileMode); fd >= 0)
            ::close(fd);
        QString failure;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), ConnectionName);
            db.setDatabaseName(file);
            failure = db.open()
                          ? SetUp(db, file, wal)
                          : QStringLiteral("cannot open the object table %1: %2").arg(file, db.lastError().text());
        }
        if (!failure.isEmpty() && Damage.isEmpty())
            CloseDatabase();
        return failure;
    }

    QString SetUp(const QSqlDatabase& db, const QString& file, bool wal)
    {
        QSqlQuery pragma(db);
        const auto failed = [&](const QString& what) {
            if (IsDamage(pragma.lastError()))
                Damage = pragma.lastError().databaseText();
            return what.arg(file, pragma.lastError().text());
        };
        pragma.exec(QStringLiteral("PRAGMA busy_timeout=2000"));
        // The whole file is read through at every start, so that damage is found here, where
        // the file can still be set aside, and not by the statements of a running engine.
        if (!pragma.exec(QStringLiteral("PRAGMA quick_check(1)")))
            return failed(QStringLiteral("cannot read the object table %1: %2"));
        if (pragma.next() && pragma.value(0).toString() != QLatin1String("ok")) {
            // SQLite's words, without the name of the database it always names first.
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
        // Every update finds its row by number.
        pragma.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS DB_ObjectID ON DB (ObjectID COLLATE NOCASE)"));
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
    const auto fail = [&](const QString& message) {
        m_impl->LastError = message;
        if (error)
            *error = message;
        if (m_impl->Damage.isEmpty())
            Close();
        return false;
    };

    const QString lockPath = path + QStringLiteral(".lock");
    auto lock = std::make_unique<QLockFile>(lockPath);
    lock->setStaleLockTime(0); // a lock of a dead process is taken over; a live owner is never
    if (!lock->tryLock(0)) {
        if (lock->error() != QLockFile::LockFailedError) {
            // Not another engine: the folder is missing or cannot be written.
            return fail(QStringLiteral("cannot create the lock file %1 of the object table (does the folder "
                                       "exist, and may this user write to it?)")
                            .arg(QFileInfo(lockPath).absoluteFilePath()));
        }
        qint64 pid = 0;
        QString host;
        QString application;
        lock->getLockInfo(&pid, &host, &application);
        return fail(QStringLiteral("the object table %1 is in use by another engine (process %2)")
                        .arg(QFileInfo(path).absoluteFilePath())
                        .arg(pid));
    }
    // The lock file is always new (QLockFile creates it exclusively); it names this process.
    ::chmod(QFile::encodeName(lockPath).constData(), platform::kPrivateFileMode);
    m_impl->Lock = std::move(lock);
    m_impl->Path = path;

    if (const QString failure = m_impl->OpenDatabase(path, true); !failure.isEmpty())
        return fail(failure);
    if (m_impl->Created)
        qCInfo(lcObjects).noquote() << "object table" << path << "created";
    return true;
}

void TObjectTable::Close()
{
    m_impl->CloseDatabase();
    m_impl->Lock.reset();
    m_impl->Damage.clear();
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
    if (d.Damage.isEmpty() || !d.Lock) {
        if (error)
            *error = QStringLiteral("the object table is not damaged");
        return false;
    }
    TRecovery recovery{d.Path, d.Damage, {}, 0};
    // The files as they were found.
    recovery.CopyPath = CopyAside(d.Path, error);
    if (recovery.CopyPath.isEmpty())
        return false;
    d.CloseDatabase();
    const std::vector<TRow> rows = ReadableRows(d.Path, d.ConnectionName + QStringLiteral("-recovery"));
    recovery.Rows = rows.size();

    // The new table is made whole beside the damaged one, then put in its place: a stop
    // half-way leaves the damaged table, to be recovered again, never a part of a new one.
    const QString fresh = d.Path + QStringLiteral(".new");
    QFile::remove(fresh);
    RemoveSideFiles(fresh);
    QString failure = d.OpenDatabase(fresh, false);
    const bool written = failure.isEmpty() && UpgradeTable(&failure) && d.InsertRows(rows, &failure);
    d.CloseDatabase();
    if (written) {
        RemoveSideFiles(d.Path);
        if (::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(d.Path).constData()) != 0)
            failure = QStringLiteral("cannot replace the damaged object table %1: %2")
                          .arg(d.Path, QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (failure.isEmpty()) {
        platform::SyncFolderOf(d.Path);
        failure = d.OpenDatabase(d.Path, true);
    }
    if (!failure.isEmpty()) {
        QFile::remove(fresh);
        d.LastError = failure;
        if (error)
            *error = failure;
        return false;
    }
    d.Recovered = std::move(recovery);
    return true;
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
    std::vector<QString> columns;
    const QSqlRecord record = m_impl->Db().record(QStringLiteral("DB"));
    for (int i = 0; i < record.count(); ++i)
        columns.push_back(record.fieldName(i));
    return columns;
}

bool TObjectTable::AddTableColumn(const QString& column, const QString& type, QString* error)
{
    for (const QString& existing : Columns()) {
        if (existing.compare(column, Qt::CaseInsensitive) == 0)
            return false;
    }
    // Names and types come from the fixed list above, never from outside. A changed
    // table invalidates prepared statements.
    m_impl->Prepared.clear();
    if (!m_impl->Run("adding a column", QStringLiteral("ALTER TABLE DB ADD %1 %2").arg(column, type), {})) {
        if (error)
            *error = QStringLiteral("cannot add the column %1 to the object table: %2").arg(column, m_impl->LastError);
        return false;
    }
    if (!m_impl->Created)
        qCInfo(lcObjects).noquote() << "object table: column" << column << "added";
    return true;
}

bool TObjectTable::UpgradeTable(QString* error)
{
    for (const TColumn& column : kUpgradeColumns) {
        QString failure;
        if (!AddTableColumn(QString::fromLatin1(column.Name), QString::fromLatin1(column.Type), &failure) &&
            !failure.isEmpty()) {
            if (error)
                *error = failure;
            return false;
        }
    }
    return true;
}

bool TObjectTable::LoadRows(std::vector<TRow>& rows, QString* error)
{
    QSqlQuery query(m_impl->Db());
    query.setForwardOnly(true);
    bool ok = query.exec(QStringLiteral("SELECT %1 FROM DB ORDER BY rowid").arg(BoundedColumns()));
    while (ok && query.next()) {
        TRow row = RowOf(query, 0);
        if (KeepWithinBounds(row))
            rows.push_back(std::move(row));
    }
    // A step that fails ends the scan as the end of the table does.
    if (ok && !query.lastError().isValid())
        return true;
    m_impl->LastError = query.lastError().text();
    if (error)
        *error = QStringLiteral("cannot read the object table: %1").arg(m_impl->LastError);
    return false;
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
