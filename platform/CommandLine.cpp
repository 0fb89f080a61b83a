/*
 * Shared command-line handling for the programs. AddCommonOptions registers help, version and the
 * two folder options. ParseCommandLine then either answers help or version itself, or reports a
 * parse error through UsageError, or hands control back. WindowProgramArguments strips Qt's own
 * window options from argv, GivenFolderArguments turns set folder options into absolute-path
 * arguments, and PortOption checks a port value.
 */
#include "platform/CommandLine.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace tarvo::platform {

namespace {

// The parser's help, its usage line naming `program`. Qt names the program there as it was
// started once an application object exists (argv[0], the whole path of an installed
// program), and with a placeholder before.
QString HelpText(const QCommandLineParser& parser, const char* program)
{
    QString text = parser.helpText();
    const QString usage = QStringLiteral("Usage: ");
    const QString started = QCoreApplication::instance() ? QCoreApplication::arguments().value(0)
                                                         : QStringLiteral("<executable_name>");
    // E.g. "Usage: /usr/bin/prog [options]" with program "prog" becomes "Usage: prog [options]";
    // text that does not start that way is left as it is.
    if (text.startsWith(usage + started))
        text.replace(usage.size(), started.size(), QString::fromLocal8Bit(program));
    return text;
}

// The options that QGuiApplication, QApplication and the X11 platform take out of the
// command line (Qt 6.4), each with one dash or two, and whether the next word is its value
// (also given as "-option=value").
struct TQtOption {
    QLatin1StringView Name;
    // True when the option's value may follow as the next word, which is then dropped with it.
    bool TakesValue;
};
constexpr TQtOption kQtWindowOptions[] = {
    {QLatin1StringView("platform"), true}, {QLatin1StringView("platformpluginpath"), true},
    {QLatin1StringView("platformtheme"), true}, {QLatin1StringView("plugin"), true},
    {QLatin1StringView("qwindowgeometry"), true}, {QLatin1StringView("qwindowicon"), true},
    {QLatin1StringView("qwindowtitle"), true}, {QLatin1StringView("session"), true},
    {QLatin1StringView("style"), true}, {QLatin1StringView("stylesheet"), true},
    {QLatin1StringView("display"), true}, {QLatin1StringView("geometry"), true},
    {QLatin1StringView("title"), true}, {QLatin1StringView("icon"), true}, {QLatin1StringView("name"), true},
    {QLatin1StringView("visual"), true},
    {QLatin1StringView("reverse"), false}, {QLatin1StringView("widgetcount"), false},
    {QLatin1StringView("testability"), false}, {QLatin1StringView("nograb"), false},
    {QLatin1StringView("dograb"), false}, {QLatin1StringView("sync"), false},
};

} // namespace

void AddCommonOptions(QCommandLineParser& parser)
{
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({QStringLiteral("data-dir"), QStringLiteral("The data folder."), QStringLiteral("DIR")});
    parser.addOption({QStringLiteral("config-dir"), QStringLiteral("The settings folder."), QStringLiteral("DIR")});
}

// Writes "program: message", a blank line and the help to stderr, and returns kUsageStatus for the
// caller to exit with.
int UsageError(const QCommandLineParser& parser, const char* program, const QString& message)
{
    std::fprintf(stderr, "%s: %s\n\n%s", program, qPrintable(message), qPrintable(HelpText(parser, program)));
    return kUsageStatus;
}

// A value means the caller should exit with it: 0 after help or version, kUsageStatus after a
// parse error. nullopt means go on and start.
std::optional<int> ParseCommandLine(QCommandLineParser& parser, const QStringList& arguments, const char* program)
{
    if (!parser.parse(arguments))
        return UsageError(parser, program, parser.errorText());
    // --help-all too: it must never fall through to a start.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        std::fputs(qPrintable(HelpText(parser, program)), stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }
    return std::nullopt;
}

QStringList WindowProgramArguments(int argc, const char* const* argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        QStringView name(argument);
        // argv[0] and words not starting with "-" are kept as they are.
        if (i == 0 || !name.startsWith(u'-')) {
            arguments << argument;
            continue;
        }
        // E.g. "-platform xcb" and "--platform xcb" both match the "platform" entry;
        // "--style=fusion" matches "style" and is dropped alone, its value being in the same word;
        // "--data-dir" has no entry and stays.
        name = name.mid(name.startsWith(u"--") ? 2 : 1);
        const qsizetype equals = name.indexOf(u'=');
        const QStringView bare = equals < 0 ? name : name.left(equals);
        const auto* option = std::find_if(std::begin(kQtWindowOptions), std::end(kQtWindowOptions),
                                          [&](const TQtOption& o) { return bare == o.Name; });
        if (option == std::end(kQtWindowOptions)) {
            arguments << argument;
            continue;
        }
        // Skips the separate value word too; a value-taking option given last moves i past argc,
        // and the loop ends.
        if (option->TakesValue && equals < 0)
            ++i;
    }
    return arguments;
}

QStringList GivenFolderArguments(const QCommandLineParser& parser, const QStringList& options)
{
    QStringList arguments;
    for (const QString& option : options) {
        // Only set options are given; a relative folder is made absolute against the current
        // folder at the time of this call.
        if (parser.isSet(option))
            arguments << QStringLiteral("--") + option << QFileInfo(parser.value(option)).absoluteFilePath();
    }
    return arguments;
}

bool PortOption(const QCommandLineParser& parser, const QString& option, quint16* port, QString* error)
{
    // An unset option succeeds and leaves *port unchanged, so the caller's default stands.
    if (!parser.isSet(option))
        return true;
    bool ok = false;
    const uint value = parser.value(option).toUInt(&ok);
    // toUInt fails on text such as "-1" or "abc"; "0" and "70000" parse but are out of range. All
    // of these give the error.
    if (!ok || value == 0 || value > 65535) {
        if (error)
            *error = QStringLiteral("--%1 needs a port from 1 to 65535, not \"%2\"").arg(option, parser.value(option));
        return false;
    }
    *port = static_cast<quint16>(value);
    return true;
}

} // namespace tarvo::platform
