#include "platform/AtomicFile.h"
#include "tests/support/FileTestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ostream>

#include <sys/resource.h>
#include <sys/stat.h>

namespace tarvo::platform {
namespace {

using testsupport::ModeOf;
using testsupport::ScopedUmask;

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

class AtomicFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString FilePath(const QString& name) const { return m_dir.filePath(name); }
    QString Folder() const { return m_dir.path(); }

    QTemporaryDir m_dir;
};

TEST_F(AtomicFile, WritesAndReplacesLeavingOnlyTheTarget)
{
    const QString path = FilePath("settings.ini");
    QString error;
    ASSERT_TRUE(WriteFileAtomically(path, "first version, rather long\n", 0600, &error)) << error.toStdString();
    EXPECT_EQ(ReadAll(path), "first version, rather long\n");

    ASSERT_TRUE(WriteFileAtomically(path, QByteArray("short\0binary", 12), 0600, &error)) << error.toStdString();
    EXPECT_EQ(ReadAll(path), QByteArray("short\0binary", 12));

    ASSERT_TRUE(WriteFileAtomically(path, QByteArray(), 0600, &error)) << error.toStdString();
    EXPECT_EQ(ReadAll(path), QByteArray());
    EXPECT_TRUE(QFileInfo(path).isFile());

    EXPECT_EQ(Entries(Folder()), QStringList{"settings.ini"});
}

TEST_F(AtomicFile, ModeIsExactWhateverTheUmask)
{
    struct Case {
        mode_t umask;
        mode_t mode;
    };
    const Case cases[] = {{0, 0600}, {077, 0600}, {0, 0644}, {077, 0644}, {022, 0666}, {0777, 0640}};
    for (const Case& c : cases) {
        const QString path = FilePath(QString("file-%1-%2").arg(c.umask, 0, 8).arg(c.mode, 0, 8));
        QString error;
        {
            const ScopedUmask mask(c.umask);
            ASSERT_TRUE(WriteFileAtomically(path, "x", c.mode, &error)) << error.toStdString();
        }
        EXPECT_EQ(ModeOf(path), c.mode) << "umask " << std::oct << c.umask;
    }

    // Replacing a file gives the new mode, not the old file's.
    const QString path = FilePath("shared");
    ASSERT_TRUE(WriteFileAtomically(path, "open", 0666));
    ASSERT_TRUE(WriteFileAtomically(path, "private", 0600));
    EXPECT_EQ(ModeOf(path), 0600u);
}

TEST_F(AtomicFile, MissingFolderFailsAndLeavesNothing)
{
    const QString path = FilePath("missing/settings.ini");
    QString error;
    EXPECT_FALSE(WriteFileAtomically(path, "data", 0600, &error));
    EXPECT_TRUE(error.contains(path)) << error.toStdString();
    EXPECT_TRUE(error.contains(QString::fromLocal8Bit(std::strerror(ENOENT)))) << error.toStdString();
    EXPECT_TRUE(Entries(Folder()).isEmpty());
}

TEST_F(AtomicFile, DirectoryInTheWayIsLeftUntouched)
{
    const QString path = FilePath("target");
    ASSERT_TRUE(QDir(Folder()).mkdir("target"));
    ASSERT_TRUE(WriteFileAtomically(path + "/inside", "kept", 0600));

    QString error;
    EXPECT_FALSE(WriteFileAtomically(path, "data", 0600, &error));
    EXPECT_TRUE(error.contains(path)) << error.toStdString();
    EXPECT_TRUE(error.contains(QString::fromLocal8Bit(std::strerror(EISDIR)))) << error.toStdString();
    EXPECT_TRUE(QFileInfo(path).isDir());
    EXPECT_EQ(ReadAll(path + "/inside"), "kept");
    EXPECT_EQ(Entries(Folder()), QStringList{"target"});
}

// A file size limit makes the first write() come back short and the next one fail, so
// this also runs the loop over short writes.
TEST_F(AtomicFile, FailedWriteKeepsTheOldFile)
{
    const QString path = FilePath("objects.dat");
    ASSERT_TRUE(WriteFileAtomically(path, "old contents", 0644));

    QString error;
    {
        struct rlimit old {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        struct rlimit small = old;
        small.rlim_cur = 100;
        const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const bool written = WriteFileAtomically(path, QByteArray(4096, 'n'), 0600, &error);
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldSignal);
        EXPECT_FALSE(written);
    }
    EXPECT_TRUE(error.contains(path)) << error.toStdString();
    EXPECT_TRUE(error.contains(QString::fromLocal8Bit(std::strerror(EFBIG)))) << error.toStdString();
    EXPECT_EQ(ReadAll(path), "old contents");
    EXPECT_EQ(ModeOf(path), 0644u);
    EXPECT_EQ(Entries(Folder()), QStringList{"objects.dat"});
}

// A new file replaces nothing: not a file, not a folder; a failed write leaves nothing.
TEST_F(AtomicFile, NewFileIsCreatedOnlyWhereNothingIs)
{
    const QString path = FilePath("copy");
    bool exists = true;
    QString error;
    {
        const ScopedUmask mask(077);
        ASSERT_TRUE(WriteNewFile(path, "first", 0640, &exists, &error)) << error.toStdString();
    }
    EXPECT_FALSE(exists);
    EXPECT_EQ(ReadAll(path), "first");
    EXPECT_EQ(ModeOf(path), 0640u);

    EXPECT_FALSE(WriteNewFile(path, "second", 0600, &exists, &error));
    EXPECT_TRUE(exists);
    EXPECT_TRUE(error.contains(path)) << error.toStdString();
    EXPECT_EQ(ReadAll(path), "first");

    ASSERT_TRUE(QDir(Folder()).mkdir("folder"));
    EXPECT_FALSE(WriteNewFile(FilePath("folder"), "x", 0600, &exists, &error));
    EXPECT_TRUE(exists);
    EXPECT_TRUE(QFileInfo(FilePath("folder")).isDir());

    {
        const testsupport::FileSizeLimit limit(100);
        EXPECT_FALSE(WriteNewFile(FilePath("big"), QByteArray(4096, 'n'), 0600, &exists, &error));
    }
    EXPECT_FALSE(exists);
    EXPECT_TRUE(error.contains(QString::fromLocal8Bit(std::strerror(EFBIG)))) << error.toStdString();
    EXPECT_EQ(Entries(Folder()), (QStringList{"copy", "folder"}));
}

} // namespace
} // namespace tarvo::platform
