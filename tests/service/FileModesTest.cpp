// The modes of the files and folders the receiver creates, whatever the umask: its data
// 0600, its folders 0700, the service's settings folder 0750 (the panels of the service's
// group read the link cookie in it); what existed before keeps the mode it had.
#include "engine/BadMessageLog.h"
#include "engine/Buffer.h"
#include "engine/ObjectTable.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "service/TarvoSrv.h"

#include "tests/support/FileTestUtil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo {
namespace {

using testsupport::ModeOf;
using testsupport::ScopedUmask;

struct TExpectedMode {
    const char* what;
    QString path;
    mode_t mode;
};

// Makes the receiver create everything below `root`, as the service and the user
// programs do, and says which mode each thing must have. Checked while the object table
// is still open, since SQLite removes its -wal and -shm files when the last connection
// closes.
class TEverything {
public:
    explicit TEverything(const QString& root) : m_root(root) {}

    std::vector<TExpectedMode> Make()
    {
        // An operator's folder, with the mode the operator chose.
        const QString existing = Path("existing");
        EXPECT_TRUE(QDir().mkpath(existing));
        ::chmod(QFile::encodeName(existing).constData(), 0751);

        // The user programs: data and settings folders, with a missing folder above each.
        const platform::Paths user(Path("home/.local/share/tarvo"), Path("home/.config/Ostrel"), Path("res"));
        QString error;
        EXPECT_TRUE(user.EnsureDataDir(&error)) << error.toStdString();
        EXPECT_TRUE(user.EnsureConfigDir(platform::kPrivateFolderMode, &error)) << error.toStdString();

        // The service in its usual layout (settings folder inside the data folder), and one
        // whose data folder lies apart and whose settings folder goes into an existing one.
        const platform::Paths service(Path("var/tarvo"), Path("var/tarvo/config"), Path("res"));
        EXPECT_TRUE(service::EnsureServiceFolders(service, &error)) << error.toStdString();
        const platform::Paths apart(Path("srv/data"), Path("existing/config"), Path("res"));
        EXPECT_TRUE(service::EnsureServiceFolders(apart, &error)) << error.toStdString();

        // The object table after a write, and the log of bad messages after a rotation.
        const QString table = user.DataFile(QString::fromLatin1(engine::TObjectTable::kFileName));
        EXPECT_TRUE(m_table.Open(table, &error) && m_table.UpgradeTable(&error)) << error.toStdString();
        codec::TMyObject object;
        object.ObjectID = "1234";
        EXPECT_TRUE(m_table.Insert(object));
        engine::TBadMessageLog log(user.DataFile(QString::fromLatin1(engine::TBadMessageLog::kFileName)), 10);
        log.Append("first");
        log.Append("second");

        // A settings root written before anything made its folder, and a forwarding buffer.
        const QString root = Path("home/.config/Other/registry.ini");
        platform::TRegistry registry(root);
        registry.OpenKey("\\Software\\Ostrel", true);
        registry.WriteString("Language", "English");
        EXPECT_TRUE(registry.CloseKey());
        engine::TBuffer buffer;
        buffer.SetFile(user.DataFile(QStringLiteral("TCP.buf")));
        buffer.Add("5011 1804D2E13001015\x14");
        EXPECT_TRUE(buffer.Sync(&error)) << error.toStdString();

        // A table that existed keeps its mode.
        const QString oldTable = Path("srv/data/DB.db");
        const int fd = ::open(QFile::encodeName(oldTable).constData(), O_WRONLY | O_CREAT, 0600);
        EXPECT_GE(fd, 0);
        ::fchmod(fd, 0640);
        ::close(fd);
        EXPECT_TRUE(m_oldTable.Open(oldTable, &error)) << error.toStdString();

        return {
            {"user data folder", user.DataDir(), 0700},
            {"folder made above the user data folder", Path("home/.local"), 0700},
            {"user settings folder", user.ConfigDir(), 0700},
            {"folder made above the user settings folder", Path("home/.config"), 0700},
            {"object table", table, 0600},
            {"object table -wal", table + "-wal", 0600},
            {"object table -shm", table + "-shm", 0600},
            {"object table lock", table + ".lock", 0600},
            {"bad messages log", log.FilePath(), 0600},
            {"rotated bad messages log", log.RotatedFilePath(), 0600},
            {"service settings folder", service.ConfigDir(), 0750},
            {"service data folder holding the settings folder", service.DataDir(), 0750},
            {"service data folder apart from the settings folder", apart.DataDir(), 0700},
            {"service settings folder in an existing folder", apart.ConfigDir(), 0750},
            {"existing folder", existing, 0751},
            {"existing object table", oldTable, 0640},
            {"settings root", root, 0600},
            {"settings folder made for a settings root", Path("home/.config/Other"), 0700},
            {"forwarding buffer", user.DataFile(QStringLiteral("TCP.buf")), 0600},
        };
    }

private:
    QString Path(const QString& relative) const { return m_root + QLatin1Char('/') + relative; }

    QString m_root;
    engine::TObjectTable m_table;
    engine::TObjectTable m_oldTable;
};

TEST(FileModes, WhatTheReceiverCreatesHasExactModesWhateverTheUmask)
{
    for (const mode_t umask : {mode_t{022}, mode_t{0}}) {
        SCOPED_TRACE(testing::Message() << "umask " << std::oct << umask);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const ScopedUmask mask(umask);
        TEverything everything(root.path());
        for (const TExpectedMode& expected : everything.Make()) {
            ASSERT_TRUE(QFileInfo::exists(expected.path)) << expected.what;
            EXPECT_EQ(ModeOf(expected.path), expected.mode) << expected.what << " " << std::oct << ModeOf(expected.path);
        }
    }
}

TEST(FileModes, AFolderThatCannotBeMadeIsReportedByName)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QFile blocker(root.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    const platform::Paths paths(root.filePath("data"), root.filePath("file/config"), root.filePath("res"));
    QString error;
    EXPECT_FALSE(service::EnsureServiceFolders(paths, &error));
    EXPECT_TRUE(error.contains(paths.ConfigDir())) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(paths.DataDir())) << "the settings folder comes first";
}

} // namespace
} // namespace tarvo
