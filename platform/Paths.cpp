#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>

namespace tarvo::platform {

namespace {

// The value of "--name DIR" or "--name=DIR"; the last one given wins.
QString OptionValue(const QStringList& arguments, const QString& name)
{
    QString value;
    const QString prefix = name + QLatin1Char('=');
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == name && i + 1 < arguments.size())
            value = arguments[++i];
        else if (argument.startsWith(prefix))
            value = argument.mid(prefix.size());
    }
    return value;
}

QString XdgDir(const char* variable, const QString& homeRelative)
{
    const QString value = qEnvironmentVariable(variable);
    // The XDG rules ignore relative values.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return value;
    return QDir::homePath() + QLatin1Char('/') + homeRelative;
}

QString Choose(const QStringList& arguments, const QString& option, const char* variable, const QString& fallback)
{
    QString dir = OptionValue(arguments, option);
    if (dir.isEmpty())
        dir = qEnvironmentVariable(variable);
    if (dir.isEmpty())
        dir = fallback;
    return QDir::cleanPath(QDir(dir).absolutePath());
}

} // namespace

bool IsSafeRelativeName(const QString& name)
{
    if (name.isEmpty() || QDir::isAbsolutePath(name) || name.contains(QLatin1Char('\\')) ||
        name.contains(QChar(0)))
        return false;
    const QStringList parts = name.split(QLatin1Char('/'));
    for (const QString& part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

Paths Paths::Resolve(const QStringList& arguments, TProgramKind kind, const QString& executableDir)
{
    const bool service = kind == TProgramKind::Service;
    const QString dataFallback = service ? QStringLiteral("/var/lib/tarvo")
                                         : XdgDir("XDG_DATA_HOME", QStringLiteral(".local/share")) +
                                               QStringLiteral("/tarvo");
    const QString configFallback = service ? QStringLiteral("/var/lib/tarvo/config")
                                           : XdgDir("XDG_CONFIG_HOME", QStringLiteral(".config")) +
                                                 QStringLiteral("/Ostrel");
    return Paths(Choose(arguments, QStringLiteral("--data-dir"), "TARVO_DATA_DIR", dataFallback),
                 Choose(arguments, QStringLiteral("--config-dir"), "TARVO_CONFIG_DIR", configFallback),
                 QDir::cleanPath(executableDir + QStringLiteral("/../share/tarvo")));
}

Paths::Paths(QString dataDir, QString configDir, QString resourceDir)
    : m_dataDir(std::move(dataDir)), m_configDir(std::move(configDir)), m_resourceDir(std::move(resourceDir))
{
}

QString Paths::DataFile(const QString& name) const
{
    if (!IsSafeRelativeName(name))
        return {};
    return m_dataDir + QLatin1Char('/') + name;
}

QString Paths::ResourceFile(const QString& name) const
{
    if (!IsSafeRelativeName(name))
        return {};
    for (const QString& dir : {m_dataDir, m_resourceDir}) {
        const QString path = dir + QLatin1Char('/') + name;
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

bool Paths::EnsureDataDir(QString* error) const
{
    if (QDir().mkpath(m_dataDir))
        return true;
    if (error)
        *error = QStringLiteral("cannot create the data folder %1").arg(m_dataDir);
    return false;
}

} // namespace tarvo::platform
