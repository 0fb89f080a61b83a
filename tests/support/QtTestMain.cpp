// main() for test binaries that need a Qt event loop on the main thread.
#include <QCoreApplication>

#include "tests/support/RuntimeDir.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    const tarvo::testsupport::TRuntimeDir runtime;
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
