// The engine end of the command-line link: turns the windows' request lines into engine
// operations (in a fixed order, first prefix match wins) and the engine's state into
// lines for the windows. Runs on the engine thread, one line at a time in arrival order.
#pragma once

#include "engine/MainDM.h"
#include "engine/ObjectTalkers.h"
#include "link/DataExchange.h"
#include "link/SettingsRules.h"
#include "platform/CountedLog.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarvo::engine {

// The fields of lines the engine sends, kept apart for the tests and the windows.
QString FormatAddObject(const codec::TMyObject& object);
// The device listeners' "Started" fields are the operator's switches, as the options show
// and save them; how the listeners run goes in "DeviceListeners=".
QString FormatAllSettings(const link::TSettings& settings, const TForwarder& forwarder, bool modemOpen);
QString FormatSounds(const link::TSoundSettings& sounds, const link::TSoundState& state);
// Seconds since 1970-01-01 00:00 local time of a local date-time; 0 (never) gives
// -2209161600.
qint64 LinkSeconds(double dateTime);

class TEngineLink : public IEngineLines {
public:
    // Becomes the engine's way to the windows.
    TEngineLink(link::TDataExchange& link, TMainDataModule& engine);
    ~TEngineLink() override;
    TEngineLink(const TEngineLink&) = delete;
    TEngineLink& operator=(const TEngineLink&) = delete;

    // Sees every line the engine broadcasts (the service writes events to its log).
    void SetLineObserver(std::function<void(const QString& line)> observer);

    // Handles one line of a window. After a line that may change the objects, the object
    // list is built afresh.
    void ProcessGuiCommand(link::TLinkConnection connection, const QString& line);

    // IEngineLines
    // Lines are built only for someone: a window end, a panel, or the line observer.
    bool Listening() const override;
    void BroadcastLine(const QString& text) override;
    void SendObject(const codec::TMyObject& object) override;
    void SendObjectList() override;
    void SendZRcv(const std::string& objectId, const codec::TByteArray& bytes) override;
    // Device frames go to the window that talks to one of their objects (Talker), and only
    // to it; the engine's device-information replies (remote-control frames 7 2) stay in
    // the engine. A frame for no window is dropped, and counted in the log.
    void RelayFrame(const std::vector<std::string>& objects, const codec::TByteArray& frame,
                    const std::string& from) override;
    void BroadcastSummary() override;
    void BroadcastAllSettings() override;
    void SendSounds() override;
    void SendDebugMsg(const QString& text) override;

    void SendObjectList(link::TLinkConnection connection);
    void SendSummary(link::TLinkConnection connection);
    void SendSounds(link::TLinkConnection connection);

private:
    // The object list as it travels: "ObjectListBegin", an "AddObject=" line per object and
    // "ObjectListEnd", each ended by CR LF.
    QByteArray ObjectListLines() const;
    void Dispatch(link::TLinkConnection connection, const QString& line);
    // ObjectListLines(), built once for the panels that ask within one turn of the panels'
    // lines, in which nothing else runs on the engine thread, and again after a line of
    // that turn that may change the objects.
    const QByteArray& SharedObjectList();
    void Send(link::TLinkConnection connection, const QString& line);
    // A settings line with a refused field changes nothing: the asker is told which field
    // and why, and so is the log (a secret's value never).
    bool Refused(link::TLinkConnection connection, const link::TLineRules& rules, const link::TParamArray& fields);
    bool TakeStopPort(link::TLinkConnection connection, const QString& line, QStringView command,
                      const link::TLineRules& rules, link::TTCPConnectionInfo& info);
    // Says why a line was refused, to its sender and in the log; `field` -1: none named.
    void Refuse(link::TLinkConnection connection, const link::TLineRules& rules, qsizetype field, const QString& reason);
    void SetSettings(link::TLinkConnection connection, const link::TParamArray& fields);
    void SetSounds(link::TLinkConnection connection, const link::TParamArray& fields);
    void ExternalCOMPortOpen(link::TLinkConnection connection, const link::TParamArray& fields);
    void ExternalCOMPortClose(link::TLinkConnection connection, const link::TParamArray& fields);
    void StartGSMModem(link::TLinkConnection connection, const link::TParamArray& fields);
    void ZSnd(link::TLinkConnection connection, const QString& fieldText);
    // "SetConf=" (configuration mode) and "SetGPRS=" (back to GPRS) for an object.
    void SetChannel(link::TLinkConnection connection, const QString& fieldText, bool gprs);
    // A window's request of an object that the talkers refused (TObjectTalkers::Refusal):
    // the window is told why when there is a text for it. False when it was not refused.
    bool Refused(link::TLinkConnection connection, const std::optional<QString>& refusal);
    // "RemoveObject=" / "RemoveAllObjects": refused while another window configures an
    // object to be removed, as its "SetConf=" would be.
    void RemoveObject(link::TLinkConnection connection, const QString& fieldText);
    void RemoveAllObjects(link::TLinkConnection connection);
    // An object has been removed: the window that configured it hears at once that it
    // cannot be reached ("ZRcv=" with no bytes), so its configurator ends its wait, and
    // the configuration is over; no window talks to it any more.
    void ObjectGone(const std::string& objectId);
    // A reply to the engine's own device-information query, for the objects at the device;
    // false when it is none (the frame does not open under the receiver password).
    bool TakeDeviceInfoReply(const std::vector<std::string>& objects, const codec::TByteArray& frame);
    // A panel's connection has ended: the objects it configured go back to GPRS, as its
    // "SetGPRS=" would have put them, and it is forgotten among those told of the notice.
    void PanelGone(link::TLinkConnection connection);

    link::TDataExchange& m_link;
    TMainDataModule& m_engine;
    std::function<void(const QString&)> m_observer;
    // The panels (or the window in process) told of the start's object table notice; a
    // panel that connects again is a new connection and is told again. A connection that
    // ends leaves the set.
    std::set<link::TLinkConnection> m_toldNotice;
    QByteArray m_objectList;
    quint64 m_objectListTurn = 0; // the panels' turn it was built in; 0: none
    TObjectTalkers m_talkers; // which window talks to which object
    // Device frames that reached no window: a device, or anyone who sends from an object's
    // address, can send them as fast as it likes.
    platform::TCountedLog m_droppedFrames;
    QMetaObject::Connection m_panelGone;
};

} // namespace tarvo::engine
