#include "engine/ObjectTable.h"
#include "engine/ObjectTableImpl.h"

#include "codec/FieldBounds.h"

#include "platform/ErrnoText.h"
#include "platform/FileLock.h"
#include "platform/FileModes.h"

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
#include <unordered_map>
#include <utility>

#include <fcntl.h>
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

// The longest text each column gives an object, in the order of kColumns (0: no text
// column), so that every object's "AddObject=" line stays far below the longest line the
// link carries: the widths the table declares (the device's version and IMEI) or keeps in
// the record (the object number), and a little room beyond the longest the receiver
// writes for the addresses (a dotted IPv4 address, a phone number).
constexpr int kTextBounds[] = {codec::kObjectNumberChars, 15, 32, 0, 0, 0, codec::kDeviceVerChars,
                               codec::kDeviceIMEIChars};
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

// An object number of the table as the log shows it: a control character would break
// the line, or reach the terminal that shows it.
QString Printable(const std::string& text)
{
    QString shown = QString::fromStdString(text);
    std::replace_if(shown.begin(), shown.end(), [](QChar c) { return codec::IsControlCharacter(c.unicode()); },
                    QLatin1Char('?'));
    return shown;
}

// What the load met past the bounds. The first few rows of each kind are said with a line
// each, naming the object; the rest as a count at the end, however large the table.
struct TBoundsTally {
    static constexpr std::size_t kExamples = 3;
    std::size_t LeftOut = 0;
    std::size_t Cut = 0;

    void LogRest() const
    {
        if (LeftOut > kExamples)
            qCWarning(lcObjects).noquote() << QStringLiteral("%1 more rows of the object table were left out for their "
                                                             "ObjectID (%2 in all)")
                                                  .arg(LeftOut - kExamples)
                                                  .arg(LeftOut);
        if (Cut > kExamples)
            qCWarning(lcObjects).noquote() << QStringLiteral("%1 more objects of the object table had texts cut the "
                                                             "same way (%2 in all)")
                                                  .arg(Cut - kExamples)
                                                  .arg(Cut);
    }
};

// Keeps a loaded row's texts within kTextBounds, cut where longer; false for a row whose
// ObjectID is not an object number (longer than any, which cut would be another object's,
// or holding anything but digits, which no device reports as): it is left out. Either is
// said in one log line naming the object, for the first few rows (`tally`).
bool KeepWithinBounds(TObjectTable::TRow& row, TBoundsTally& tally)
{
    std::string shown = row.ObjectID;
    const bool tooLong = codec::CutAfter(shown, kTextBounds[0]);
    if (tooLong || !codec::IsObjectNumber(row.ObjectID)) {
        if (++tally.LeftOut <= TBoundsTally::kExamples)
            qCWarning(lcObjects).noquote()
                << (tooLong ? QStringLiteral("a row of the object table was left out: its ObjectID \"%1...\" is "
                                             "longer than an object number may be")
                            : QStringLiteral("a row of the object table was left out: its ObjectID \"%1\" is not an "
                                             "object number"))
                       .arg(Printable(shown));
        return false;
    }
    QStringList cuts;
    std::string* texts[] = {nullptr, &row.IP, &row.PhoneNumber, nullptr, nullptr, nullptr, &row.DeviceVer,
                            &row.DeviceIMEI};
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        if (texts[i] && codec::CutAfter(*texts[i], kTextBounds[i]))
            cuts << QStringLiteral("%1 cut to %2 characters").arg(QLatin1String(kColumns[i])).arg(kTextBounds[i]);
    }
    if (!cuts.isEmpty() && ++tally.Cut <= TBoundsTally::kExamples)
        qCWarning(lcObjects).noquote() << QStringLiteral("object %1 of the object table: %2, longer than an object's "
                                                         "fields may be")
                                              .arg(Printable(row.ObjectID), cuts.join(QStringLiteral(", ")));
    return true;
}

// Every row, in table order, its texts within their bounds: what the load reads.
QString SelectAll()
{
    return QStringLiteral("SELECT %1 FROM DB ORDER BY rowid").arg(BoundedColumns());
}

} // namespace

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

// SQLite's words for a failure, without the driver's words for the step that met it.
QString SqlWords(const QSqlError& error)
{
    return error.databaseText().isEmpty() ? error.text() : error.databaseText();
}

// `failure`, with the full disk behind it when that is the cause: in place of SQLite's
// "database or disk is full", which says less.
QString WithFullDisk(const QString& failure, const QString& path)
{
    const QString full = FullDisk(path);
    if (full.isEmpty())
        return failure;
    static const QString kSqliteFull = QStringLiteral(": database or disk is full");
    if (failure.endsWith(kSqliteFull))
        return failure.chopped(kSqliteFull.size()) + QStringLiteral(": ") + full;
    return QStringLiteral("%1; %2").arg(failure, full);
}

// Logs a statement that failed; LastError holds its error.
void TObjectTable::TImpl::LogFailure(const char* what, const QSqlError& error)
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
bool TObjectTable::TImpl::Run(const char* what, const QString& sql, const QVariantList& values)
{
    if (Pending)
        return true; // the new table is made from the list, which holds the change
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

bool TObjectTable::TImpl::Update(const char* what, const char* column, const std::string& objectId,
                                 const QVariant& value)
{
    // Equality, not LIKE: an object number is matched as it is, never as a pattern.
    return Run(what, QStringLiteral("UPDATE DB SET %1 = ? WHERE ObjectID = ? COLLATE NOCASE").arg(column),
               {value, Text(objectId)});
}

// A statement of the start failed with `error`: when it is one the table will always
// refuse, the table is to be set aside (Damage). False, with the reason, in any case.
bool TObjectTable::TImpl::StartFailed(const QSqlError& error, const QString& failure, QString* reason)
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
QString TObjectTable::TImpl::OpenDatabase(const QString& file, bool wal)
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
            .arg(file, failure == EISDIR ? QStringLiteral("it is a folder") : platform::ErrnoText(failure));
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
QString TObjectTable::TImpl::Connect(const QString& file, bool wal, bool check, bool exclusive)
{
    QString failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), ConnectionName);
        db.setDatabaseName(file);
        failure = db.open() ? SetUp(db, file, wal, check, exclusive)
                            : QStringLiteral("cannot open the object table %1: %2").arg(file, SqlWords(db.lastError()));
    }
    if (!failure.isEmpty())
        CloseDatabase();
    return failure;
}

QString TObjectTable::TImpl::SetUp(const QSqlDatabase& db, const QString& file, bool wal, bool check, bool exclusive)
{
    QSqlQuery pragma(db);
    const auto failed = [&](const QString& what) {
        QString failure;
        StartFailed(pragma.lastError(), what.arg(file, SqlWords(pragma.lastError())), &failure);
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

void TObjectTable::TImpl::CloseDatabase()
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

std::vector<QString> TObjectTable::TImpl::Columns() const
{
    std::vector<QString> columns;
    const QSqlRecord record = Db().record(QStringLiteral("DB"));
    for (int i = 0; i < record.count(); ++i)
        columns.push_back(record.fieldName(i));
    return columns;
}

// Adds one column unless the table has it; true when it was added.
bool TObjectTable::TImpl::AddColumn(const QString& column, const QString& type, QString* error)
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

void TObjectTable::TImpl::LogAdded(const QString& column) const
{
    if (!Created)
        qCInfo(lcObjects).noquote() << "object table: column" << column << "added";
}

// Adds the missing columns and the index, and reads the table as the load will: all or
// nothing, so that a table that refuses any of it is set aside as it was made.
bool TObjectTable::TImpl::UpgradeColumns(QString* error)
{
    QSqlQuery step(Db());
    if (!step.exec(QStringLiteral("SAVEPOINT upgrade")))
        return StartFailed(step.lastError(),
                           QStringLiteral("cannot upgrade the object table: %1").arg(SqlWords(step.lastError())), error);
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
                         QStringLiteral("cannot read the object table: %1").arg(SqlWords(step.lastError())), error);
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
        if (d.Damage.isEmpty() && !d.Pending)
            Close();
        return false;
    };

    const QString lockPath = path + QStringLiteral(".lock");
    const auto holder = [&] {
        QFile file(lockPath);
        const qint64 pid = file.open(QIODevice::ReadOnly) ? file.readLine(32).trimmed().toLongLong() : 0;
        return pid > 0 ? QStringLiteral(" (process %1)").arg(pid) : QString();
    };
    platform::TFileLock::TResult locked = d.Lock.Lock(lockPath, false);
    if (locked == platform::TFileLock::TResult::Held && d.LockPatience.count() > 0) {
        // An engine killed a moment ago may still hold it while the system ends the process.
        qCWarning(lcObjects).noquote() << QStringLiteral("the object table %1 is held by another engine%2: waiting up "
                                                         "to %3 s for it to let go")
                                              .arg(QFileInfo(path).absoluteFilePath(), holder())
                                              .arg(d.LockPatience.count() / 1000.0);
        locked = d.Lock.LockWithin(lockPath, d.LockPatience);
    }
    switch (locked) {
    case platform::TFileLock::TResult::Locked:
        break;
    case platform::TFileLock::TResult::Held:
        return fail(QStringLiteral("the object table %1 is in use by another engine%2")
                        .arg(QFileInfo(path).absoluteFilePath(), holder()));
    case platform::TFileLock::TResult::Failed: {
        const int failure = d.Lock.Error();
        const bool folder =
            failure == ENOENT || failure == ENOTDIR || failure == EACCES || failure == EPERM || failure == EROFS;
        return fail(QStringLiteral("cannot create the lock file %1 of the object table: %2%3")
                        .arg(QFileInfo(lockPath).absoluteFilePath(), platform::ErrnoText(failure),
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
        return d.FinishRecovery(std::move(*interrupted), nullptr, error) || fail(d.LastError);
    }
    if (const QString failure = d.OpenDatabase(path, true); !failure.isEmpty())
        return fail(failure);
    if (d.Created)
        qCInfo(lcObjects).noquote() << "object table" << path << "created";
    return true;
}

void TObjectTable::SetLockPatience(std::chrono::milliseconds patience)
{
    m_impl->LockPatience = patience;
}

void TObjectTable::Close()
{
    m_impl->CloseDatabase();
    m_impl->Lock.Unlock();
    m_impl->Damage.clear();
    m_impl->Unusable = false;
    m_impl->Recovered.reset();
    m_impl->Pending.reset();
    m_impl->RetryFailure.clear();
    m_impl->DamageLogged = false;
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
    return m_impl->Pending || m_impl->UpgradeColumns(error);
}

bool TObjectTable::LoadRows(std::vector<TRow>& rows, QString* error)
{
    TBoundsTally tally;
    if (m_impl->Pending) {
        for (TRow& row : m_impl->ReadDamagedRows(*m_impl->Pending)) {
            if (KeepWithinBounds(row, tally))
                rows.push_back(std::move(row));
        }
        tally.LogRest();
        m_impl->Pending->Rows = rows.size();
        return true;
    }
    QSqlQuery query(m_impl->Db());
    query.setForwardOnly(true);
    bool ok = query.exec(SelectAll());
    while (ok && query.next()) {
        TRow row = RowOf(query, 0);
        if (KeepWithinBounds(row, tally))
            rows.push_back(std::move(row));
    }
    tally.LogRest();
    // A step that fails ends the scan as the end of the table does.
    if (ok && !query.lastError().isValid())
        return true;
    return m_impl->StartFailed(query.lastError(),
                               QStringLiteral("cannot read the object table: %1").arg(SqlWords(query.lastError())), error);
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
