// Every program's command line read where there is no display (over ssh, from a service
// script): the programs run as real processes with the display variables taken out of their
// environment, and help, the version and a mistake are answered without one. Qt's own
// window options (-platform NAME, -reverse) are no mistake.
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

struct TProgram {
    const char* name;
    const char* binary;
    const char* description; // a line of its help
};

const TProgram kPrograms[] = {
    {"tarvo", TARVO_BINARY, "The TARVO alarm receiver with its windows."},
    {"tarvo-panel", TARVO_PANEL_BINARY, "A panel of the TARVO alarm receiver"},
    {"tarvo-service", TARVO_SERVICE_BINARY, "The TARVO alarm receiver engine, run as a daemon."},
    {"tarvo-catalogue", TARVO_CATALOGUE_BINARY, "Writes the device catalogue devices.cfg"},
};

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
        for (const TCall& call : calls) {
            if (!Concerns(call.who, QString::fromLatin1(program.name)))
                continue;
            SCOPED_TRACE(testing::Message() << program.name << ", " << call.what);
            QTemporaryDir dir;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
                env.remove(QString::fromLatin1(name));
            // Should a program start after all, it starts in folders of its own.
            env.insert("TARVO_DATA_DIR", dir.filePath("data"));
            env.insert("TARVO_CONFIG_DIR", dir.filePath("config"));
            QProcess p;
            p.setProcessEnvironment(env);
            p.start(QString::fromLatin1(program.binary), call.arguments);
            ASSERT_TRUE(p.waitForFinished(30000));
            const QByteArray out = p.readAllStandardOutput();
            const QByteArray error = p.readAllStandardError();
            EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << error.toStdString();
            EXPECT_EQ(p.exitCode(), call.status) << error.toStdString();
            EXPECT_TRUE(error.contains(call.error)) << error.toStdString();
            if (call.status != 0) {
                EXPECT_TRUE(error.contains("Usage:")) << error.toStdString();
                EXPECT_TRUE(out.isEmpty()) << out.toStdString();
            } else if (call.arguments.contains("--version")) {
                EXPECT_TRUE(out.startsWith(QByteArray(program.name) + ' ')) << out.toStdString();
            } else {
                EXPECT_TRUE(out.startsWith("Usage: ")) << out.toStdString();
                EXPECT_FALSE(out.contains("<executable_name>")) << out.toStdString();
                EXPECT_TRUE(out.contains(program.description)) << out.toStdString();
                EXPECT_TRUE(out.contains("--config-dir")) << out.toStdString();
            }
        }
    }
}

} // namespace
} // namespace tarvo
