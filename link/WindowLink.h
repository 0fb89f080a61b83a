// The window end of the command-line link: the engine's lines become calls on the
// windows (through IWindowSink) and updates of the windows' copy of the engine settings
// (TGuiSettings); the windows' requests become lines. Lines are handled on the window
// end's thread, one at a time, in arrival order, so an object list arrives whole.
#pragma once

#include "link/DataExchange.h"
#include "link/DeviceListenersLine.h"
#include "link/Settings.h"

#include "codec/Common.h"
#include "codec/DataTypes.h"

#include <QString>

namespace tarvo::link {

// The windows' copy of the engine settings and sound state.
struct TGuiSettings {
    TSettings Settings;            // every group; ExternalTCP.Started is the options dialog's TCP switch
    TSoundState SoundState;
    bool COMHearbitEnabled = false;
    bool TCPHearbitEnabled = false;
    bool ModemOpen = false;
    bool ComSoundArmed = false;    // the COM output's alarm may ring: armed as the options open the output
    // "Summary=": the lines waiting in the engine's COM and TCP buffers, heartbeats
    // included (the alarm sounds go by these), and the event lines among them (the status
    // panels show these; an engine that sends only the first two counts every line).
    int ComLineCount = 0;
    int TcpLineCount = 0;
    int ComEventCount = 0;
    int TcpEventCount = 0;
    int ModemStatus = 0;           // "MovrentModemStatus="
    // "DeviceListeners=": how the device listeners of each kind run now (their ports and
    // switches are in Settings.TCPInfo and UDPInfo), and the engine's words for it.
    TListenersRunning TCPListening = TListenersRunning::Off;
    TListenersRunning UDPListening = TListenersRunning::Off;
    QString ListenersState;
};

// What the windows do with the engine's lines.
class IWindowSink {
public:
    virtual ~IWindowSink() = default;
    virtual void EventMsg(const QString& text) = 0;
    virtual void ShowMessage(const QString& text) = 0;
    virtual void RefreshSummary() = 0;
    virtual void UpdateStatusBar(int panel, const QString& text) = 0;
    virtual void BeginObjectList() = 0;
    virtual void AddObject(const codec::TMyObject& object) = 0;
    virtual void EndObjectList() = 0;
    // The settings copy changed ("AllSettings=", "Sounds=", "SetIdentifiers=", ...).
    virtual void SettingsChanged() = 0;
    // Device bytes for the conversation with an object (4 hexadecimal digits).
    virtual void RouteDeviceData(const QString& objectNumber, const codec::TByteArray& bytes) = 0;
    // The engine refused this window's "SetConf=" for the object (4 hexadecimal digits):
    // another window configures it. Its "Msg=" follows as every other.
    virtual void ConfigurationRefused(const QString& objectNumber) { (void)objectNumber; }
    // The link to the engine dropped, or was made (its handshake done, before the requests
    // every connection makes), at first or again after a drop. Only a panel's link to its
    // service comes and goes; the in-process link never does.
    virtual void LinkLost() {}
    virtual void LinkMade() {}
    virtual void ShowDebugMessage(const QString& text) = 0;
};

// An event code as the windows show it ("E 627 99 000") and back without blanks.
QString EventCodeDisplay(const QString& code);
QString EventCodeStored(const QString& display);

// The 31 fields of "SetSettings" from the windows' copy.
QStringList SetSettingsFields(const TGuiSettings& copy);
// The 13 fields of "Sounds=" and "SetSounds=", and back (a file name that is no plain
// name keeps the one in use); false, changing nothing, with fewer than 13 fields.
QStringList SoundFields(const TSoundSettings& sounds, const TSoundState& state);
bool ReadSoundFields(const TParamArray& fields, TSoundSettings& sounds, TSoundState& state);

class TWindowLink {
public:
    TWindowLink(TDataExchange& link, IWindowSink& sink);
    ~TWindowLink();
    TWindowLink(const TWindowLink&) = delete;
    TWindowLink& operator=(const TWindowLink&) = delete;

    TGuiSettings& Settings() { return m_copy; }
    // Whether a request sent now reaches the engine (see TDataExchange::ReachesEngine).
    bool ReachesEngine() const { return m_link.ReachesEngine(); }
    // How many "AllSettings=" lines have been taken in since the link to the engine was
    // last made: a window that sent settings and then "GetAllSettings" knows the engine
    // has them once this grows. Back to 0 when the link drops: until the engine's settings
    // come again, the copy is what the engine had before and may since have changed.
    int AllSettingsAnswers() const { return m_allSettingsAnswers; }
    // How often the link to the engine has dropped: a window waiting for an answer across
    // a drop knows the answer will not come.
    int LinkLosses() const { return m_linkLosses; }
    void ProcessEngineMessage(const QString& line);

    // One sender per request.
    void SendRemoveObject(const QString& number);
    void SendRemoveAllObjects();
    void SendRefreshAllSummarys();
    void SendGetObjectList();
    void SendStartModemServer(int port);
    void SendStartUDPServer(int port);
    // "StartModemServer=" or "StopModemServer=" with the port, as `info` says; a stop
    // carries the port too, so one typed while the listeners are off is kept.
    void SendTCPListeners(const TTCPConnectionInfo& info);
    void SendUDPListeners(const TTCPConnectionInfo& info);
    void SendSetIdentifiers(const QString& receiverNr, const QString& lineNr, const QString& objectNr);
    void SendDeleteComAndTCPList();
    void SendSetSettings();
    void SendSetDeviceStates();
    void SendStartGSMModem(int modemType);
    void SendStopGSMModem(int modemType);
    // Sends the hashed form of a newly chosen options password ("" removes it).
    void SendSetOptionsPassword(const QString& password);
    // Sends an options password already in its stored form (a hash, or "" for none), as
    // the settings import carries it.
    void SendStoredOptionsPassword(const QString& stored);
    void SendExternalCOMPortOpen();
    void SendExternalCOMPortClose();
    void SendExternalTCPClientConnect(const QString& host, int port);
    void SendExternalTCPClientDisconnect(const QString& host, int port);
    void SendGetAllSettings();
    void SendGetMovrentModemStatus();
    void SendSetSounds();
    void SendGetSounds();
    void SendZSnd(const QString& objectNumber, const codec::TByteArray& bytes);
    // 1: "SetGPRS=", 3: "SetConf="; any other mode sends nothing.
    void SendSetChannel(const QString& objectNumber, int mode);

private:
    void Send(const QString& line);
    void ApplyAllSettings(const TParamArray& fields);

    TDataExchange& m_link;
    IWindowSink& m_sink;
    TGuiSettings m_copy;
    int m_allSettingsAnswers = 0;
    int m_linkLosses = 0;
    QMetaObject::Connection m_lossWatch;
    QMetaObject::Connection m_upWatch;
};

} // namespace tarvo::link
