/*
 * Builds the panel's objects and keeps its link to the service. Start makes the language table,
 * the catalogue reader, the main window and the GPRS programmer with no engine, then starts the
 * link client. The client's callback reads the cookie at every attempt and keeps the reason of a
 * failed read in m_cookieError. ReportLinkProblem adds that reason to every link problem, and a
 * successful connection clears both the reason and the window's problem text. The destructor stops
 * the client, then frees the programmer, the window and the catalogue in that order.
 */
#include "apps/tarvo-panel/Panel.h"

#include "link/LinkAuth.h"
#include "receiver/main/ProgramSetup.h"

#include <QLoggingCategory>

// The category of Start's info line and of the cookie warnings.
Q_LOGGING_CATEGORY(lcPanel, "tarvo.panel")

namespace tarvo::panel {

// The service's config folder and the cookie file name, joined with '/'.
QString DefaultCookieFile()
{
    return QLatin1String(platform::kServiceConfigDir) + QLatin1Char('/') +
           QLatin1String(link::linkauth::kCookieFileName);
}

TPanelReceiver::TPanelReceiver(platform::Paths paths, receiver::IUiServices& ui, TPanelOptions options)
    : m_paths(std::move(paths)), m_ui(ui), m_options(std::move(options))
{
    // An empty CookieFile falls back to the service's default, so a given file always wins.
    if (m_options.CookieFile.isEmpty())
        m_options.CookieFile = DefaultCookieFile();
}

TPanelReceiver::~TPanelReceiver()
{
    Stop();
    // The window goes before the catalogue it reads; the link end outlives both.
    m_programmer.reset();
    m_window.reset();
    m_licenses.reset();
}

bool TPanelReceiver::Start(QString* error)
{
    QString languageProblem;
    // A failure here ends Start with `error` already filled. `languageProblem` is only a note,
    // shown once the window exists.
    if (!receiver::CreateProgramLanguage(m_paths, m_language, error, &languageProblem))
        return false;
    const QString userRoot = m_paths.RegistryFile(platform::TRegistryRoot::CurrentUser);

    // The key comes from the current user's settings file. The window gets a reference to the
    // manager, which is why the manager is released after the window.
    m_licenses = std::make_unique<receiver::TLicenseManager>(receiver::ReadCatalogueKey(userRoot));
    receiver::TMainFrmSetup setup =
        receiver::ProgramWindowSetup(m_paths, m_language, m_ui, *m_licenses, m_options.PluginFolder);
    // The window's link is the panel's own client end; no engine control is set.
    setup.Link = &m_link;
    setup.Options.AutostartExecutable = m_options.AutostartExecutable;
    setup.Options.AutostartArguments = m_options.AutostartArguments;
    setup.Options.AutostartEntry = {QStringLiteral("tarvo-panel"), QStringLiteral("Tarvo panel")};
    // The options dialog's service restart uses the systemctl command and the service name from
    // the options.
    platform::TServiceRestart::TOptions restart;
    restart.Systemctl = m_options.Systemctl;
    restart.Service = m_options.ServiceName;
    setup.Options.ServiceRestart = restart;
    m_window = std::make_unique<receiver::TMainFrm>(setup);
    // When FormCreate fails, Start returns false; what was made so far stays and is released by
    // the destructor.
    if (!m_window->FormCreate(error))
        return false;
    receiver::ShowLanguageProblem(languageProblem, m_ui, m_window.get());
    // No engine: the programmer's write fails at once.
    m_programmer = receiver::CreateGprsProgrammer(m_paths, m_ui, *m_window, nullptr);

    // The service writes a new cookie at every start: it is read for every attempt.
    QObject::connect(&m_link, &link::TDataExchange::ClientProblem, m_window.get(),
                     [this](const QString& reason) { ReportLinkProblem(reason); });
    // The window is the context object, so these handlers are disconnected when the window is
    // destroyed. An empty text clears the window's link problem.
    QObject::connect(&m_link, &link::TDataExchange::ClientConnected, m_window.get(), [this] {
        m_cookieError.clear();
        m_window->ShowLinkProblem({});
    });
    // The callback runs before each connection attempt. It records why the cookie could not be
    // read, or clears that record. The cookie is returned either way.
    m_link.StartClient(m_options.LinkPort, [this] {
        QString reason;
        auto cookie = link::linkauth::ReadLinkCookie(m_options.CookieFile, &reason);
        m_cookieError = cookie ? QString() : reason;
        return cookie;
    });
    qCInfo(lcPanel).noquote() << QStringLiteral("panel for the service on 127.0.0.1:%1, cookie %2")
                                     .arg(m_options.LinkPort)
                                     .arg(m_options.CookieFile);
    return true;
}

void TPanelReceiver::Stop()
{
    // main calls this after the window loop, and the destructor calls it again.
    m_link.StopClient();
}

void TPanelReceiver::ReportLinkProblem(const QString& reason)
{
    // Example: reason "connection refused" with cookie error "permission denied" gives "No link to
    // the service: connection refused (permission denied)". The cookie warning is logged at every
    // report that has one.
    QString text = QStringLiteral("No link to the service: ") + reason;
    if (!m_cookieError.isEmpty()) {
        text += QStringLiteral(" (") + m_cookieError + QLatin1Char(')');
        qCWarning(lcPanel).noquote() << "cannot read the link cookie:" << m_cookieError;
    }
    if (m_window)
        m_window->ShowLinkProblem(text);
}

} // namespace tarvo::panel
