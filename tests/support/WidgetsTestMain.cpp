// main() for test binaries that build widgets (on the offscreen platform).
#include <QApplication>

#include "tests/support/RuntimeDir.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    const tarvo::testsupport::TRuntimeDir runtime;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
