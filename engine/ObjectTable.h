// The object table "DB": the stable part of every object (number, addresses, ping
// intervals, device type), so the object list survives a restart. A SQLite file in the
// data folder, reached through Qt Sql, used by the engine thread alone. One engine
// process owns it: a second one on the same data folder cannot open it. A file found
// damaged when it is opened, or a table SQLite reads that refuses our statements, is set
// aside and replaced by a table holding the rows that can still be read from it
// (Recover), so that damage costs supervision, never reception; on a disk too full for
// that, the recovery waits for room while the engine runs (RecoveryPending).
#pragma once

#include "codec/Common.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace tarvo::engine {

class TObjectTable {
public:
    static constexpr const char* kFileName = "DB.db";

    struct TRow {
        std::string ObjectID;
        std::string IP;
        std::string PhoneNumber;
        std::int32_t GPRSPingInterval = 0; // an empty column reads as 0 (unknown)
        std::int32_t GSMPingInterval = 0;
        std::optional<std::uint8_t> DeviceType;
        std::string DeviceVer;
        std::string DeviceIMEI;
    };

    // How long an open waits for another engine to let go of the table before it says the
    // table is in use: one killed a moment ago may hold it while the system ends it.
    static constexpr std::chrono::milliseconds kLockPatience{5000};

    TObjectTable();
    ~TObjectTable();
    TObjectTable(const TObjectTable&) = delete;
    TObjectTable& operator=(const TObjectTable&) = delete;

    // What Recover did, for the log and the windows.
    struct TRecovery {
        QString Path;          // the table's file
        QString Reason;        // why it was set aside, in SQLite's words
        QString AsidePath;     // where the file was set aside, with its logs
        std::size_t Rows = 0;  // rows read from it into the new table; while pending, into the list
        bool Unusable = false; // the file was whole, but its table refused our statements
        QString Waiting;       // while pending: the step that found no room, in the system's words
    };

    // Opens (or creates, with its first three columns) the table at `path`, takes
    // ownership of it for this process and reads it through to find damage; finishes a
    // recovery that a crash interrupted (Recovered() then says so). False, with the reason
    // in `error`, when the file cannot be opened, another engine owns it and does not let
    // go of it within the lock patience, or it is damaged; in that last case Damaged()
    // says so and the ownership is kept for Recover.
    bool Open(const QString& path, QString* error);
    void SetLockPatience(std::chrono::milliseconds patience);
    void Close();
    bool IsOpen() const;

    // The table is to be set aside: the last Open failed because the file itself is
    // damaged (SQLite finds it malformed, or no database at all), not because of a lock, a
    // mode or the folder; or UpgradeTable or LoadRows failed because the table refuses
    // statements of ours for good (a table of another make).
    bool Damaged() const;
    // Then: moves the file (and the logs SQLite keeps beside it) aside as
    // "DB.db.damaged-<yyyyMMdd-hhmmss>", which needs no room on the disk, reads from it
    // every row that can still be read, and puts a new table holding those rows in its
    // place, open. "DB.db.recovery" says meanwhile where the file went, so that the next
    // Open finishes a recovery that a crash interrupted. False with the reason when the
    // file cannot be moved or the new table cannot be made; for want of room on the disk,
    // the recovery is then pending (PendingRecovery).
    bool Recover(QString* error);
    // What the last Recover did, if the table open now is a recovered one.
    const std::optional<TRecovery>& Recovered() const;

    // A Recover (or the finishing of an interrupted one at Open) that failed for want of
    // room on the disk leaves the recovery pending instead of failing the start: the
    // damaged file stays where that step left it, owned; LoadRows reads from it, without
    // writing, the rows that can still be read; UpgradeTable and the statements of the
    // object list change nothing and succeed, as the list they mirror is written whole
    // into the new table. Any other failure (a lock, a mode, the folder) is no such case.
    // Null when no recovery waits.
    const TRecovery* PendingRecovery() const;
    // While pending and the disk has room: finishes the recovery with a new table holding
    // `rows` (the object list as it is now), open; Recovered() then says so. False while
    // it still waits; a failure other than want of room is logged once per reason.
    bool RetryRecovery(const std::vector<TRow>& rows);

    // Adds the columns that a table from an older installation lacks; false with the
    // reason when a column cannot be added (Damaged() then says whether it never can).
    bool UpgradeTable(QString* error);
    // Adds one column unless the table has it (names compared without regard to case);
    // true when it was added.
    bool AddTableColumn(const QString& column, const QString& type, QString* error);
    std::vector<QString> Columns() const;

    // Every row, in table order; false with the reason when the table cannot be read
    // (Damaged() then says whether it never can). A text longer than an object's field may
    // be is cut, and a row whose ObjectID is longer than an object number may be is left
    // out, each said in the log with the object. While a recovery is pending: the rows that
    // can still be read from the damaged file, none where even that cannot be done.
    bool LoadRows(std::vector<TRow>& rows, QString* error);

    // The statements of the object list. Each returns false (the failure is logged with
    // its error) without throwing; the caller goes on. While a recovery is pending, each
    // returns true and changes nothing.
    bool Insert(const codec::TMyObject& object);
    bool UpdateIP(const std::string& objectId, const std::string& ip);
    bool UpdatePhoneNumber(const std::string& objectId, const std::string& phoneNumber);
    bool UpdateGPRSPingInterval(const std::string& objectId, std::int32_t interval);
    bool UpdateGSMPingInterval(const std::string& objectId, std::int32_t interval);
    bool UpdateDeviceType(const std::string& objectId, std::uint8_t deviceType);
    bool Delete(const std::string& objectId);
    bool DeleteAll();

    QString LastError() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> m_impl;
};

} // namespace tarvo::engine
