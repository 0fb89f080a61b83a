// tarvo-service: the receiver engine as a daemon, without windows. Panels reach it over
// the authenticated loopback link. Started in the foreground (systemd Type=notify);
// SIGTERM, SIGINT or SIGHUP stops the engine, writes its buffers and settings, and ends it.
#pragma once

#include "engine/EngineLink.h"
#include "engine/MainDM.h"
#include "link/Language.h"

#include "platform/CountedLog.h"
#include "platform/Paths.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <memory>

namespace tarvo::service {

constexpr const char* kServiceName = "TarvoService";
constexpr const char* kDisplayName = "TARVO";

struct TServiceOptions {
    platform::Paths Paths;
    quint16 LinkPort = link::kDefaultLinkPort;
    QByteArray CodePage = "windows-1252";
    // The log gives pings as a count per interval; every event keeps a line of its own.
    std::chrono::milliseconds PingLogInterval{60000};
};

class TTarvoService : public QObject {
    Q_OBJECT

public:
    explicit TTarvoService(TServiceOptions options, QObject* parent = nullptr);
    ~TTarvoService() override;

    // Creates and starts the engine, then the link server. False with the reason when
    // the engine cannot start; nothing is left running then.
    bool ServiceStart(QString* error);
    // Stops and frees the engine; the link server and its panels go with it.
    void ServiceStop();

    engine::TMainDataModule* Engine() { return m_engine.get(); }

private:
    // The engine's start lines (where the data and settings are, where devices report,
    // where events go), then whether panels can connect; `cookiePath` is empty without the
    // panel link.
    void LogStart(const QString& cookiePath);
    TServiceOptions m_options;
    link::TLanguage m_language;
    std::unique_ptr<engine::TMainDataModule> m_engine;
    std::unique_ptr<link::TDataExchange> m_link;
    std::unique_ptr<engine::TEngineLink> m_engineLink;
    // The pings the engine has processed, said as a count per interval.
    std::unique_ptr<platform::TCountedLog> m_pingLog;
};

// The mode of a settings folder the service creates. The folder holds the link cookie
// (0640), which the panels of the operators in the service's group read, so the group may
// enter it: 0750, as the unit's StateDirectoryMode gives the data folder.
constexpr mode_t kServiceConfigDirMode = 0750;

// Creates the service's settings folder and then its data folder when missing; false with
// the reason when one cannot be made. The settings folder, and any folder made on the way
// to it, is 0750 (see above); it comes first, so that a data folder holding it (the usual
// layout, /var/lib/tarvo/config) lets the group through to the cookie. A data folder
// apart from it is 0700. Folders that exist keep the mode their owner gave them.
bool EnsureServiceFolders(const platform::Paths& paths, QString* error);

// Earlier versions kept the machine's settings of a service started without a settings
// folder in the file whose name now always means the current user's: such a file is
// renamed once (when the machine's own file does not exist yet), with a line in the log,
// and its modem values are copied to the account's own root where that has none.
// `earlier` is Paths::EarlierMachineRegistry() (empty: nothing to do).
void MoveEarlierMachineSettings(const QString& earlier, const QString& machine, const QString& user);

// Tells systemd how the service is doing when it started us (NOTIFY_SOCKET); a no-op
// otherwise.
void NotifySystemd(const char* state);

// INSTALL / UNINSTALL: a systemd unit named after the service, enabled or removed through
// systemctl. `unitDir` is where unit files live (/etc/systemd/system). The messages say
// what happened; false on failure.
bool InstallService(const QString& executable, const QString& unitDir, QString* message);
bool UninstallService(const QString& unitDir, QString* message);
QString UnitFileText(const QString& executable);

} // namespace tarvo::service
