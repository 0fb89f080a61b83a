#include "apps/tarvo/Receiver.h"

#include "receiver/LanguageChoose.h"

#include <QFileInfo>

namespace tarvo::standalone {

namespace {

constexpr const char* kCodePage = "windows-1252";

} // namespace

TStandaloneReceiver::TStandaloneReceiver(platform::Paths paths, receiver::IUiServices& ui, QString pluginFolder)
    : m_paths(std::move(paths)), m_ui(ui), m_pluginFolder(std::move(pluginFolder))
{
}

TStandaloneReceiver::~TStandaloneReceiver()
{
    // The window goes before the engine whose window end it uses, and before the catalogue
    // it reads.
    m_programmer.reset();
    m_window.reset();
    m_engine.reset();
    m_licenses.reset();
}

bool TStandaloneReceiver::Start(QString* error)
{
    if (!m_paths.EnsureConfigDir(platform::kPrivateFolderMode, error) || !m_paths.EnsureDataDir(error))
        return false;
    const QString userRoot = m_paths.RegistryFile(platform::TRegistryRoot::CurrentUser);

    // The language table first: the engine's texts come from it.
    const QString languageFile = m_paths.ResourceFile(QString::fromLatin1(link::TLanguage::kFileName));
    if (languageFile.isEmpty()) {
        *error = QStringLiteral("Language file not found (Language.lng)");
        return false;
    }
    if (!link::CreateLanguageTable(m_language, languageFile, userRoot,
                                   receiver::LanguageChooser(&m_language, userRoot), kCodePage, error))
        return false;

    m_player = std::make_unique<TWindowSoundPlayer>(m_ui);
    engine::TEngineOptions options;
    options.DataDir = m_paths.DataDir();
    // The standalone receiver keeps every group in the current user's settings.
    options.Roots = {userRoot, userRoot};
    options.Player = m_player.get();
    options.Text = [this](const QString& key) { return m_language.GetText(key); };
    m_engine = std::make_unique<TEngineThread>(options);

    receiver::TMainFrmSetup setup;
    setup.Link = &m_engine->WindowEnd();
    setup.Language = &m_language;
    setup.Ui = &m_ui;
    setup.Engine = m_engine.get();
    setup.UserRegistry = userRoot;
    m_licenses = std::make_unique<receiver::TLicenseManager>(receiver::ReadCatalogueKey(userRoot));
    setup.Licenses = m_licenses.get();
    setup.CatalogueFile = m_paths.ResourceFile(QStringLiteral("devices.cfg"));
    setup.PluginFolder = m_pluginFolder;
    // Alarm sounds: the data folder's Sounds/ first, then the installed ones.
    setup.SoundFile = [this](const QString& name) { return m_paths.ResourceFile(QStringLiteral("Sounds/") + name); };
    const QString dataSounds = m_paths.DataDir() + QStringLiteral("/Sounds");
    setup.Options.SoundsFolder =
        QFileInfo(dataSounds).isDir() ? dataSounds : m_paths.ResourceDir() + QStringLiteral("/Sounds");
    setup.Options.AutostartExecutable = m_autostartExecutable;
    setup.Options.AutostartArguments = m_autostartArguments;
    m_window = std::make_unique<receiver::TMainFrm>(setup);
    if (!m_window->FormCreate(error))
        return false;

    receiver::TGprsProgrammerServices programmer;
    programmer.Ui = &m_ui;
    programmer.Engine = m_engine.get();
    programmer.LastSignalSeconds = [window = m_window.get()] {
        return window->Core().Settings().Settings.MessageReceiving.GPRSLastSignal;
    };
    programmer.ProgramFolder = m_paths.DataDir();
    m_programmer = std::make_unique<receiver::TForm1>(programmer);
    return true;
}

void TStandaloneReceiver::SetAutostart(QString executable, QStringList arguments)
{
    m_autostartExecutable = std::move(executable);
    m_autostartArguments = std::move(arguments);
}

void TStandaloneReceiver::Stop()
{
    if (m_engine)
        m_engine->StopEngine();
}

} // namespace tarvo::standalone
