// Every program's command line read where there is no display (over ssh, from a service
// script): the programs run as real processes with the display variables taken out of their
// environment, and help, the version and a mistake are answered without one, the usage
// naming the program as a user types it, not by the path it was started with. Qt's own
// window options (-platform NAME, -reverse) are no mistake. The window programs started
// without a display say so in one line and end as after a mistake, not with an abort.
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tarvo {
namespace {

struct TProgram {
    const char* name;
    const char* binary; // started by its whole path, as a service unit or a script starts it
    const char* description; // a line of its help
};

const TProgram kPrograms[] = {
    {"tarvo", TARVO_BINARY, "The TARVO alarm receiver with its windows."},
    {"tarvo-panel", TARVO_PANEL_BINARY, "A panel of the TARVO alarm receiver"},
    {"tarvo-service", TARVO_SERVICE_BINARY, "The TARVO alarm receiver engine, run as a daemon."},
    {"tarvo-catalogue", TARVO_CATALOGUE_BINARY, "Writes the device catalogue devices.cfg"},
};

const TProgram kWindowPrograms[] = {kPrograms[0], kPrograms[1]};

enum class TWho {
    All,
    Windows, // tarvo and tarvo-panel
    Panel,
};

struct TCall {
    const char* what;
    QStringList arguments;
    TWho who;
    int status;
    const char* error; // in standard error
};

bool Concerns(TWho who, const QString& program)
{
    switch (who) {
    case TWho::All:
        return true;
    case TWho::Windows:
        return program == "tarvo" || program == "tarvo-panel";
    case TWho::Panel:
        return program == "tarvo-panel";
    }
    return false;
}

struct TRun {
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    int status = -1;
    QByteArray out;
    QByteArray error;
};

using TVariables = std::vector<std::pair<const char*, const char*>>;

// The environment of a start where there is no display: none named, no Wayland session, no
// platform chosen; then the variables `more`. Should a program start after all, it starts in
// folders of its own.
QProcessEnvironment NoDisplayEnvironment(const QTemporaryDir& dir, const TVariables& more = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
        env.remove(QString::fromLatin1(name));
    env.insert("TARVO_DATA_DIR", dir.filePath("data"));
    env.insert("TARVO_CONFIG_DIR", dir.filePath("config"));
    env.insert("XDG_RUNTIME_DIR", dir.path());
    for (const auto& [name, value] : more)
        env.insert(QString::fromLatin1(name), QString::fromLatin1(value));
    return env;
}

TRun RunProgram(const char* binary, const QStringList& arguments, const QProcessEnvironment& env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QString::fromLatin1(binary), arguments);
    TRun run;
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        ADD_FAILURE() << binary << " did not end";
        return run;
    }
    run.exitStatus = p.exitStatus();
    run.status = p.exitCode();
    run.out = p.readAllStandardOutput();
    run.error = p.readAllStandardError();
    return run;
}

TEST(ProgramCommandLine, AnsweredWithoutADisplay)
{
    const TCall calls[] = {
        {"help", {"--help"}, TWho::All, 0, ""},
        {"help with Qt's options", {"--help-all"}, TWho::All, 0, ""},
        {"the version", {"--version"}, TWho::All, 0, ""},
        {"an unknown option", {"--nosuch"}, TWho::All, 2, "Unknown option 'nosuch'"},
        {"Qt's window options before help", {"-platform", "xcb", "-reverse", "--help"}, TWho::Windows, 0, ""},
        {"a word", {"--data-dir", "d", "word"}, TWho::Windows, 2, "unexpected \"word\""},
        {"a link port that is no port", {"--link-port", "70000"}, TWho::Panel, 2,
         "--link-port needs a port from 1 to 65535"},
    };
    for (const TProgram& program : kPrograms) {
        // "Usage: tarvo-service [options]", never the path it was started with.
        const QByteArray usage = QByteArray("Usage: ") + program.name + " [options]";
        for (const TCall& call : calls) {
            if (!Concerns(call.who, QString::fromLatin1(program.name)))
                continue;
            SCOPED_TRACE(testing::Message() << program.name << ", " << call.what);
            QTemporaryDir dir;
            const TRun run = RunProgram(program.binary, call.arguments, NoDisplayEnvironment(dir));
            const std::string error = run.error.toStdString();
            EXPECT_EQ(run.exitStatus, QProcess::NormalExit) << error;
            EXPECT_EQ(run.status, call.status) << error;
            EXPECT_TRUE(run.error.contains(call.error)) << error;
            if (call.status != 0) {
                EXPECT_TRUE(run.error.startsWith(QByteArray(program.name) + ": ")) << error;
                EXPECT_TRUE(run.error.contains("\n\n" + usage)) << error;
                EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
            } else if (call.arguments.contains("--version")) {
                EXPECT_TRUE(run.out.startsWith(QByteArray(program.name) + ' ')) << run.out.toStdString();
            } else {
                EXPECT_TRUE(run.out.startsWith(usage)) << run.out.toStdString();
                EXPECT_FALSE(run.out.contains("<executable_name>")) << run.out.toStdString();
                EXPECT_TRUE(run.out.contains(program.description)) << run.out.toStdString();
                EXPECT_TRUE(run.out.contains("--config-dir")) << run.out.toStdString();
            }
        }
    }
}

struct TStart {
    const char* what;
    QStringList arguments;
    TVariables environment; // added to the one without a display
    const char* reason;     // in the line that says so
};

// Nowhere to open a window: one line that says why and names the ways on, and the status of
// a mistake on the command line. An abort would end the process by a signal (status 134 in
// a shell) and ask for a core dump.
TEST(ProgramCommandLine, WindowProgramsWithoutADisplaySaySoInOneLine)
{
    // No X server serves this display: "unix:" keeps libxcb to the local socket, which is
    // not there.
    const char* unserved = "unix:4711";
    const char* none = "(neither DISPLAY nor WAYLAND_DISPLAY is set)";
    const char* notOpened = "(the X display \"unix:4711\" cannot be opened)";
    const TStart starts[] = {
        {"no display named", {}, {}, none},
        {"display variables set empty", {}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}}, none},
        {"an X display no server serves", {}, {{"DISPLAY", unserved}}, notOpened},
        {"a display name that names no display", {}, {{"DISPLAY", "nowhere"}},
         "(the X display \"nowhere\" cannot be opened)"},
        {"Qt's -display option, no DISPLAY", {"-display", unserved}, {}, notOpened},
        {"Qt's --display option over DISPLAY", {"--display", unserved, "--data-dir", "d"}, {{"DISPLAY", "nowhere"}},
         notOpened},
    };
    for (const TProgram& program : kWindowPrograms) {
        for (const TStart& start : starts) {
            SCOPED_TRACE(testing::Message() << program.name << ", " << start.what);
            QTemporaryDir dir;
            const QProcessEnvironment env = NoDisplayEnvironment(dir, start.environment);
            const TRun run = RunProgram(program.binary, start.arguments, env);
            const std::string error = run.error.toStdString();
            EXPECT_EQ(run.exitStatus, QProcess::NormalExit) << "ended by a signal: " << error;
            EXPECT_EQ(run.status, 2) << error;
            EXPECT_TRUE(run.error.startsWith(QByteArray(program.name) + ": no display for the windows ")) << error;
            EXPECT_TRUE(run.error.contains(start.reason)) << error;
            EXPECT_TRUE(run.error.contains("tarvo-service runs the receiver without windows")) << error;
            EXPECT_TRUE(run.error.contains("QT_QPA_PLATFORM=offscreen")) << error;
            EXPECT_EQ(run.error.count('\n'), 1) << error;
            EXPECT_TRUE(run.error.endsWith('\n')) << error;
            EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
        }
    }
}

// Told its platform, a window program leaves the display to Qt and starts: here as far as
// its settings folder, which a file stands in the place of.
TEST(ProgramCommandLine, WindowProgramsToldTheirPlatformStart)
{
    struct TToldPlatform {
        const char* what;
        QStringList arguments;
        TVariables environment; // added to the one without a display
    };
    const TToldPlatform starts[] = {
        {"QT_QPA_PLATFORM", {}, {{"QT_QPA_PLATFORM", "offscreen"}}},
        {"Qt's -platform option", {"-platform", "offscreen"}, {}},
        {"Qt's --platform option over an X display no server serves", {"--platform", "offscreen"},
         {{"DISPLAY", "unix:4711"}}},
    };
    for (const TProgram& program : kWindowPrograms) {
        for (const TToldPlatform& start : starts) {
            SCOPED_TRACE(testing::Message() << program.name << ", " << start.what);
            QTemporaryDir dir;
            const QProcessEnvironment env = NoDisplayEnvironment(dir, start.environment);
            QFile file(dir.filePath("config"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.close();
            const TRun run = RunProgram(program.binary, start.arguments, env);
            const std::string error = run.error.toStdString();
            EXPECT_EQ(run.exitStatus, QProcess::NormalExit) << error;
            EXPECT_EQ(run.status, 1) << error;
            EXPECT_TRUE(run.error.contains(QByteArray(program.name) + ": cannot start: ")) << error;
            EXPECT_FALSE(run.error.contains("no display")) << error;
        }
    }
}

} // namespace
} // namespace tarvo
