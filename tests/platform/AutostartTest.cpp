// Start with the desktop session: the autostart entry exists exactly while the option is
// on, and its Exec key starts the program whatever its path holds.
#include "platform/Autostart.h"

#include "tests/support/FileTestUtil.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tarvo::platform {
namespace {

TEST(Autostart, ExecArgumentsFollowTheDesktopEntryQuoting)
{
    // The Exec value quotes only when it must. A blank or an empty argument brings in double
    // quotes. Inside the quotes, a double quote, dollar, backtick or backslash gets a backslash,
    // and that backslash is then doubled again in the file. A percent sign is doubled even without
    // quotes.
    const struct {
        const char* what;
        const char* argument;
        const char* exec;
    } cases[] = {
        {"a plain path", "/usr/local/bin/tarvo", "/usr/local/bin/tarvo"},
        {"a blank", "/opt/my apps/tarvo", "\"/opt/my apps/tarvo\""},
        {"a double quote, escaped inside the quotes", "/opt/a\"b/tarvo", "\"/opt/a\\\\\"b/tarvo\""},
        {"a single quote", "/home/o'neil/tarvo", "\"/home/o'neil/tarvo\""},
        {"a dollar and a backtick", "/x/$y`z", "\"/x/\\\\$y\\\\`z\""},
        {"a backslash: four in the file", "/x\\y", "\"/x\\\\\\\\y\""},
        {"a percent sign, doubled", "/x/100%", "/x/100%%"},
        {"an empty argument", "", "\"\""},
    };
    // The case description is printed on failure, so the failing quoting rule is named.
    for (const auto& c : cases)
        EXPECT_EQ(DesktopExecArgument(QString::fromUtf8(c.argument)).toStdString(), c.exec) << c.what;
}

TEST(Autostart, TheEntryExistsExactlyWhileTheOptionIsOn)
{
    QTemporaryDir home;
    const QByteArray old = qgetenv("XDG_CONFIG_HOME");
    // XDG_CONFIG_HOME is pointed at a temporary folder, so the entry lands under it and not in the
    // user's real autostart folder. The old value is put back at the end.
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    const QString file = home.filePath("autostart/tarvo.desktop");
    EXPECT_EQ(AutostartFile(), file);
    EXPECT_FALSE(AutostartEnabled());

    QString error;
    ASSERT_TRUE(SetAutostart(true, "/opt/my apps/tarvo", {"--data-dir", "/srv/tarvo data"}, &error))
        << error.toStdString();
    EXPECT_TRUE(AutostartEnabled());
    const QByteArray entry = testsupport::FileBytes(file);
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n"));
    // Each argument is quoted on its own, so the blanks in the program path and in the data folder
    // both stay inside their arguments.
    EXPECT_TRUE(entry.contains("\nExec=\"/opt/my apps/tarvo\" --data-dir \"/srv/tarvo data\"\n")) << entry.toStdString();
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0);
    // The entry must be written with mode 0600, readable only by its owner.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    ASSERT_TRUE(SetAutostart(false, "/opt/my apps/tarvo", {}, &error));
    EXPECT_FALSE(AutostartEnabled());
    // Turning autostart off when no entry exists still succeeds.
    EXPECT_TRUE(SetAutostart(false, "/opt/my apps/tarvo", {}, &error)) << "off twice is no error";

    if (old.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", old);
}

} // namespace
} // namespace tarvo::platform
