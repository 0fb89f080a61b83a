#include "platform/CommandLine.h"

#include <QFileInfo>

#include <cstdio>

namespace tarvo::platform {

void AddCommonOptions(QCommandLineParser& parser)
{
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({QStringLiteral("data-dir"), QStringLiteral("The data folder."), QStringLiteral("DIR")});
    parser.addOption({QStringLiteral("config-dir"), QStringLiteral("The settings folder."), QStringLiteral("DIR")});
}

int UsageError(const QCommandLineParser& parser, const char* program, const QString& message)
{
    std::fprintf(stderr, "%s: %s\n\n%s", program, qPrintable(message), qPrintable(parser.helpText()));
    return 2;
}

std::optional<int> ParseCommandLine(QCommandLineParser& parser, const QStringList& arguments, const char* program)
{
    if (!parser.parse(arguments))
        return UsageError(parser, program, parser.errorText());
    // --help-all too: it must never fall through to a start.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    return std::nullopt;
}

QStringList GivenFolderArguments(const QCommandLineParser& parser, const QStringList& options)
{
    QStringList arguments;
    for (const QString& option : options) {
        if (parser.isSet(option))
            arguments << QStringLiteral("--") + option << QFileInfo(parser.value(option)).absoluteFilePath();
    }
    return arguments;
}

} // namespace tarvo::platform
