// The standalone receiver as its program builds it at the start, in order: the language table
// (with the chooser when no language is stored), the engine on its own thread, the main
// window, whose creation starts the engine. The program, its end-to-end test and the
// picture of the window for the documentation all build it here, the same way.
#pragma once

#include "apps/tarvo/EngineThread.h"
#include "apps/tarvo/WindowSoundPlayer.h"

#include "link/Language.h"
#include "platform/Paths.h"
#include "receiver/catalogue/LicenseManagerDM.h"
#include "receiver/main/MainUnit.h"
#include "receiver/programmer/GprsProgrammer.h"
#include "receiver/UiServices.h"

#include <memory>

namespace tarvo::standalone {

class TStandaloneReceiver {
public:
    // `ui` outlives the receiver; `pluginFolder` holds the configurator plug-ins.
    TStandaloneReceiver(platform::Paths paths, receiver::IUiServices& ui, QString pluginFolder = {});
    ~TStandaloneReceiver();
    TStandaloneReceiver(const TStandaloneReceiver&) = delete;
    TStandaloneReceiver& operator=(const TStandaloneReceiver&) = delete;

    // The program and arguments the start with the desktop session runs; unset, the
    // options dialog offers no such start.
    void SetAutostart(QString executable, QStringList arguments);

    // Creates the folders, the language table, the engine and the main window, and starts
    // the engine. False with the reason when one of them cannot be made.
    bool Start(QString* error);
    // After the window loop: the engine stops, writing its buffers and settings.
    void Stop();

    receiver::TMainFrm& Window() { return *m_window; }
    TEngineThread& Engine() { return *m_engine; }
    receiver::TForm1& Programmer() { return *m_programmer; }
    link::TLanguage& Language() { return m_language; }

private:
    platform::Paths m_paths;
    receiver::IUiServices& m_ui;
    QString m_pluginFolder;
    QString m_autostartExecutable;
    QStringList m_autostartArguments;
    link::TLanguage m_language;
    std::unique_ptr<receiver::TLicenseManager> m_licenses;
    std::unique_ptr<TWindowSoundPlayer> m_player;
    std::unique_ptr<TEngineThread> m_engine;
    std::unique_ptr<receiver::TMainFrm> m_window;
    std::unique_ptr<receiver::TForm1> m_programmer; // created hidden; the object menu opens it
};

} // namespace tarvo::standalone
