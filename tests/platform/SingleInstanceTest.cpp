#include "platform/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo::platform {
namespace {

// Bound in milliseconds for every wait on a child: its output, its end, or its end after a kill.
constexpr int kWaitMs = 20000;

QString UserName()
{
    const passwd* entry = ::getpwuid(::geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(::geteuid());
}

// Worked example: "/opt/x/TARVO.bin" loses its folders, is cut at the first dot to "TARVO", and
// keeps "T" while lowering the rest, giving "Tarvo". For 300 'A's, one 'A' is kept and 255 'a's
// follow, 256 characters in all.
TEST(TmxOneInstance, TitleIsTheFileNameUpToItsFirstDot)
{
    struct Case {
        const char* what;
        QString path;
        QString title;
    };
    const std::vector<Case> cases = {
        {"extension dropped", "Tarvo.exe", "Tarvo"},
        {"folders dropped, rest lower case", "/opt/x/TARVO.bin", "Tarvo"},
        {"only up to the first dot", "/usr/bin/Tarvo.1.2", "Tarvo"},
        {"the first character keeps its case", "tARVO", "tarvo"},
        {"nothing before the dot", "/x/.tarvo", ""},
        {"at most 256 characters", QString(300, QLatin1Char('A')), "A" + QString(255, QLatin1Char('a'))},
    };
    // Each case names itself on failure, so one bad row does not hide the others.
    for (const Case& c : cases)
        EXPECT_EQ(TmxOneInstance::TitleOf(c.path), c.title) << c.what;
}

TEST(TmxOneInstance, VersionReadsOneDotTwoAndIgnoresWrites)
{
    TmxOneInstance guard("Tarvo");
    // Read through Qt's property system; setProperty below must leave both the property and
    // Version() at "1.2".
    EXPECT_EQ(guard.property("Version").toString(), "1.2");
    guard.setProperty("Version", "9.9");
    EXPECT_EQ(guard.Version(), "1.2");
}

// Copies of the guarded program under the names a test gives them, started with a runtime
// folder of the test's own, so test cases running side by side never meet.
class OneInstanceTest : public ::testing::Test {
protected:
    // Out accumulates, because readAllStandardOutput drains what it returns and later checks need
    // the whole output.
    struct Run {
        std::unique_ptr<QProcess> Process;
        QByteArray Out;
    };

    void SetUp() override
    {
        // programs holds the copies, runtime serves as XDG_RUNTIME_DIR, and temp serves as TMPDIR;
        // none of them may fail.
        ASSERT_TRUE(programs.isValid());
        ASSERT_TRUE(runtime.isValid()); // QTemporaryDir makes it 0700
        ASSERT_TRUE(temp.isValid());
    }

    void TearDown() override
    {
        // Every start is killed and reaped, ended or not, so no child outlives the test still
        // holding a lock.
        for (const auto& run : runs) {
            run->Process->kill();
            run->Process->waitForFinished(kWaitMs);
        }
    }

    QString Program(const QString& name)
    {
        const QString path = programs.filePath(name);
        // One copy per name; a second start under the same name reuses it. The file name is what
        // gives each start its title.
        if (!QFile::exists(path)) {
            EXPECT_TRUE(QFile::copy(QStringLiteral(TARVO_ONE_INSTANCE_CHILD), path)) << name.toStdString();
        }
        return path;
    }

    // `runtimeFolder` null: XDG_RUNTIME_DIR unset, and the temporary folder the test's own.
    Run& StartIn(const QString& runtimeFolder, const QString& name, const QStringList& arguments = {})
    {
        auto run = std::make_unique<Run>();
        run->Process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (runtimeFolder.isNull())
            env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        else
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder);
        env.insert(QStringLiteral("TMPDIR"), temp.path());
        run->Process->setProcessEnvironment(env);
        run->Process->start(Program(name), arguments);
        // Each Run lives on the heap, so the returned reference stays valid as runs grows.
        runs.push_back(std::move(run));
        return *runs.back();
    }
    Run& Start(const QString& name, const QStringList& arguments = {}) { return StartIn(runtime.path(), name, arguments); }

    // Waits until the program has printed `text` (counted `times`).
    static bool Printed(Run& run, const QByteArray& text, int times = 1)
    {
        return QTest::qWaitFor(
            [&] {
                // Polled while qWaitFor spins the event loop. With times 3, the wait holds until
                // "show\n" has appeared three times in all.
                run.Out += run.Process->readAllStandardOutput();
                return run.Out.count(text) >= times;
            },
            kWaitMs);
    }

    // Waits for the end of a start; its exit code, or -1 when it did not end normally.
    static int ExitCode(Run& run)
    {
        // A timeout or a crash gives -1, since exitCode means nothing unless the exit was normal.
        if (!run.Process->waitForFinished(kWaitMs) || run.Process->exitStatus() != QProcess::NormalExit)
            return -1;
        // Collects what arrived between the last read and the end.
        run.Out += run.Process->readAllStandardOutput();
        return run.Process->exitCode();
    }

    QTemporaryDir programs;
    QTemporaryDir runtime;
    QTemporaryDir temp; // the temporary folder of the programs
    std::vector<std::unique_ptr<Run>> runs;
};

TEST_F(OneInstanceTest, LaterStartsOfTheSameTitleHandOverToTheFirstAndLearnWhichItIs)
{
    const QString folder = QString::fromUtf8("/srv/alarm data/t\u00e4rvo");
    Run& first = Start("Guardprobe", {folder});
    ASSERT_TRUE(Printed(first, "first Guardprobe\n")) << first.Out.toStdString();
    // The expected answer uses the first start's pid and the first start's own folder, given as
    // UTF-8 with a space and a non-ASCII letter.
    const QByteArray told = "another shown " + QByteArray::number(first.Process->processId()) + " " + folder.toUtf8() + "\n";

    // Same title: the same name, another extension, other case after the first character;
    // what a later start is given itself changes nothing.
    const QStringList sameTitle = {"Guardprobe", "Guardprobe.bin", "GUARDPROBE"};
    // Each later start adds one "show\n" to the first's output, so the i-th later start waits for
    // i + 1 of them.
    for (int i = 0; i < sameTitle.size(); ++i) {
        Run& later = Start(sameTitle[i], {"/elsewhere"});
        EXPECT_EQ(ExitCode(later), 0) << sameTitle[i].toStdString();
        EXPECT_EQ(later.Out, told) << sameTitle[i].toStdString();
        EXPECT_TRUE(Printed(first, "show\n", i + 1)) << "the first was asked to show itself by "
                                                     << sameTitle[i].toStdString();
    }
    // Handing over never ends the first.
    EXPECT_EQ(first.Process->state(), QProcess::Running);
}

TEST_F(OneInstanceTest, AFirstThatIsStillStartingSaysSoAndShowsNothingYet)
{
    // The extra argument "starting" keeps the first in its starting state. A later start then
    // reports "another starting", and no show request reaches the first.
    Run& first = Start("Guardprobe", {"/data", "starting"});
    ASSERT_TRUE(Printed(first, "first Guardprobe\n")) << first.Out.toStdString();
    Run& later = Start("Guardprobe");
    EXPECT_EQ(ExitCode(later), 0);
    EXPECT_EQ(later.Out, "another starting " + QByteArray::number(first.Process->processId()) + " /data\n");
    first.Out += first.Process->readAllStandardOutput();
    EXPECT_FALSE(first.Out.contains("show"));
}

// A folder name that would break the answer's line is not told; the rest is.
TEST_F(OneInstanceTest, AFolderThatWouldBreakTheAnswerIsNotTold)
{
    // The folder holds a newline. The expected line keeps the pid and leaves the folder empty,
    // ending in " \n".
    Run& first = Start("Guardprobe", {"/data\npid 1"});
    ASSERT_TRUE(Printed(first, "first Guardprobe\n")) << first.Out.toStdString();
    Run& later = Start("Guardprobe");
    EXPECT_EQ(ExitCode(later), 0);
    EXPECT_EQ(later.Out, "another shown " + QByteArray::number(first.Process->processId()) + " \n");
}

TEST_F(OneInstanceTest, ARenamedCopyRunsAlongside)
{
    Run& first = Start("Guardprobe");
    ASSERT_TRUE(Printed(first, "first Guardprobe\n"));
    // A different title gets a first instance of its own, even while Guardprobe runs.
    Run& renamed = Start("Otherprobe");
    ASSERT_TRUE(Printed(renamed, "first Otherprobe\n")) << renamed.Out.toStdString();

    Run& later = Start("Otherprobe");
    EXPECT_EQ(ExitCode(later), 0);
    EXPECT_TRUE(later.Out.startsWith("another shown " + QByteArray::number(renamed.Process->processId())))
        << later.Out.toStdString();
    EXPECT_TRUE(Printed(renamed, "show\n"));
    first.Out += first.Process->readAllStandardOutput();
    EXPECT_EQ(first.Out.count("show\n"), 0) << "only the instance of the same title is asked";
}

TEST_F(OneInstanceTest, AStartAfterTheFirstWasKilledTakesOver)
{
    Run& first = Start("Guardprobe");
    ASSERT_TRUE(Printed(first, "first Guardprobe\n"));
    first.Process->kill(); // SIGKILL: the lock and the socket file stay behind
    ASSERT_TRUE(first.Process->waitForFinished(kWaitMs));

    // The next start must become first despite the stale files.
    Run& next = Start("Guardprobe");
    ASSERT_TRUE(Printed(next, "first Guardprobe\n")) << next.Out.toStdString();
    Run& later = Start("Guardprobe");
    EXPECT_EQ(ExitCode(later), 0);
    EXPECT_TRUE(Printed(next, "show\n")) << "the new first serves the socket";
}

TEST_F(OneInstanceTest, AFirstThatDoesNotAnswerIsStillNamedByItsLock)
{
    Run& first = Start("Guardprobe", {"/data"});
    ASSERT_TRUE(Printed(first, "first Guardprobe\n"));
    const qint64 pid = first.Process->processId();
    // SIGSTOP keeps the first alive and holding its lock, but unable to answer. The later start
    // must still end with code 0, report "unanswered" with the pid and leave the folder empty.
    // SIGCONT resumes the first so TearDown can reap it.
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGSTOP), 0);
    Run& later = Start("Guardprobe");
    EXPECT_EQ(ExitCode(later), 0) << "it ends all the same";
    EXPECT_EQ(later.Out, "another unanswered " + QByteArray::number(pid) + " \n");
    ::kill(static_cast<pid_t>(pid), SIGCONT);
}

// Without XDG_RUNTIME_DIR (su, sudo, cron), the lock and the socket go to a folder of the
// user's own in the temporary folder, made 0700, as Qt makes its runtime folder; the
// starts say so, and hand over there as anywhere.
TEST_F(OneInstanceTest, WithoutARuntimeFolderAFolderOfTheUsersOwnStandsIn)
{
    const QString standIn = temp.filePath("runtime-" + UserName());
    // Runs once with XDG_RUNTIME_DIR removed and once with it set to an empty value.
    for (const QString& unset : {QString(), QString("")}) {
        Run& first = StartIn(unset, "Guardprobe");
        ASSERT_TRUE(Printed(first, "first Guardprobe\n")) << first.Process->readAllStandardError().toStdString();
        const QByteArray said = "XDG_RUNTIME_DIR is not set: the single-instance lock is kept in " +
                                QFile::encodeName(standIn) + ", a folder of this user's own";
        QByteArray err;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                err += first.Process->readAllStandardError();
                return err.contains(said);
            },
            kWaitMs))
            << err.toStdString();
        struct stat st {};
        // lstat does not follow links, so only a real directory passes; its permission bits must
        // be exactly 0700.
        ASSERT_EQ(::lstat(QFile::encodeName(standIn).constData(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u);

        Run& later = StartIn(unset, "Guardprobe");
        EXPECT_EQ(ExitCode(later), 0);
        EXPECT_TRUE(later.Out.startsWith("another shown")) << later.Out.toStdString();
        EXPECT_TRUE(Printed(first, "show\n"));
        first.Process->kill();
        first.Process->waitForFinished(kWaitMs);
    }
}

// A stand-in that is there but not the user's alone may be someone else's trap: refused.
TEST_F(OneInstanceTest, AStandInThatIsNotTheUsersAloneIsRefused)
{
    const QString standIn = temp.filePath("runtime-" + UserName());
    const QString own = temp.filePath("own");
    ASSERT_TRUE(QDir().mkdir(own));
    // own is a proper 0700 folder of the user, so the link case can only be refused for being a
    // link.
    ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0700), 0);
    struct Case {
        const char* what;
        std::function<bool()> lay;
        const char* reason;
    };
    const auto folderWithMode = [&](mode_t mode) {
        // mode is captured by value, so each case keeps its own mode after folderWithMode returns.
        return [&, mode] { return QDir().mkdir(standIn) && ::chmod(QFile::encodeName(standIn).constData(), mode) == 0; };
    };
    std::vector<Case> cases = {
        {"open to the group", folderWithMode(0750), "is open to other users (mode 0750, not 0700)"},
        {"writable by everybody", folderWithMode(01777), "is open to other users (mode 1777, not 0700)"},
        {"a link to a folder of ours",
         [&] { return QFile::link(own, standIn); },
         "is not a folder"},
        {"a file", [&] { return QFile(standIn).open(QIODevice::WriteOnly); }, "is not a folder"},
    };
    // chown to uid 65534 needs root, so this case is added only then.
    if (::geteuid() == 0) { // only root can give a folder away
        cases.push_back({"another user's",
                         [&] {
                             return folderWithMode(0700)() &&
                                    ::chown(QFile::encodeName(standIn).constData(), 65534, 65534) == 0;
                         },
                         "belongs to user id 65534"});
    }
    for (const Case& c : cases) {
        ASSERT_TRUE(c.lay()) << c.what;
        Run& run = StartIn(QString(), "Guardprobe");
        // Each refusal must exit 1 with the case's reason on standard error and print nothing on
        // standard output.
        EXPECT_EQ(ExitCode(run), 1) << c.what;
        const QByteArray err = run.Process->readAllStandardError();
        EXPECT_TRUE(err.contains("XDG_RUNTIME_DIR is not set, and its stand-in") && err.contains(c.reason))
            << c.what << ": " << err.toStdString();
        EXPECT_TRUE(run.Out.isEmpty()) << c.what;
        QFile::remove(standIn);
        QDir(standIn).removeRecursively();
    }
}

TEST_F(OneInstanceTest, AnUnusableRuntimeFolderEndsTheStartWithTheReason)
{
    const QString missing = runtime.filePath("missing");
    const QString file = runtime.filePath("file");
    // Creates an empty file; the temporary QFile closes it at the end of the statement.
    QFile(file).open(QIODevice::WriteOnly);
    const QString shared = runtime.filePath("shared");
    ASSERT_TRUE(QDir().mkdir(shared));
    // Sticky and writable by everyone, like /tmp.
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0); // like /tmp
    const QString group = runtime.filePath("group");
    ASSERT_TRUE(QDir().mkdir(group));
    ASSERT_EQ(::chmod(QFile::encodeName(group).constData(), 0770), 0);

    struct Case {
        const char* what;
        QString folder; // null: not set at all
        const char* reason;
    };
    // Each folder is given as XDG_RUNTIME_DIR. The start must end with code 1 and name the reason.
    std::vector<Case> cases = {
        {"relative", QString("run/user"), "is not an absolute path"},
        {"missing", missing, "No such file"},
        {"a file", file, "is not a folder"},
        {"writable by everybody", shared, "writable by other users (mode 1777)"},
        {"writable by the group", group, "writable by other users (mode 0770)"},
    };
    if (::geteuid() == 0) { // only root can give a folder away
        const QString foreign = runtime.filePath("foreign");
        ASSERT_TRUE(QDir().mkdir(foreign));
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        cases.push_back({"another user's", foreign, "belongs to user id 65534"});
    }
    for (const Case& c : cases) {
        Run& run = StartIn(c.folder, "Guardprobe");
        EXPECT_EQ(ExitCode(run), 1) << c.what;
        const QByteArray err = run.Process->readAllStandardError();
        EXPECT_TRUE(err.contains(c.reason)) << c.what << ": " << err.toStdString();
        EXPECT_TRUE(run.Out.isEmpty()) << c.what;
    }
}

} // namespace
} // namespace tarvo::platform
