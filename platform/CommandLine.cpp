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

bool PortOption(const QCommandLineParser& parser, const QString& option, quint16* port, QString* error)
{
    if (!parser.isSet(option))
        return true;
    bool ok = false;
    const uint value = parser.value(option).toUInt(&ok);
    if (!ok || value == 0 || value > 65535) {
        if (error)
            *error = QStringLiteral("--%1 needs a port from 1 to 65535, not \"%2\"").arg(option, parser.value(option));
        return false;
    }
    *port = static_cast<quint16>(value);
    return true;
}

} // namespace tarvo::platform
