#include "engine/ObjectList.h"

#include "link/Settings.h"

#include <algorithm>

namespace tarvo::engine {

using link::TMessageReceivingSettings;

namespace {

std::string Fold(const std::string& text)
{
    std::string folded = text;
    std::transform(folded.begin(), folded.end(), folded.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return folded;
}

// Sets a flag for the length of a scope, so no early return leaves it set.
class TFlagScope {
public:
    explicit TFlagScope(bool& flag) : m_flag(flag) { m_flag = true; }
    ~TFlagScope() { m_flag = false; }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;

private:
    bool& m_flag;
};

} // namespace

TObjectList::TObjectList(TObjectTable& table, IDeviceConnections* connections, IObjectAnnouncer* announcer)
    : m_table(table), m_connections(connections), m_announcer(announcer)
{
}

TObjectList::~TObjectList() = default;

codec::TMyObject* TObjectList::Find(const std::string& objectId)
{
    const auto it = m_index.find(Fold(objectId));
    return it == m_index.end() ? nullptr : it->second;
}

std::ptrdiff_t TObjectList::IndexOf(const codec::TMyObject& object) const
{
    const auto it = std::find_if(m_items.begin(), m_items.end(), [&](const auto& item) { return item.get() == &object; });
    return it == m_items.end() ? -1 : it - m_items.begin();
}

void TObjectList::Index(codec::TMyObject& object)
{
    m_index.emplace(Fold(object.ObjectID), &object); // the first entry keeps the key
}

bool TObjectList::LoadObjects(const QString& path, TMessageReceivingSettings& settings,
                              const codec::TPingTiming& timing, QString* error)
{
    if (m_loading)
        return true;
    const TFlagScope loading(m_loading);
    // A damaged table must not stop reception, nor one that SQLite reads but that refuses
    // our statements: it is set aside, and the list starts from what could still be read
    // from it; on a disk too full to set it aside, the list starts from that all the same
    // and the recovery waits for room (RetryTableRecovery). Any other failure (another
    // engine on the data folder, a folder or file this user may not use, a full disk with
    // no table at all) is one to mend, and ends the start.
    const auto recover = [&] { return m_table.Damaged() && (m_table.Recover(error) || m_table.PendingRecovery()); };
    if (!m_table.Open(path, error) && !m_table.PendingRecovery() && !recover())
        return false;
    const bool removeAll = settings.RemoveAllObjectsOnStart;
    if (removeAll && settings.RemoveAllObjectsOnStartOnce)
        settings.RemoveAllObjectsOnStart = settings.RemoveAllObjectsOnStartOnce = false;
    std::vector<TObjectTable::TRow> rows;
    const auto load = [&] {
        if (removeAll)
            m_table.DeleteAll();
        rows.clear();
        // A table waiting for its recovery removes nothing: the list that starts empty is
        // what its new table will hold.
        const bool none = removeAll && m_table.PendingRecovery();
        return m_table.UpgradeTable(error) && (none || m_table.LoadRows(rows, error));
    };
    if (!load() && (!recover() || !load()))
        return false;
    m_items.reserve(m_items.size() + rows.size());
    for (TObjectTable::TRow& row : rows) {
        auto object = std::make_unique<codec::TMyObject>();
        object->ObjectID = std::move(row.ObjectID);
        object->IP = std::move(row.IP);
        object->PhoneNumber = std::move(row.PhoneNumber);
        object->State = codec::kStateGPRS;
        object->GPRSPingInterval = row.GPRSPingInterval;
        object->GSMPingInterval = row.GSMPingInterval;
        object->RestartCountdown(codec::kChannelGPRS, timing);
        if (row.DeviceType)
            object->DeviceType = *row.DeviceType;
        object->DeviceVer = std::move(row.DeviceVer);
        object->DeviceIMEI = std::move(row.DeviceIMEI);
        Index(*object);
        m_items.push_back(std::move(object));
    }
    if (m_announcer)
        m_announcer->SendObjectList();
    return true;
}

bool TObjectList::RetryTableRecovery()
{
    if (!m_table.PendingRecovery())
        return false;
    std::vector<TObjectTable::TRow> rows;
    rows.reserve(m_items.size());
    for (const auto& item : m_items) {
        if (item->ObjectID.empty()) // an object without a number has no row (InsertObjectRecord)
            continue;
        rows.push_back({item->ObjectID, item->IP, item->PhoneNumber, item->GPRSPingInterval, item->GSMPingInterval,
                        item->DeviceType, item->DeviceVer, item->DeviceIMEI});
    }
    return m_table.RetryRecovery(rows);
}

std::unique_ptr<codec::TMyObject> TObjectList::FillObject(std::unique_ptr<codec::TMyObject> object,
                                                          const codec::TMyMessage& message)
{
    if (!object)
        object = std::make_unique<codec::TMyObject>();
    object->State = message.Channel == codec::kChannelGPRS ? codec::kStateGPRS : codec::kStateGSM;
    object->ObjectID = message.ObjectID;
    object->IP = message.IP;
    object->PhoneNumber = message.PhoneNumber;
    object->Path = message.Path;
    object->DeviceType = message.DeviceType;
    Bind(*object, message.Connection);
    if (message.IsPing) {
        if (message.Channel == codec::kChannelGPRS) {
            if (message.GPRSPingInterval > 0)
                object->GPRSPingInterval = message.GPRSPingInterval;
            else if (message.GPRSPingInterval == 0)
                object->GPRSPingInterval = 120;
        } else {
            if (message.GSMPingInterval > 0)
                object->GSMPingInterval = message.GSMPingInterval;
            else if (message.GSMPingInterval == 0)
                object->GSMPingInterval = 300;
        }
    }
    if (message.TakeInterval) {
        if (message.Channel == codec::kChannelGPRS)
            object->GPRSPingInterval = -1;
        else
            object->GSMPingInterval = -1;
    }
    object->InfoRequests = 0;
    return object;
}

codec::TMyObject& TObjectList::InsertObjectRecord(std::unique_ptr<codec::TMyObject> object)
{
    codec::TMyObject& added = *object;
    Index(added);
    m_items.push_back(std::move(object));
    if (m_announcer)
        m_announcer->SendObject(added);
    if (!added.ObjectID.empty())
        m_table.Insert(added);
    return added;
}

bool TObjectList::UpdateObject(codec::TMyObject& object, const codec::TMyMessage& message)
{
    bool ran = false;
    if (!message.IP.empty() && message.IP != object.IP) {
        object.IP = message.IP;
        m_table.UpdateIP(object.ObjectID, object.IP);
        ran = true;
    }
    if (!message.PhoneNumber.empty() && message.PhoneNumber != object.PhoneNumber) {
        object.PhoneNumber = message.PhoneNumber;
        m_table.UpdatePhoneNumber(object.ObjectID, object.PhoneNumber);
        ran = true;
    }
    const bool intervalMessage = message.IsPing || message.TakeInterval;
    // Only a message on GPRS says anything about the GPRS interval: a GSM message
    // carries "none" there, and taking it would end GPRS supervision of the object.
    if (message.Channel == codec::kChannelGPRS && message.GPRSPingInterval != 0 && intervalMessage &&
        message.GPRSPingInterval != object.GPRSPingInterval) {
        object.GPRSPingInterval = message.GPRSPingInterval;
        m_table.UpdateGPRSPingInterval(object.ObjectID, object.GPRSPingInterval);
        ran = true;
    }
    if (message.GSMPingInterval != 0 && intervalMessage && message.GSMPingInterval != object.GSMPingInterval) {
        object.GSMPingInterval = message.GSMPingInterval;
        m_table.UpdateGSMPingInterval(object.ObjectID, object.GSMPingInterval);
        ran = true;
    }
    if (message.DeviceType != object.DeviceType) {
        object.DeviceType = message.DeviceType;
        m_table.UpdateDeviceType(object.ObjectID, object.DeviceType);
        ran = true;
    }
    if (!message.Path.empty())
        object.Path = message.Path;
    return ran;
}

void TObjectList::Bind(codec::TMyObject& object, codec::TConnectionId connection)
{
    if (object.Connection == connection && connection != codec::kNoConnection)
        return;
    Unbind(object);
    // A message may outlive its connection: a closed one binds nothing.
    if (connection == codec::kNoConnection || !m_connections || !m_connections->IsConnected(connection))
        return;
    object.Connection = connection;
    m_bound[connection].push_back(&object);
}

void TObjectList::Unbind(codec::TMyObject& object)
{
    if (object.Connection == codec::kNoConnection)
        return;
    const auto it = m_bound.find(object.Connection);
    if (it != m_bound.end()) {
        std::erase(it->second, &object);
        if (it->second.empty())
            m_bound.erase(it);
    }
    object.Connection = codec::kNoConnection;
}

codec::TConnectionId TObjectList::SwitchConnection(codec::TConnectionId current, codec::TConnectionId incoming)
{
    if (current == codec::kNoConnection || current == incoming || !m_connections ||
        !m_connections->IsConnected(current))
        return incoming;
    UnbindConnection(current);
    m_connections->CloseConnection(current);
    return incoming;
}

void TObjectList::AttachConnection(codec::TMyObject& object, codec::TConnectionId incoming)
{
    Bind(object, SwitchConnection(object.Connection, incoming)); // binding unbinds the old one
}

std::vector<codec::TMyObject*> TObjectList::BoundObjects(codec::TConnectionId connection) const
{
    const auto it = m_bound.find(connection);
    return it == m_bound.end() ? std::vector<codec::TMyObject*>{} : it->second;
}

void TObjectList::UnbindConnection(codec::TConnectionId connection)
{
    const auto it = m_bound.find(connection);
    if (it == m_bound.end())
        return;
    for (codec::TMyObject* object : it->second)
        object->Connection = codec::kNoConnection;
    m_bound.erase(it);
}

bool TObjectList::RemoveObject(const std::string& objectId)
{
    const TFlagScope busy(m_listBusy);
    codec::TMyObject* object = Find(objectId);
    if (!object || !m_table.Delete(object->ObjectID))
        return false;
    const codec::TConnectionId connection = object->Connection;
    Unbind(*object);
    // The other objects on that connection are unbound when its closing is reported.
    if (connection != codec::kNoConnection && m_connections)
        m_connections->CloseConnection(connection);
    const std::string key = Fold(object->ObjectID);
    m_items.erase(m_items.begin() + IndexOf(*object));
    // A table with two rows of one number gives two entries: the next one takes the key.
    m_index.erase(key);
    for (const auto& item : m_items) {
        if (Fold(item->ObjectID) == key) {
            m_index.emplace(key, item.get());
            break;
        }
    }
    if (m_announcer)
        m_announcer->SendObjectList();
    return true;
}

void TObjectList::RemoveAllObjects()
{
    const TFlagScope busy(m_listBusy);
    const TFlagScope stopping(m_stopping);
    m_table.DeleteAll();
    const bool listenersWereRunning = m_connections && m_connections->TCPServersActive();
    // Unbind first, so closing a connection finds nothing left to unbind.
    std::vector<codec::TConnectionId> connections;
    for (const auto& [connection, objects] : m_bound)
        connections.push_back(connection);
    for (const auto& item : m_items)
        item->Connection = codec::kNoConnection;
    m_bound.clear();
    if (m_connections) {
        m_connections->StopTCPServers();
        for (const codec::TConnectionId connection : connections)
            m_connections->CloseConnection(connection);
    }
    m_index.clear();
    m_items.clear();
    // Listeners the operator had stopped stay stopped.
    if (m_connections && listenersWereRunning)
        m_connections->StartTCPServers();
    if (m_announcer)
        m_announcer->SendObjectList();
}

void TObjectList::Clear()
{
    m_bound.clear();
    m_index.clear();
    m_items.clear();
}

} // namespace tarvo::engine
