#include "platform/AtomicFile.h"
#include "tests/support/FileTestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ostream>

#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// In steps: the file stays open for appending as it takes the old one's place and after;
// dropped before its commit, it leaves the old file as it was and nothing beside it.
TEST_F(AtomicFile, AReplacementInStepsKeepsItsFileOpen)
{
    const QString path = FilePath("TCP.buf");
    ASSERT_TRUE(WriteFileAtomically(path, "old\n", 0600));
    {
        TReplacement dropped(path);
        ASSERT_TRUE(dropped.Write("dropped\n", 0600));
        ASSERT_GE(dropped.Fd(), 0);
    }
    EXPECT_EQ(ReadAll(path), "old\n");
    EXPECT_EQ(Entries(Folder()), QStringList{"TCP.buf"});

    TReplacement replacement(path);
    QString error;
    ASSERT_TRUE(replacement.Write("new\n", 0640, &error)) << error.toStdString();
    ASSERT_EQ(::write(replacement.Fd(), "before\n", 7), 7);
    ASSERT_TRUE(replacement.Commit(&error)) << error.toStdString();
    ASSERT_EQ(::write(replacement.Fd(), "after\n", 6), 6);
    EXPECT_EQ(ReadAll(path), "new\nbefore\nafter\n");
    EXPECT_EQ(ModeOf(path), 0640u);
    ::close(replacement.TakeFd());
    EXPECT_EQ(Entries(Folder()), QStringList{"TCP.buf"});
}

// What a process ended in the middle of a replacement left is found and removed at the
// next start; the files of other targets, and names that only look alike, stay.
TEST_F(AtomicFile, TemporaryFilesLeftByAnEndedProcessAreRemoved)
{
    const QString path = FilePath("TCP.buf");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TReplacement replacement(path);
        ::_exit(replacement.Write("never in place\n", 0600) ? 0 : 1); // no destructor runs
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const QStringList others = {"TCP.buf", ".TCP.buf.tmp", ".Comport.buf.tmp-1-a", "TCP.buf.tmp-1-a", ".TCP.buf.bad"};
    for (const QString& name : others)
        ASSERT_TRUE(WriteFileAtomically(FilePath(name), "x", 0600));
    ASSERT_TRUE(QDir(Folder()).mkdir(".TCP.buf.tmp-1-folder"));
    const QStringList left = Entries(Folder()).filter(QRegularExpression("^\\.TCP\\.buf\\.tmp-\\d+-\\w+$"));
    ASSERT_EQ(left.size(), 2) << "the ended process's and the folder";

    QStringList failures;
    const QStringList removed = RemoveTemporaries(path, &failures);
    EXPECT_EQ(removed.size(), 1);
    EXPECT_TRUE(removed.value(0).startsWith(QStringLiteral(".TCP.buf.tmp-%1-").arg(child))) << removed.join(' ').toStdString();
    EXPECT_TRUE(failures.isEmpty()) << failures.join(' ').toStdString();
    QStringList stay = others + QStringList{".TCP.buf.tmp-1-folder"};
    stay.sort();
    EXPECT_EQ(Entries(Folder()), stay);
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

// A damaged file is copied beside it in pieces, byte for byte and with the mode asked; an
// earlier copy is never replaced; a file that cannot be read leaves nothing behind.
TEST_F(AtomicFile, ADamagedFileIsCopiedBesideItByteForByte)
{
    const QString path = FilePath("settings.ini");
    const QByteArray bytes = testsupport::RandomBytes(3 * 65536 + 17); // more than one piece
    testsupport::WriteBytes(path, bytes);
    QString error;
    const QString first = CopyDamagedFile(path, 0600, &error);
    ASSERT_FALSE(first.isEmpty()) << error.toStdString();
    EXPECT_TRUE(QFileInfo(first).fileName().startsWith("settings.ini.damaged-")) << first.toStdString();
    EXPECT_EQ(ReadAll(first), bytes);
    EXPECT_EQ(ModeOf(first), 0600u);

    testsupport::WriteBytes(path, "changed");
    const QString second = CopyDamagedFile(path, 0600, &error);
    ASSERT_FALSE(second.isEmpty()) << error.toStdString();
    EXPECT_NE(second, first);
    EXPECT_EQ(ReadAll(second), "changed");
    EXPECT_EQ(ReadAll(first), bytes) << "the earlier copy stays";

    const QStringList before = Entries(Folder());
    EXPECT_TRUE(CopyDamagedFile(FilePath("missing.ini"), 0600, &error).isEmpty());
    EXPECT_TRUE(error.contains(FilePath("missing.ini"))) << error.toStdString();
    EXPECT_EQ(Entries(Folder()), before);
}

// A copy that a process ended in the middle of never shows under a copy's name: it is
// written under a temporary name, which the next copy removes, and takes its name whole.
TEST_F(AtomicFile, AnInterruptedCopyNeverShowsUnderItsName)
{
    // A pipe stands in for the file, so that the copy waits half-way for as long as needed.
    const QString path = FilePath("settings.ini");
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(CopyDamagedFile(path, 0600).isEmpty() ? 1 : 0);
    const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const auto pipeSignal = std::signal(SIGPIPE, SIG_IGN); // should the copy end before reading
    const QByteArray half(100000, 'h');
    ASSERT_EQ(::write(writer, half.constData(), half.size()), half.size());
    const auto temporaries = [&] { return Entries(Folder()).filter(QRegularExpression("^\\.settings\\.ini\\.damaged")); };
    for (int i = 0; i < 500 && (temporaries().size() != 1 ||
                                QFileInfo(FilePath(temporaries().value(0))).size() < half.size());
         ++i)
        ::usleep(10000);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(writer);
    std::signal(SIGPIPE, pipeSignal);
    ASSERT_EQ(temporaries().size(), 1) << "the copy was under way";
    EXPECT_TRUE(Entries(Folder()).filter("settings.ini.damaged-").isEmpty()) << Entries(Folder()).join(' ').toStdString();

    ASSERT_TRUE(QFile::remove(path));
    const QByteArray bytes = testsupport::RandomBytes(65536 + 3);
    testsupport::WriteBytes(path, bytes);
    QString error;
    const QString copy = CopyDamagedFile(path, 0600, &error);
    ASSERT_FALSE(copy.isEmpty()) << error.toStdString();
    EXPECT_EQ(ReadAll(copy), bytes);
    EXPECT_EQ(Entries(Folder()), (QStringList{"settings.ini", QFileInfo(copy).fileName()}))
        << "what the ended copy left is gone";
}

// A damaged file that is given up is moved aside with its side files, which need no room on
// the disk; a move that stopped half-way is finished by the same call; nothing that was set
// aside before is replaced.
TEST_F(AtomicFile, ADamagedFileIsMovedAsideWithItsSideFiles)
{
    const QString path = FilePath("DB.db");
    const QStringList sides{"-wal", "-journal"};
    testsupport::WriteBytes(path, "table");
    testsupport::WriteBytes(path + "-wal", "log");
    const QString target = FreeDamagedName(path, sides);
    ASSERT_TRUE(QFileInfo(target).fileName().startsWith("DB.db.damaged-")) << target.toStdString();
    testsupport::WriteBytes(target + "-journal", "set aside before");
    const QString other = FreeDamagedName(path, sides);
    EXPECT_EQ(other, target + "-2") << "a name whose side file is taken is passed over";

    // Stopped after the log went: the same call finishes the move.
    bool exists = false;
    QString error;
    ASSERT_TRUE(RenameNoReplace(path + "-wal", other + "-wal", &exists, &error)) << error.toStdString();
    ASSERT_TRUE(MoveDamagedFile(path, other, sides, &error)) << error.toStdString();
    EXPECT_EQ(ReadAll(other), "table");
    EXPECT_EQ(ReadAll(other + "-wal"), "log");
    EXPECT_EQ(ReadAll(target + "-journal"), "set aside before");
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(QFile::exists(path + "-wal"));

    // Something at the target is never replaced.
    testsupport::WriteBytes(path, "another table");
    EXPECT_FALSE(MoveDamagedFile(path, other, sides, &error));
    EXPECT_TRUE(error.contains(path)) << error.toStdString();
    EXPECT_EQ(ReadAll(other), "table");
    EXPECT_EQ(ReadAll(path), "another table");
    EXPECT_FALSE(RenameNoReplace(path, other, &exists, &error));
    EXPECT_TRUE(exists);
}

} // namespace
} // namespace tarvo::platform
