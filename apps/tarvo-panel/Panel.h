// The panel as its program builds it at the start: the receiver's windows without an engine, whose
// link end is a client of tarvo-service on 127.0.0.1. In order: the language table (with
// the chooser when no language is stored), the device catalogue, the main window, the GPRS
// programmer (hidden), then the link client, which reads the service's cookie afresh for
// every connection attempt and brings the window up to date at every connection. Several
// panels may run at once; there is no single-instance guard. The program and its tests
// build it here, the same way.
#pragma once

#include "link/DataExchange.h"
#include "link/Language.h"
#include "platform/Paths.h"
#include "receiver/catalogue/LicenseManagerDM.h"
#include "receiver/main/MainUnit.h"
#include "receiver/programmer/GprsProgrammer.h"
#include "receiver/UiServices.h"

#include <QString>

#include <memory>

namespace tarvo::panel {

struct TPanelOptions {
    quint16 LinkPort = link::kDefaultLinkPort;
    QString CookieFile;      // the service's link cookie
    QString PluginFolder;    // the configurator plug-ins
    QString Systemctl = QStringLiteral("systemctl");
    QString ServiceName = QStringLiteral("TarvoService");
    // The desktop session's start: this program and its arguments; empty: not offered.
    QString AutostartExecutable;
    QStringList AutostartArguments;
};

// The installed service's cookie: /var/lib/tarvo/config/link.cookie.
QString DefaultCookieFile();

class TPanelReceiver {
public:
    TPanelReceiver(platform::Paths paths, receiver::IUiServices& ui, TPanelOptions options);
    ~TPanelReceiver();
    TPanelReceiver(const TPanelReceiver&) = delete;
    TPanelReceiver& operator=(const TPanelReceiver&) = delete;

    // Creates the folders, the language table, the catalogue, the window and the programmer,
    // and starts the link client. False with the reason when one of them cannot be made;
    // a service that is not there is no reason: the panel waits for it.
    bool Start(QString* error);
    // After the window loop: the link client stops.
    void Stop();

    receiver::TMainFrm& Window() { return *m_window; }
    link::TDataExchange& Link() { return m_link; }

private:
    // Says, once per reason, why the service cannot be reached: in the log and the status bar.
    void ReportLinkProblem(const QString& reason);

    platform::Paths m_paths;
    receiver::IUiServices& m_ui;
    TPanelOptions m_options;
    link::TLanguage m_language;
    link::TDataExchange m_link{link::TLinkMode::Window};
    QString m_cookieError; // why the cookie could not be read at the last attempt
    std::unique_ptr<receiver::TLicenseManager> m_licenses;
    std::unique_ptr<receiver::TMainFrm> m_window;
    std::unique_ptr<receiver::TForm1> m_programmer; // created hidden, as in the receiver
};

} // namespace tarvo::panel
