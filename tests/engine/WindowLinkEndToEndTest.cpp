// The window end of the link against a real engine: the window's requests end to end
// through the in-process link.
#include "engine/EngineLink.h"

#include "link/OptionsPassword.h"
#include "link/WindowLink.h"

#include "tests/support/EngineFixture.h"
#include "tests/support/RecordingWindowSink.h"

#include <QTest>

#include <gtest/gtest.h>

namespace tarvo::engine {
namespace {

using namespace tarvo::link;
using testsupport::TRecordingWindowSink;

// The window's requests against a real engine: the settings round trip changes nothing,
// and the options password goes over as a hash that verifies the operator's entry.
TEST(WindowLinkEndToEnd, SettingsRoundTripAndOptionsPassword)
{
    testsupport::TEngineFixture fixture;
    TDataExchange engineEnd(TLinkMode::Engine);
    TDataExchange windowEnd(TLinkMode::Window);
    TDataExchange::ConnectInProcess(engineEnd, windowEnd);
    TEngineLink engineLink(engineEnd, fixture.Create());
    TRecordingWindowSink sink;
    TWindowLink window(windowEnd, sink);
    ASSERT_TRUE(fixture.Engine().StartEngine());
    TSettings& engine = fixture.Engine().Settings();
    engine.MessageReceiving.GSMRecoveryCount = 5;
    engine.MessageReceiving.Enabled(TInternalEvent::GSMmodemOnline) = false;
    engine.Identifiers.ReceiverNr = "07";

    window.SendGetAllSettings();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.Settings().Settings.MessageReceiving.GSMRecoveryCount == 5; }));
    EXPECT_EQ(window.Settings().Settings.Identifiers.ReceiverNr, "07");
    const TSettings before = engine;
    window.SendSetSettings();
    QTest::qWait(100);
    EXPECT_EQ(engine.MessageReceiving, before.MessageReceiving);
    EXPECT_EQ(engine.ExternalTCP, before.ExternalTCP);
    EXPECT_EQ(engine.ExternalCOM, before.ExternalCOM);

    window.SendSetOptionsPassword("s3cret");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.Settings().Settings.General.OptPassword.isEmpty(); }));
    EXPECT_TRUE(IsOptionsPasswordHash(window.Settings().Settings.General.OptPassword));
    EXPECT_TRUE(VerifyOptionsPassword("s3cret", window.Settings().Settings.General.OptPassword));
    EXPECT_FALSE(VerifyOptionsPassword("secret", window.Settings().Settings.General.OptPassword));

    window.SendRefreshAllSummarys();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sink.Calls.contains("Summary"); }));
    window.SendGetObjectList();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sink.Calls.contains("End"); }));
}

} // namespace
} // namespace tarvo::engine
