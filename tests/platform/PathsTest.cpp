/*
 * Tests how Paths::Resolve picks the data and config folders from the arguments, the TARVO_* and
 * XDG variables and HOME, with different rules for a user program and for the service. It also
 * tests how the resolved Paths turns names into files inside those folders. ScopedEnv pins each
 * variable for one test, so results do not depend on the environment the tests run in. DataFile,
 * ResourceFile and ResourcePath refuse names that could leave their folders, and EnsureDataDir
 * creates the data folder.
 */
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace tarvo::platform {
namespace {

// Sets or clears an environment variable for one test and restores it afterwards.
class ScopedEnv {
public:
    // The old value is saved only when the variable was set, so the destructor can tell unset from
    // set-to-empty; a nullopt value unsets.
    ScopedEnv(const char* name, std::optional<QByteArray> value) : m_name(name)
    {
        if (qEnvironmentVariableIsSet(name))
            m_old = qgetenv(name);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            qputenv(m_name, *m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; string literals are used
    // throughout.
    const char* m_name;
    std::optional<QByteArray> m_old;
};

TEST(Paths, DataAndConfigFoldersByPrecedence)
{
    const ScopedEnv home("HOME", QByteArray("/home/op"));
    const ScopedEnv xdgData("XDG_DATA_HOME", std::nullopt);
    const ScopedEnv xdgConfig("XDG_CONFIG_HOME", QByteArray("/xdg/config"));
    const ScopedEnv data("TARVO_DATA_DIR", std::nullopt);
    const ScopedEnv config("TARVO_CONFIG_DIR", std::nullopt);

    // With XDG_DATA_HOME unset, the user's data folder is HOME/.local/share plus the program name.
    // Config uses XDG_CONFIG_HOME plus a fixed folder name that does not follow the program name.
    Paths p = Paths::Resolve({"tarvo"}, TProgramKind::User, "/opt/tarvo/bin");
    EXPECT_EQ(p.DataDir(), "/home/op/.local/share/tarvo");
    EXPECT_EQ(p.ConfigDir(), "/xdg/config/Ostrel");
    EXPECT_EQ(p.RegistryFile(TRegistryRoot::CurrentUser), "/xdg/config/Ostrel/registry.ini");
    // A user program gets no earlier machine registry path.
    EXPECT_EQ(p.EarlierMachineRegistry(), QString());

    // The service ignores HOME for its data, which goes under /var/lib, and keeps its config in a
    // subfolder there.
    p = Paths::Resolve({"tarvo-service"}, TProgramKind::Service, "/usr/bin");
    EXPECT_EQ(p.DataDir(), "/var/lib/tarvo");
    EXPECT_EQ(p.ConfigDir(), "/var/lib/tarvo/config");
    // One file name always means one root, whatever the folder.
    EXPECT_EQ(p.RegistryFile(TRegistryRoot::LocalMachine), "/var/lib/tarvo/config/machine-registry.ini");
    // The service keeps the modem settings in its account's own root.
    EXPECT_EQ(p.RegistryFile(TRegistryRoot::CurrentUser), "/xdg/config/Ostrel/registry.ini");
    // The earlier machine registry is registry.ini in the service's config folder, the file name
    // the current user's root uses.
    EXPECT_EQ(p.EarlierMachineRegistry(), "/var/lib/tarvo/config/registry.ini");

    {
        const ScopedEnv data2("TARVO_DATA_DIR", QByteArray("/env/data"));
        const ScopedEnv config2("TARVO_CONFIG_DIR", QByteArray("/env/config/"));
        p = Paths::Resolve({"tarvo-service"}, TProgramKind::Service, "/usr/bin");
        EXPECT_EQ(p.DataDir(), "/env/data");
        // The trailing slash of '/env/config/' is dropped.
        EXPECT_EQ(p.ConfigDir(), "/env/config");
        EXPECT_EQ(p.RegistryFile(TRegistryRoot::CurrentUser), "/env/config/registry.ini");
        EXPECT_EQ(p.RegistryFile(TRegistryRoot::LocalMachine), "/env/config/machine-registry.ini");
        EXPECT_EQ(p.EarlierMachineRegistry(), QString()) << "a settings folder of one's own had both names always";

        // Options win over the variables still set in this scope, in both the separate-value and
        // '=' forms.
        p = Paths::Resolve({"tarvo", "--data-dir", "/arg/data", "--config-dir=/arg/config"}, TProgramKind::User,
                           "/usr/bin");
        EXPECT_EQ(p.DataDir(), "/arg/data");
        EXPECT_EQ(p.ConfigDir(), "/arg/config");
    }
    {
        // A relative XDG value is ignored, as the XDG rules say.
        const ScopedEnv relative("XDG_DATA_HOME", QByteArray("relative/dir"));
        EXPECT_EQ(Paths::Resolve({"tarvo"}, TProgramKind::User, "/usr/bin").DataDir(), "/home/op/.local/share/tarvo");
    }
}

TEST(Paths, DataFileStaysInsideTheDataFolder)
{
    const Paths p("/data", "/config", "/res");
    EXPECT_EQ(p.DataFile("BadMessages.txt"), "/data/BadMessages.txt");
    EXPECT_EQ(p.DataFile("Sounds/alarm.wav"), "/data/Sounds/alarm.wav");
    // Refused: empty, absolute, any '..' or '.' segment, a doubled slash and a backslash; each
    // gives an empty string.
    for (const char* unsafe : {"", "/etc/passwd", "../x", "a/../../x", "./x", "a//b", "a\\b", "."})
        EXPECT_EQ(p.DataFile(unsafe), QString()) << unsafe;
}

TEST(Paths, ResourcesComeFromTheDataFolderFirst)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QDir(root.path()).mkpath("data");
    QDir(root.path()).mkpath("share/tarvo");
    const auto touch = [](const QString& path) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    };
    touch(root.filePath("share/tarvo/Language.lng"));
    touch(root.filePath("share/tarvo/devices.cfg"));
    touch(root.filePath("data/devices.cfg"));

    // Cleared so --data-dir is the only source of the data folder.
    const ScopedEnv data("TARVO_DATA_DIR", std::nullopt);
    // Resources are looked up in the data folder first, then in share/tarvo under the program
    // folder's parent; with root/bin as the program folder that is root/share/tarvo.
    const Paths p = Paths::Resolve({"tarvo", "--data-dir", root.filePath("data")}, TProgramKind::User,
                                   root.filePath("bin"));
    // devices.cfg exists in both places, and the data folder's copy wins.
    EXPECT_EQ(p.ResourceFile("devices.cfg"), root.filePath("data/devices.cfg"));
    EXPECT_EQ(p.ResourceFile("Language.lng"), root.filePath("share/tarvo/Language.lng"));
    EXPECT_EQ(p.ResourceFile("missing.lng"), QString());
    // Refused for its '..' even though the file it points at exists.
    EXPECT_EQ(p.ResourceFile("../share/tarvo/Language.lng"), QString());

    // Where no file bears the name, the path of what does, so its reader can say so.
    QDir(root.path()).mkpath("data/folder.cfg");
    // Language.lng now has a folder in data and a file in share.
    QDir(root.path()).mkpath("data/Language.lng");
    const struct {
        const char* name;
        QString path;
    } paths[] = {
        {"devices.cfg", root.filePath("data/devices.cfg")},
        {"Language.lng", root.filePath("share/tarvo/Language.lng")}, // a file wins over a folder
        {"folder.cfg", root.filePath("data/folder.cfg")},
        {"missing.lng", QString()},
        {"../share/tarvo/Language.lng", QString()},
    };
    for (const auto& c : paths)
        EXPECT_EQ(p.ResourcePath(c.name), c.path) << c.name;
    // ResourceFile, unlike ResourcePath, accepts only regular files, so a folder alone gives
    // nothing.
    EXPECT_EQ(p.ResourceFile("folder.cfg"), QString());
}

TEST(Paths, EnsureDataDirCreatesTheFolder)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // This constructor takes the three folders as given, with no resolution; a/b/data needs its
    // parents created too.
    const Paths p(root.filePath("a/b/data"), root.filePath("config"), root.filePath("res"));
    QString error;
    EXPECT_TRUE(p.EnsureDataDir(&error)) << error.toStdString();
    EXPECT_TRUE(QDir(p.DataDir()).exists());

    QFile blocker(root.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    // A regular file stands where a parent folder must go, so creation fails and the error names
    // the data folder.
    const Paths blocked(root.filePath("file/data"), root.filePath("config"), root.filePath("res"));
    EXPECT_FALSE(blocked.EnsureDataDir(&error));
    EXPECT_TRUE(error.contains(blocked.DataDir()));
}

} // namespace
} // namespace tarvo::platform
