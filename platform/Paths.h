// Where the system's files live: the data folder (object table, logs, forwarding buffer
// files, language file, catalogue, Sounds/), the settings folder, and the read-only
// resources. Every file the system writes is named through DataFile().
#pragma once

#include "platform/FileModes.h"
#include "platform/Registry.h"

#include <QString>
#include <QStringList>

class QFileInfo;

namespace tarvo::platform {

// The installed service's settings folder (its settings, its link cookie).
constexpr const char* kServiceConfigDir = "/var/lib/tarvo/config";

enum class TProgramKind {
    User,    // the standalone receiver and the panel: per-user folders
    Service, // tarvo-service: system folders
};

class Paths {
public:
    // Data folder: "--data-dir DIR" (or "--data-dir=DIR") on the command line, else
    // TARVO_DATA_DIR, else $XDG_DATA_HOME/tarvo (service: /var/lib/tarvo).
    // Settings folder: "--config-dir DIR", else TARVO_CONFIG_DIR, else
    // $XDG_CONFIG_HOME/Ostrel (service: /var/lib/tarvo/config).
    // `executableDir` locates the installed resources (../share/tarvo beside it).
    static Paths Resolve(const QStringList& arguments, TProgramKind kind, const QString& executableDir);

    // Both settings roots lie in `configDir` ("registry.ini" for the current user,
    // "machine-registry.ini" for the local machine), as with an overridden folder.
    Paths(QString dataDir, QString configDir, QString resourceDir);

    const QString& DataDir() const { return m_dataDir; }
    const QString& ConfigDir() const { return m_configDir; }
    const QString& ResourceDir() const { return m_resourceDir; }

    // The file of a settings root: "registry.ini" always means the current user,
    // "machine-registry.ini" the local machine. Current user: $XDG_CONFIG_HOME/Ostrel/
    // registry.ini; local machine: /var/lib/tarvo/config/machine-registry.ini. An
    // overridden settings folder holds both, so tests never touch a real home or /var/lib.
    QString RegistryFile(TRegistryRoot root) const;

    // Where a service without an overridden settings folder kept its machine's settings
    // before the names above held everywhere (/var/lib/tarvo/config/registry.ini); empty
    // for every other layout.
    const QString& EarlierMachineRegistry() const { return m_earlierMachineRegistry; }

    // Path of a file in the data folder. `name` is relative and stays inside the folder
    // (no "..", not absolute); anything else gives an empty path, so a name taken from
    // outside can never write elsewhere.
    QString DataFile(const QString& name) const;

    // A read-only resource (language file, catalogue, sounds): the data folder first,
    // then the installed resources; empty when neither holds it or the name is unsafe.
    QString ResourceFile(const QString& name) const;
    // As ResourceFile; when neither folder holds a file of that name, the first other
    // thing of that name there (a folder, say), so that its reader can say it is no file.
    // Empty only when nothing of that name is there.
    QString ResourcePath(const QString& name) const;

    // Each creates its folder when missing, and the missing folders above it, each new
    // one 0700 (the settings folder: `mode`); a folder that exists keeps its mode. False
    // with `error` set when that fails.
    bool EnsureDataDir(QString* error = nullptr) const;
    bool EnsureConfigDir(mode_t mode = kPrivateFolderMode, QString* error = nullptr) const;

private:
    // The first of the data folder's and the installed resources' paths of `name` that
    // `found` accepts; empty when none is or the name is unsafe.
    QString FirstResource(const QString& name, bool (*found)(const QFileInfo&)) const;

    QString m_dataDir;
    QString m_configDir;
    QString m_resourceDir;
    QString m_userRegistry;
    QString m_machineRegistry;
    QString m_earlierMachineRegistry;
};

// An XDG base folder: the variable's value when it is an absolute path (the XDG rules
// ignore relative ones), else `homeRelative` below the home folder.
QString XdgDir(const char* variable, const QString& homeRelative);

// True for a relative name without "." or ".." parts that therefore stays below the
// folder it is joined to.
bool IsSafeRelativeName(const QString& name);

} // namespace tarvo::platform
