#include "receiver/main/ProgramSetup.h"

#include "receiver/LanguageChoose.h"

#include "configurator/ConfiguratorLanguage.h"
#include "platform/CommandLine.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMetaObject>

#include <algorithm>
#include <csignal>
#include <cstdio>

namespace tarvo::receiver {

namespace {

constexpr const char* kCodePage = "windows-1252";

} // namespace

std::optional<int> ParseProgramCommandLine(QCommandLineParser& parser, const QStringList& arguments,
                                           const char* program)
{
    parser.addOption({QStringLiteral("plugin-dir"),
                      QStringLiteral("The configurator plug-ins' folder (../lib/tarvo/plugins beside the program)."),
                      QStringLiteral("DIR")});
    if (const auto status = platform::ParseCommandLine(parser, arguments, program))
        return status;
    if (!parser.positionalArguments().isEmpty())
        return platform::UsageError(parser, program,
                                    QStringLiteral("unexpected \"%1\"").arg(parser.positionalArguments().first()));
    return std::nullopt;
}

bool CreateProgramLanguage(const platform::Paths& paths, TLanguage& language, QString* error,
                           QString* languageProblem)
{
    if (!paths.EnsureConfigDir(platform::kPrivateFolderMode, error) || !paths.EnsureDataDir(error))
        return false;
    const QString userRoot = paths.RegistryFile(platform::TRegistryRoot::CurrentUser);
    CreateLanguageTable(language, link::LanguageFilePath(paths, QString::fromLatin1(TLanguage::kFileName)),
                        userRoot, LanguageChooser(&language, userRoot), kCodePage, languageProblem);
    return true;
}

void ShowLanguageProblem(const QString& problem, IUiServices& ui, QWidget* parent)
{
    if (!problem.isEmpty())
        ui.NonModalMessage(parent, TBoxKind::Warning, QStringLiteral("Tarvo"), problem);
}

TMainFrmSetup ProgramWindowSetup(const platform::Paths& paths, TLanguage& language, IUiServices& ui,
                                 TLicenseManager& licenses, const QString& pluginFolder)
{
    TMainFrmSetup setup;
    setup.Language = &language;
    setup.Ui = &ui;
    setup.UserRegistry = paths.RegistryFile(platform::TRegistryRoot::CurrentUser);
    setup.Licenses = &licenses;
    // Whatever bears the name, so that a folder in its place is said to be one.
    setup.CatalogueFile = paths.ResourcePath(QStringLiteral("devices.cfg"));
    setup.CatalogueFolders = {paths.DataDir(), paths.ResourceDir()};
    setup.PluginFolder = pluginFolder;
    setup.ConfiguratorLanguageFile = link::LanguageFilePath(paths, QLatin1String(configurator::TZLanguage::kFileName));
    // Alarm sounds: the data folder's Sounds/ first, then the installed ones.
    setup.SoundFolders = SoundFolders(paths.DataDir(), paths.ResourceDir());
    // The options dialog browses the first of them that is there.
    const auto there = std::find_if(setup.SoundFolders.cbegin(), setup.SoundFolders.cend(),
                                    [](const QString& folder) { return QFileInfo(folder).isDir(); });
    setup.Options.SoundsFolder = there != setup.SoundFolders.cend() ? *there : setup.SoundFolders.constLast();
    return setup;
}

std::unique_ptr<TForm1> CreateGprsProgrammer(const platform::Paths& paths, IUiServices& ui, TMainFrm& window,
                                             IEngineControl* engine)
{
    TGprsProgrammerServices services;
    services.Ui = &ui;
    services.Engine = engine;
    services.LastSignalSeconds = [&window] {
        return window.Core().Settings().Settings.MessageReceiving.GPRSLastSignal;
    };
    services.ProgramFolder = paths.DataDir();
    auto programmer = std::make_unique<TForm1>(std::move(services));
    window.SetGprsProgrammer(programmer.get());
    return programmer;
}

void ReportStartFailure(const char* program, const QString& error, IUiServices& ui)
{
    std::fprintf(stderr, "%s: cannot start: %s\n", program, qPrintable(error));
    // Without a screen (the offscreen platform) nobody could close the box.
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        ui.Message(nullptr, TBoxKind::Error, QStringLiteral("Tarvo"), error);
}

TProgramStop::TProgramStop()
    : m_signals({SIGTERM, SIGINT, SIGHUP}, [this] {
          if (m_window)
              m_window->StopRequested();
          else
              Request();
      })
{
}

void TProgramStop::Request()
{
    if (m_requested)
        return;
    m_requested = true;
    qApp->installEventFilter(this);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible() && dialog->isModal())
            QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
    }
}

bool TProgramStop::eventFilter(QObject* watched, QEvent* event)
{
    // Queued: a box is shown before its own event loop runs, which the rejection ends.
    if (event->type() == QEvent::Show && !m_window) {
        if (auto* dialog = qobject_cast<QDialog*>(watched); dialog && dialog->isModal())
            QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
    }
    return false;
}

} // namespace tarvo::receiver
