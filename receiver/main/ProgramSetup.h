// What the receiver `tarvo` and the panel `tarvo-panel` build the same way around their
// main window: the rest of their command line, the display they need, the folders and the
// language table (with the chooser when no language is stored), the window's setup from the
// program's folders, the GPRS programmer, and the program's start failure and stop requests.
// Window thread only.
#pragma once

#include "receiver/catalogue/LicenseManagerDM.h"
#include "receiver/main/MainUnit.h"
#include "receiver/programmer/GprsProgrammer.h"

#include "platform/Paths.h"
#include "platform/StopSignals.h"

#include <QCommandLineParser>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace tarvo::receiver {

// After the program's own options: adds --plugin-dir and parses `arguments`, which hold no
// words. The status to end with (help, version, a mistake), as platform::ParseCommandLine
// gives it; no value and the program goes on. Needs no application object.
std::optional<int> ParseProgramCommandLine(QCommandLineParser& parser, const QStringList& arguments,
                                           const char* program);

// Where the windows have no display to open: none is named, or the X display named cannot
// be opened. Says so in one line on standard error, naming the ways on (tarvo-service, a
// display, the offscreen platform), and gives the status to end with, that of a mistake on
// the command line. No value where a display opens, or where Qt is told its platform
// (QT_QPA_PLATFORM, -platform) or a Wayland display may be there: Qt decides then. Called
// before the application object, which would abort the program for want of a display.
std::optional<int> CheckDisplay(int argc, const char* const* argv, const char* program);

// Creates the settings and data folders and loads the language table from the resources;
// false with the reason when a folder cannot be made. A language file that cannot be read
// leaves the table with the built-in texts and the notice for the operator in
// `languageProblem`, for ShowLanguageProblem once the main window exists.
bool CreateProgramLanguage(const platform::Paths& paths, TLanguage& language, QString* error,
                           QString* languageProblem);

// The notice of a language file that could not be read, in a box that does not hold up
// the program; nothing when `problem` is empty.
void ShowLanguageProblem(const QString& problem, IUiServices& ui, QWidget* parent);

// The window's setup from the program's folders: its settings file, the catalogue, the
// plug-ins, the sounds. The caller adds the link, the engine (none in the panel) and what
// the options dialog offers.
TMainFrmSetup ProgramWindowSetup(const platform::Paths& paths, TLanguage& language, IUiServices& ui,
                                 TLicenseManager& licenses, const QString& pluginFolder);

// The GPRS programmer of `window`, created hidden and offered in the window's object menu;
// `engine` is null in the panel, where its write fails. The window outlives it.
std::unique_ptr<TForm1> CreateGprsProgrammer(const platform::Paths& paths, IUiServices& ui, TMainFrm& window,
                                             IEngineControl* engine);

// "<program>: cannot start: <error>" on standard error and, with a screen, in a box.
void ReportStartFailure(const char* program, const QString& error, IUiServices& ui);

// The stop requests of a program (SIGTERM, SIGINT, SIGHUP) from before its start: once the
// main window is given, a request ends the program as Exit does. Before, while boxes may
// hold up the start (the language chooser, a plug-in that cannot be loaded), a request
// closes every modal box that is open or opens later, so that the start returns and the
// program can stop at once, cleanly.
class TProgramStop : public QObject {
public:
    TProgramStop();

    // False when the requests could not be caught; they then end the program as signals do.
    bool Installed() const { return m_signals.Installed(); }
    // A request came before the window was given.
    bool Requested() const { return m_requested; }
    void SetWindow(TMainFrm* window) { m_window = window; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Request();

    TMainFrm* m_window = nullptr;
    bool m_requested = false;
    platform::TStopSignals m_signals;
};

} // namespace tarvo::receiver
