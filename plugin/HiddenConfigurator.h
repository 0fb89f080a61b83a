// The configurator of silent use (ConfiguratorWindow as InitializeConfig makes it): a
// device link in host mode and what the hidden window keeps for the silent operations:
// the account number of the last device answer, the settings read with the device text,
// serial number and version (the link's read packets, edited by name and written back as
// read, and the widget-free parameter store that shows them), the loaded firmware and the
// object id. Created once, on the thread of the
// host's first InitializeConfig, kept until the library is unloaded; its operations run
// on that thread and wait in nested event loops there, while the device's bytes may be
// handed in from any thread (the link queues them to its own).
#pragma once

#include "configurator/PacketParser.h"
#include "configurator/ParameterStore.h"
#include "configurator/DataCommunication.h"
#include "configurator/FirmwareFile.h"
#include "plugin/VorlekPlugin.h"

#include <QByteArray>

#include <memory>
#include <string>
#include <string_view>

namespace tarvo::plugin {

// Hands bytes to the host's send function; nothing without one.
void SendToHost(VorlekSendFn send, void* userData, const QByteArray& bytes);

class THiddenConfigurator {
public:
    // Creates the link and makes it CurrentLink; the caller holds LinkLock.
    explicit THiddenConfigurator(const configurator::TConfiguratorProfile& profile,
                                 configurator::TLinkTimings timings = {});
    ~THiddenConfigurator(); // the caller holds LinkLock
    THiddenConfigurator(const THiddenConfigurator&) = delete;
    THiddenConfigurator& operator=(const THiddenConfigurator&) = delete;

    // True on the thread the configurator lives on, the only one its operations run on.
    bool OnOwnThread() const;
    configurator::TDataCommunication& Link() { return *m_link; }

    // InitializeConfig: remote mode through `send`, silent, the wake-up and restart tries 3.
    void SetHostedMode(void* userData, VorlekSendFn send);
    void SetSender(VorlekSendFn send) { m_send = send; }
    void SetFwProgress(VorlekFwProgressFn progress) { m_fwProgress = progress; }
    void SetObjectID(std::string id) { m_objectId = std::move(id); }
    const std::string& ObjectID() const { return m_objectId; }

    // The silent operations.
    bool Connect();
    bool Disconnect(const std::string& accessCode);
    // The nine packets of the device's settings into the store; a wrong code fails
    // without a message.
    bool Read(const std::string& accessCode);
    // One named field of the settings read: every read parameter with its id takes the
    // value. False, changing nothing, for a name it does not know, for an id the read did
    // not bring (also before a read), for a text holding CR, LF or NUL, and for a number
    // that is negative or too wide for its field (padding would send it garbled); a ping
    // time that is not a number takes its default.
    bool SetField(std::string_view name, std::string_view value);
    // Read packets 1 to 6, each written with "F4" as read but for the fields set. False
    // unless a read brought more than five packets, and at the first packet the device does
    // not take.
    bool Write(const std::string& accessCode);
    // The accepted path; empty when the file name does not begin with the device's model
    // or the file does not load.
    std::string OpenFirmwareFile(const std::string& path);
    bool FirmwareLoaded() const { return m_firmware.PacketCount() > 0; }
    bool WriteFirmware(const std::string& accessCode);
    // "device";"serial number";"version";account number as the window shows it.
    std::string ModuleInfo() const;

    // The window's packet dispatch (PacketReceived), as far as silent use needs it: the
    // store, the device version for the link and the account number.
    void PacketReceived(const configurator::TPacket& packet);

private:
    void ShowMainParameters(const configurator::TPacketDataArray& parameters);
    void ReportFirmwareProgress(std::int32_t done, std::int32_t total);

    std::unique_ptr<configurator::TDataCommunication> m_link;
    configurator::TParameterStore m_store;
    void* m_userData = nullptr;
    VorlekSendFn m_send = nullptr;
    VorlekFwProgressFn m_fwProgress = nullptr;
    std::uint32_t m_accountNumber = 0xFFFF; // the design value of the account number box
    configurator::TFirmware m_firmware;
    std::string m_objectId;
};

} // namespace tarvo::plugin
