#include "receiver/main/ProgramSetup.h"

#include "receiver/LanguageChoose.h"

#include "configurator/ConfiguratorLanguage.h"
#include "platform/CommandLine.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibrary>
#include <QMetaObject>

#include <algorithm>
#include <csignal>
#include <cstdio>

namespace tarvo::receiver {

namespace {

constexpr const char* kCodePage = "windows-1252";

// The value of Qt's window option -<name> (also --<name>) in argv, the last one given, as the
// application object (-platform) and its X11 platform (-display) take it: the next word.
QByteArray QtWindowOption(int argc, const char* const* argv, QByteArrayView name)
{
    QByteArray value;
    for (int i = 1; i + 1 < argc; ++i) {
        QByteArrayView word(argv[i]);
        if (word.startsWith("--"))
            word = word.sliced(1);
        if (word.startsWith('-') && word.sliced(1) == name)
            value = argv[++i];
    }
    return value;
}

// Whether the X server of `display` takes a connection, asked of libxcb as Qt's X11 platform
// asks it. No value where libxcb cannot be loaded: Qt then says what is missing.
std::optional<bool> XDisplayOpens(const QByteArray& display)
{
    using TConnect = void* (*)(const char* name, int* screen);
    using THasError = int (*)(void* connection);
    using TDisconnect = void (*)(void* connection);
    QLibrary xcb(QStringLiteral("xcb"), 1);
    const auto connect = reinterpret_cast<TConnect>(xcb.resolve("xcb_connect"));
    const auto hasError = reinterpret_cast<THasError>(xcb.resolve("xcb_connection_has_error"));
    const auto disconnect = reinterpret_cast<TDisconnect>(xcb.resolve("xcb_disconnect"));
    if (!connect || !hasError || !disconnect)
        return std::nullopt;
    // A connection that failed is an error object, never null, and is let go the same way.
    void* connection = connect(display.constData(), nullptr);
    const bool opens = hasError(connection) == 0;
    disconnect(connection);
    return opens;
}

// Why the windows have no display, or nothing where one may be there.
QString NoDisplayReason(int argc, const char* const* argv)
{
    // Told its platform, Qt takes no other, and says itself what fails.
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !QtWindowOption(argc, argv, "platform").isEmpty())
        return {};
    // Wayland is not asked here: its display may be there even where none is named.
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qgetenv("XDG_SESSION_TYPE") == "wayland")
        return {};
    QByteArray display = QtWindowOption(argc, argv, "display");
    if (display.isEmpty())
        display = qgetenv("DISPLAY");
    if (display.isEmpty())
        return QStringLiteral("neither DISPLAY nor WAYLAND_DISPLAY is set");
    if (const auto opens = XDisplayOpens(display); opens && !*opens)
        return QStringLiteral("the X display \"%1\" cannot be opened").arg(QString::fromLocal8Bit(display));
    return {};
}

} // namespace

std::optional<int> CheckDisplay(int argc, const char* const* argv, const char* program)
{
    const QString reason = NoDisplayReason(argc, argv);
    if (reason.isEmpty())
        return std::nullopt;
    std::fprintf(stderr,
                 "%s: no display for the windows (%s): tarvo-service runs the receiver without windows; the "
                 "windows need a display, or QT_QPA_PLATFORM=offscreen to run unseen\n",
                 program, qPrintable(reason));
    return platform::kUsageStatus;
}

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
