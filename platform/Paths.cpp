/*
 * Resolves the data, settings and resource folders from command-line options, environment
 * variables and XDG defaults, and builds checked paths inside them. Resolve settles the data
 * folder first, then the settings folder; only when that is not overridden does it replace the
 * registry paths the constructor puts in the settings folder. DataFile and both resource lookups
 * return an empty path for any name IsSafeRelativeName rejects, and the resource lookups share
 * FirstResource with a different test of what counts as found.
 */
#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>

namespace tarvo::platform {

namespace {

// The value of "--name DIR" or "--name=DIR"; the last one given wins.
QString OptionValue(const QStringList& arguments, const QString& name)
{
    // Each match overwrites the one before, so {"--data-dir", "/a", "--data-dir=/b"} gives "/b"; a
    // bare option with nothing after it is passed over.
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

// The folder named on the command line or in the environment; empty when neither does.
QString Override(const QStringList& arguments, const QString& option, const char* variable)
{
    QString dir = OptionValue(arguments, option);
    // An empty value, as from "--data-dir=", counts as none and lets the environment variable
    // decide.
    if (dir.isEmpty())
        dir = qEnvironmentVariable(variable);
    // A relative folder is taken against the current working directory and cleaned, so "d/../x"
    // run from /home/u gives /home/u/x.
    return dir.isEmpty() ? dir : QDir::cleanPath(QDir(dir).absolutePath());
}

bool EnsureFolder(const QString& folder, mode_t mode, const char* what, QString* error)
{
    QString reason;
    if (CreateFolders(folder, mode, &reason))
        return true;
    // Callers may pass no error pointer, and the reason for the failure is then lost.
    if (error)
        *error = QStringLiteral("cannot create the %1 folder %2: %3").arg(QLatin1String(what), folder, reason);
    return false;
}

constexpr const char* kRegistryFileName = "registry.ini";
constexpr const char* kMachineRegistryFileName = "machine-registry.ini";

} // namespace

QString XdgDir(const char* variable, const QString& homeRelative)
{
    const QString value = qEnvironmentVariable(variable);
    // The XDG rules ignore relative values.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return value;
    return QDir::homePath() + QLatin1Char('/') + homeRelative;
}

bool IsSafeRelativeName(const QString& name)
{
    // Backslashes and NUL characters are refused outright, whatever folder they would end in.
    if (name.isEmpty() || QDir::isAbsolutePath(name) || name.contains(QLatin1Char('\\')) ||
        name.contains(QChar(0)))
        return false;
    const QStringList parts = name.split(QLatin1Char('/'));
    for (const QString& part : parts) {
        // Empty parts also reject "a//b" and a trailing slash such as "a/".
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

Paths Paths::Resolve(const QStringList& arguments, TProgramKind kind, const QString& executableDir)
{
    const bool service = kind == TProgramKind::Service;
    QString dataDir = Override(arguments, QStringLiteral("--data-dir"), "TARVO_DATA_DIR");
    if (dataDir.isEmpty()) {
        dataDir = service ? QStringLiteral("/var/lib/tarvo")
                          : XdgDir("XDG_DATA_HOME", QStringLiteral(".local/share")) + QStringLiteral("/tarvo");
    }
    // Beside an executable in /usr/bin this gives /usr/share/tarvo.
    const QString resourceDir = QDir::cleanPath(executableDir + QStringLiteral("/../share/tarvo"));
    const QString configOverride = Override(arguments, QStringLiteral("--config-dir"), "TARVO_CONFIG_DIR");
    // An overridden settings folder keeps the constructor's layout: both registry files inside it
    // and no earlier machine registry.
    if (!configOverride.isEmpty())
        return Paths(dataDir, configOverride, resourceDir);

    // The user registry stays in the user's XDG settings folder even for the service, and the
    // machine registry always lies in kServiceConfigDir, whichever folder the program uses for its
    // own settings.
    const QString userConfig = XdgDir("XDG_CONFIG_HOME", QStringLiteral(".config")) + QStringLiteral("/Ostrel");
    const QString machineConfig = QString::fromLatin1(kServiceConfigDir);
    Paths paths(dataDir, service ? machineConfig : userConfig, resourceDir);
    paths.m_userRegistry = userConfig + QLatin1Char('/') + QLatin1String(kRegistryFileName);
    paths.m_machineRegistry = machineConfig + QLatin1Char('/') + QLatin1String(kMachineRegistryFileName);
    // Earlier versions kept the machine's settings of a service started without a
    // settings folder under the name that now always means the current user.
    if (service)
        paths.m_earlierMachineRegistry = machineConfig + QLatin1Char('/') + QLatin1String(kRegistryFileName);
    return paths;
}

Paths::Paths(QString dataDir, QString configDir, QString resourceDir)
    : m_dataDir(std::move(dataDir)), m_configDir(std::move(configDir)), m_resourceDir(std::move(resourceDir)),
      m_userRegistry(m_configDir + QLatin1Char('/') + QLatin1String(kRegistryFileName)),
      m_machineRegistry(m_configDir + QLatin1Char('/') + QLatin1String(kMachineRegistryFileName))
{
}

QString Paths::RegistryFile(TRegistryRoot root) const
{
    return root == TRegistryRoot::CurrentUser ? m_userRegistry : m_machineRegistry;
}

QString Paths::DataFile(const QString& name) const
{
    if (!IsSafeRelativeName(name))
        return {};
    return m_dataDir + QLatin1Char('/') + name;
}

QString Paths::FirstResource(const QString& name, bool (*found)(const QFileInfo&)) const
{
    if (!IsSafeRelativeName(name))
        return {};
    // The data folder comes first, so a file placed there shadows the installed resource of the
    // same name.
    for (const QString& dir : {m_dataDir, m_resourceDir}) {
        const QString path = dir + QLatin1Char('/') + name;
        if (found(QFileInfo(path)))
            return path;
    }
    return {};
}

QString Paths::ResourceFile(const QString& name) const
{
    return FirstResource(name, [](const QFileInfo& info) { return info.isFile(); });
}

QString Paths::ResourcePath(const QString& name) const
{
    const QString file = ResourceFile(name);
    if (!file.isEmpty())
        return file;
    // A link whose target is gone is there too: reading it says why it fails.
    return FirstResource(name, [](const QFileInfo& info) { return info.exists() || info.isSymLink(); });
}

bool Paths::EnsureDataDir(QString* error) const
{
    // The data folder is always made private; only the settings folder takes a caller's mode.
    return EnsureFolder(m_dataDir, kPrivateFolderMode, "data", error);
}

bool Paths::EnsureConfigDir(mode_t mode, QString* error) const
{
    return EnsureFolder(m_configDir, mode, "settings", error);
}

} // namespace tarvo::platform
