// The configurator's widget-free rules, and its language table in a process without
// windows (a QCoreApplication, as a host without a window system runs the plug-in).
#include "configurator/Z_Language.h"

#include "tests/support/FakeConfiguratorUi.h"
#include "tests/support/LogCapture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarvo::configurator {
namespace {

TEST(ZLanguageWithoutWindows, AMissingFileIsLoggedAndNeverShown)
{
    QTemporaryDir dir;
    testsupport::TFakeConfiguratorUi fake;
    testsupport::TLogCapture log("tarvo.configurator");
    TZLanguage table({dir.filePath(TZLanguage::kFileName), dir.filePath("registry.ini"), "windows-1252", &fake});
    EXPECT_FALSE(table.LoadLanguage());
    EXPECT_TRUE(fake.Messages.isEmpty()) << "no window system: nothing to show a box on";
    EXPECT_EQ(table.GetText("Connected"), "?Connected?");

    // The real boxes in a process without a QApplication log instead of aborting.
    const auto real = CreateQtConfiguratorUi();
    real->Message(nullptr, "Language file not found");
    real->Beep();
    const QStringList messages = log.Messages();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_TRUE(messages[0].contains("Language file not found")) << qPrintable(messages[0]);
    EXPECT_TRUE(messages[1].contains("Language file not found")) << qPrintable(messages[1]);
}

} // namespace
} // namespace tarvo::configurator
