// The engine's object list: one TMyObject per object number, in insertion
// order, looked up without regard to case (the first entry with a number wins), mirrored
// in the object table, and bound to the device TCP connections their messages came on.
// Owned and used by the engine thread alone.
#pragma once

#include "codec/Common.h"
#include "engine/ObjectTable.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarvo::link {
struct TMessageReceivingSettings;
} // namespace tarvo::link

namespace tarvo::engine {

// What the object list needs of the device TCP listeners.
class IDeviceConnections {
public:
    virtual ~IDeviceConnections() = default;
    // True while the connection is open.
    virtual bool IsConnected(codec::TConnectionId connection) const = 0;
    // Closes the connection; the listener then reports it with UnbindConnection.
    virtual void CloseConnection(codec::TConnectionId connection) = 0;
    virtual bool TCPServersActive() const = 0;
    // Stop and start the device TCP listeners without saving their settings.
    virtual void StopTCPServers() = 0;
    virtual void StartTCPServers() = 0;
};

// The lines that tell the windows about objects.
class IObjectAnnouncer {
public:
    virtual ~IObjectAnnouncer() = default;
    // "AddObject=" for one new object, to every window.
    virtual void SendObject(const codec::TMyObject& object) = 0;
    // The whole list ("ObjectListBegin", "AddObject=" lines, "ObjectListEnd"), to every window.
    virtual void SendObjectList() = 0;
};

class TObjectList {
public:
    TObjectList(TObjectTable& table, IDeviceConnections* connections, IObjectAnnouncer* announcer);
    ~TObjectList();
    TObjectList(const TObjectList&) = delete;
    TObjectList& operator=(const TObjectList&) = delete;

    // ---- the list ----
    std::size_t Count() const { return m_items.size(); }
    codec::TMyObject& At(std::size_t index) { return *m_items[index]; }
    const codec::TMyObject& At(std::size_t index) const { return *m_items[index]; }
    // The first object with this number, compared without regard to case; null when none.
    codec::TMyObject* Find(const std::string& objectId);
    std::ptrdiff_t IndexOf(const codec::TMyObject& object) const;

    // Set while a removal runs (the drain skips its turn) and while all objects are
    // removed (the supervision pass skips its turn).
    bool ListBusy() const { return m_listBusy; }
    bool Stopping() const { return m_stopping; }
    bool LoadingObjects() const { return m_loading; }

    // ---- operations ----

    // Opens the table at `path`, empties it when the settings say so (clearing the
    // "once" pair), adds missing columns and fills the list from it, every object waiting
    // for GPRS with its countdown running; then announces the list. A damaged table, or
    // one SQLite reads but that refuses our statements, is set aside and replaced by what
    // can still be read from it (TObjectTable::Recover). On a disk too full for that, the
    // list starts from what can be read and the recovery waits for room
    // (TObjectTable::PendingRecovery). False with the reason when the table cannot be
    // opened, recovered, upgraded or read.
    bool LoadObjects(const QString& path, link::TMessageReceivingSettings& settings, const codec::TPingTiming& timing,
                     QString* error);
    // While the table's recovery waits for room: tries it again, the new table holding
    // every object of the list as it is now. True when the table was recovered.
    bool RetryTableRecovery();

    // A new object filled from a message (channel, addresses, intervals, binding).
    std::unique_ptr<codec::TMyObject> FillObject(std::unique_ptr<codec::TMyObject> object,
                                                 const codec::TMyMessage& message);
    // Adds a new object, announces it and inserts its row (a failed insert is logged;
    // the object stays).
    codec::TMyObject& InsertObjectRecord(std::unique_ptr<codec::TMyObject> object);
    // Brings an existing object and its row up to date from a message; true when at
    // least one statement ran. A failed statement is logged and the rest goes on.
    bool UpdateObject(codec::TMyObject& object, const codec::TMyMessage& message);

    // The object's connection for a message that came on `incoming`: a live connection
    // the object was bound to is closed when the message came any other way, and every
    // object bound to it is unbound. Returns `incoming`.
    codec::TConnectionId SwitchConnection(codec::TConnectionId current, codec::TConnectionId incoming);
    // SwitchConnection for the object, then binds it to `incoming` when that is open.
    void AttachConnection(codec::TMyObject& object, codec::TConnectionId incoming);
    // Objects bound to a connection, in binding order.
    std::vector<codec::TMyObject*> BoundObjects(codec::TConnectionId connection) const;
    // The connection has closed: its objects are unbound.
    void UnbindConnection(codec::TConnectionId connection);

    // Removes one object and its row; false (nothing changes, no list is sent) when the
    // number is unknown or its row cannot be deleted.
    bool RemoveObject(const std::string& objectId);
    // Removes every object and row and closes every bound connection; device TCP
    // listeners that were running are started again.
    void RemoveAllObjects();
    // Frees every object (engine shutdown); nothing is announced or deleted.
    void Clear();

private:
    void Bind(codec::TMyObject& object, codec::TConnectionId connection);
    void Unbind(codec::TMyObject& object);
    void Index(codec::TMyObject& object);

    TObjectTable& m_table;
    IDeviceConnections* m_connections;
    IObjectAnnouncer* m_announcer;
    std::vector<std::unique_ptr<codec::TMyObject>> m_items;
    std::unordered_map<std::string, codec::TMyObject*> m_index; // folded number -> first object
    std::unordered_map<codec::TConnectionId, std::vector<codec::TMyObject*>> m_bound;
    bool m_listBusy = false;
    bool m_stopping = false;
    bool m_loading = false;
};

} // namespace tarvo::engine
