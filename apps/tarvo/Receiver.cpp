/*
 * Builds the standalone receiver in dependency order. Start makes the language table, a sound
 * player and the engine thread with its options, then the catalogue, then the window wired to the
 * engine's window end, then the programmer. The destructor frees the programmer and window before
 * the engine, and the engine before the catalogue. The player is freed later as a member, after
 * the engine that holds a pointer to it.
 */
#include "apps/tarvo/Receiver.h"

#include "link/AlarmSoundFiles.h"
#include "receiver/main/ProgramSetup.h"

namespace tarvo::standalone {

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
    // The language table first: the engine's texts come from it.
    QString languageProblem;
    if (!receiver::CreateProgramLanguage(m_paths, m_language, error, &languageProblem))
        return false;
    const QString userRoot = m_paths.RegistryFile(platform::TRegistryRoot::CurrentUser);

    // Made on the windows' thread. The engine gets only a raw pointer, and ownership stays here.
    m_player = std::make_unique<TWindowSoundPlayer>(m_ui);
    engine::TEngineOptions options;
    options.DataDir = m_paths.DataDir();
    options.SoundFolders = link::SoundFolders(m_paths.DataDir(), m_paths.ResourceDir());
    // The standalone receiver keeps every group in the current user's settings.
    options.Roots = {userRoot, userRoot};
    options.Player = m_player.get();
    // The engine's texts are looked up in this object's language table, so the table must outlive
    // the engine.
    options.Text = [this](const QString& key) { return m_language.GetText(key); };
    // The options are copied into the engine thread, which builds the engine on its own thread
    // before this returns.
    m_engine = std::make_unique<TEngineThread>(options);

    m_licenses = std::make_unique<receiver::TLicenseManager>(receiver::ReadCatalogueKey(userRoot));
    receiver::TMainFrmSetup setup =
        receiver::ProgramWindowSetup(m_paths, m_language, m_ui, *m_licenses, m_pluginFolder);
    setup.Link = &m_engine->WindowEnd();
    setup.Engine = m_engine.get();
    // The autostart values are copied here, so SetAutostart must come before Start to take effect.
    setup.Options.AutostartExecutable = m_autostartExecutable;
    setup.Options.AutostartArguments = m_autostartArguments;
    m_window = std::make_unique<receiver::TMainFrm>(setup);
    if (!m_window->FormCreate(error))
        return false;
    receiver::ShowLanguageProblem(languageProblem, m_ui, m_window.get());

    // Unlike the panel, the programmer gets the engine, so its programming goes through the engine
    // thread.
    m_programmer = receiver::CreateGprsProgrammer(m_paths, m_ui, *m_window, m_engine.get());
    return true;
}

void TStandaloneReceiver::SetAutostart(QString executable, QStringList arguments)
{
    m_autostartExecutable = std::move(executable);
    m_autostartArguments = std::move(arguments);
}

void TStandaloneReceiver::Stop()
{
    // m_engine is null when Start returned before making it.
    if (m_engine)
        m_engine->StopEngine();
}

} // namespace tarvo::standalone
