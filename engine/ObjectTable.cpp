#include "engine/ObjectTable.h"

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

#include <atomic>
#include <cmath>
#include <unordered_map>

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

} // namespace

struct TObjectTable::TImpl {
    QString ConnectionName;
    std::unique_ptr<QLockFile> Lock;
    QString LastError;
    // A table created by this open: its columns are all new, and adding them is no upgrade
    // worth a line in the log.
    bool Created = false;
    // Statements are prepared once and run with new values each time.
    std::unordered_map<QString, QSqlQuery> Prepared;

    QSqlDatabase Db() const { return QSqlDatabase::database(ConnectionName, false); }

    // Runs one statement with bound values; a failure is logged with its error.
    bool Run(const char* what, const QString& sql, const QVariantList& values)
    {
        QSqlDatabase db = Db();
        if (!db.isOpen()) {
            LastError = QStringLiteral("the object table is not open");
            qCWarning(lcObjects).noquote() << what << "failed:" << LastError;
            return false;
        }
        auto it = Prepared.find(sql);
        if (it == Prepared.end()) {
            QSqlQuery query(db);
            if (!query.prepare(sql)) {
                LastError = query.lastError().text();
                qCWarning(lcObjects).noquote() << what << "failed:" << LastError;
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
            qCWarning(lcObjects).noquote() << what << "failed:" << LastError;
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

    // SQLite makes a new database 0644 whatever the umask and gives its -wal, -shm and
    // -journal files the database's mode. Created here first, the table and its side files
    // are 0600; a table that exists keeps the mode it has.
    if (const int fd = platform::CreateNewFile(path, O_WRONLY, platform::kPrivateFileMode); fd >= 0)
        ::close(fd);

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_impl->ConnectionName);
    db.setDatabaseName(path);
    if (!db.open())
        return fail(QStringLiteral("cannot open the object table %1: %2").arg(path, db.lastError().text()));
    QSqlQuery pragma(db);
    pragma.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    // The table mirrors the list; losing the last moments before a power cut costs a
    // few address updates, not events, so commits need not wait for the disk.
    pragma.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    pragma.exec(QStringLiteral("PRAGMA busy_timeout=2000"));
    m_impl->Created = pragma.exec(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='table' AND name='DB'")) &&
                      !pragma.next();
    if (m_impl->Created)
        qCInfo(lcObjects).noquote() << "object table" << path << "created";
    if (!pragma.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS DB (ObjectID TEXT, IP TEXT, PhoneNumber TEXT)")))
        return fail(QStringLiteral("cannot create the object table %1: %2").arg(path, pragma.lastError().text()));
    // Every update finds its row by number.
    pragma.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS DB_ObjectID ON DB (ObjectID COLLATE NOCASE)"));
    return true;
}

void TObjectTable::Close()
{
    m_impl->Prepared.clear();
    if (QSqlDatabase::contains(m_impl->ConnectionName)) {
        {
            QSqlDatabase db = QSqlDatabase::database(m_impl->ConnectionName, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_impl->ConnectionName);
    }
    m_impl->Lock.reset();
}

bool TObjectTable::IsOpen() const
{
    return m_impl->Db().isOpen();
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
    if (!query.exec(QStringLiteral("SELECT ObjectID, IP, PhoneNumber, GPRSPingInterval, GSMPingInterval, "
                                   "DeviceType, DeviceVer, DeviceIMEI FROM DB ORDER BY rowid"))) {
        m_impl->LastError = query.lastError().text();
        if (error)
            *error = QStringLiteral("cannot read the object table: %1").arg(m_impl->LastError);
        return false;
    }
    while (query.next()) {
        TRow row;
        row.ObjectID = StdText(query.value(0));
        row.IP = StdText(query.value(1));
        row.PhoneNumber = StdText(query.value(2));
        row.GPRSPingInterval = Interval(query.value(3));
        row.GSMPingInterval = Interval(query.value(4));
        bool ok = false;
        const int type = query.value(5).toInt(&ok);
        if (!query.value(5).isNull() && ok)
            row.DeviceType = static_cast<std::uint8_t>(type);
        row.DeviceVer = StdText(query.value(6));
        row.DeviceIMEI = StdText(query.value(7));
        rows.push_back(std::move(row));
    }
    return true;
}

bool TObjectTable::Insert(const TMyObject& object)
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
