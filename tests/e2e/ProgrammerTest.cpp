// Programming a GPRS module from the standalone receiver, end to end on loopback: the
// receiver built in this process as its program builds it (engine on its own thread,
// offscreen windows) and simulated modules that keep TCP connections to its device port.
// The operator opens the programmer from a module's object menu, writes a record with the
// module's serial number and password, and is told how it went; the module's events reach
// the monitoring software's station before and after.
#include "tests/e2e/InProcessReceiver.h"

#include "platform/Registry.h"
#include "receiver/programmer/GprsProgrammer.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/FakeUiServices.h"
#include "tests/support/ModalScript.h"
#include "tests/support/ObjectMenuSteps.h"
#include "tests/support/SimulatedModule.h"

#include <QAction>
#include <QDir>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <algorithm>

namespace tarvo {
namespace {

using testsupport::TFakeUiServices;
using testsupport::TSimulatedModule;

class ProgrammerEndToEndTest : public ::testing::Test, protected testsupport::TInProcessReceiver {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const QString config = dir.filePath("config");
        testsupport::WriteReceiverSettings(config, devicePort, station.Port());
        // The shortest wait for a module the settings allow.
        platform::TRegistry registry(config + "/registry.ini");
        ASSERT_TRUE(registry.OpenKey("\\Software\\Ostrel\\State checking", true));
        registry.WriteInteger("GPRS Checking interval", 5);
        registry.CloseKey();
        ASSERT_TRUE(QDir().mkpath(dir.filePath("data")));
        QString error;
        ASSERT_TRUE(receiver.Start(&error)) << error.toStdString();
    }

    void TearDown() override { receiver.Stop(); }

    // An event from the module reaches the station.
    bool Forwarded(TSimulatedModule& module)
    {
        const std::size_t before = station.LineCount();
        module.ReportEvent(0x130);
        return QTest::qWaitFor([&] { return station.LineCount() > before; }, 10000);
    }

    QAction* ProgrammerItem(std::uint16_t account)
    {
        const QString objectNumber = QStringLiteral("%1").arg(account, 4, 16, QLatin1Char('0')).toUpper();
        return testsupport::ObjectMenuItem(receiver.Window(), objectNumber, "GPRSProgrammerPmi");
    }

    // What a write needs, and an APN to find in the record the module gets.
    static void FillIn(receiver::TForm1& programmer, const QString& apn)
    {
        programmer.findChild<QLineEdit*>("AccountEdt")->setText("1234");
        programmer.findChild<QLineEdit*>("ServerIPEdt")->setText("192.0.2.10");
        programmer.findChild<QSpinBox*>("PortSpn")->setValue(8766);
        programmer.findChild<QLineEdit*>("APNEdt")->setText(apn);
    }

    // Writes with the module's serial number and the password given.
    static void Write(receiver::TForm1& programmer, const char* password)
    {
        testsupport::OnModal([=](QWidget* modal) {
            ASSERT_EQ(modal->objectName(), "PasswordDlg");
            modal->findChild<QLineEdit*>("Edit1")->setText("SN1001");
            modal->findChild<QLineEdit*>("Password")->setText(password);
            qobject_cast<QDialog*>(modal)->accept();
        });
        programmer.findChild<QAction*>("SendLineTlb")->trigger();
    }

    // A write that is refused before anything is asked; a prompt that opens all the same
    // is closed. True when one opened.
    static bool AskedOnRefusedWrite(receiver::TForm1& programmer)
    {
        return !testsupport::ModalOpenedBy([&] { programmer.findChild<QAction*>("SendLineTlb")->trigger(); }).isEmpty();
    }

    std::vector<QString> Messages() const
    {
        std::vector<QString> texts;
        for (const auto& call : ui.CallsOf(TFakeUiServices::TCallKind::Message))
            texts.push_back(call.Text);
        return texts;
    }
};

TEST_F(ProgrammerEndToEndTest, TheObjectMenuOffersTheProgrammerForAnObjectOnATCPConnection)
{
    QUdpSocket udpDevice;
    ASSERT_TRUE(testsupport::ReportEventOverUdp(udpDevice, devicePort, 0x0A9));
    QAction* item = ProgrammerItem(0x0A9);
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->isVisible()) << "an object reporting over UDP has no connection to program over";

    TSimulatedModule module(devicePort, 0x0AA);
    ASSERT_TRUE(module.Connect());
    ASSERT_TRUE(Forwarded(module));
    item = ProgrammerItem(0x0AA);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isVisible() && item->isEnabled());
    EXPECT_EQ(item->text(), "GPRS programator");
    item->trigger();
    EXPECT_TRUE(receiver.Programmer().isVisible());
    EXPECT_EQ(receiver.Programmer().ObjectID(), "170");
}

TEST_F(ProgrammerEndToEndTest, AWriteEndsAsTheModuleAnswersAndItsEventsStillArrive)
{
    using TAnswer = TSimulatedModule::TRecordAnswer;
    const QString failed = receiver::kCannotStartProgramming;
    const struct {
        const char* what;
        TAnswer answer;
        const char* password;
        std::vector<QString> messages;
        bool recordSent;
        const char* version; // what the window shows afterwards
    } cases[] = {
        {"written, \"OK\"", TAnswer::Ok, "Secret77", {}, true, ""},
        {"the module's record", TAnswer::Record, "Secret77", {receiver::kModuleAnsweredWithRecord}, true, "V2.0"},
        {"an error answer to the record", TAnswer::Error, "Secret77", {failed}, true, ""},
        {"a wrong answer to a wrong password", TAnswer::Ok, "Wrong99", {failed}, false, ""},
        {"no answer within GPRSLastSignal", TAnswer::Silence, "Secret77", {failed}, true, ""},
        {"the connection dropped mid-exchange", TAnswer::Drop, "Secret77", {failed}, true, ""},
    };
    receiver::TForm1& programmer = receiver.Programmer();
    std::uint16_t account = 0x0B0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TSimulatedModule module(devicePort, ++account);
        module.RecordAnswer = c.answer;
        ASSERT_TRUE(module.Connect());
        ASSERT_TRUE(Forwarded(module)) << "an event before";
        QAction* item = ProgrammerItem(account);
        ASSERT_NE(item, nullptr);
        ASSERT_TRUE(item->isVisible());
        item->trigger();
        EXPECT_EQ(programmer.findChild<QLineEdit*>("VersionEdt")->text(), "") << "no other module's settings";
        const QString apn = QStringLiteral("apn%1.example").arg(account);
        FillIn(programmer, apn);

        ui.Calls.clear();
        Write(programmer, c.password);

        EXPECT_EQ(Messages(), c.messages);
        EXPECT_EQ(module.Record.find("04" + apn.toStdString() + "\n") != std::string::npos, c.recordSent);
        EXPECT_EQ(programmer.findChild<QLineEdit*>("VersionEdt")->text(), c.version);
        if (c.answer == TAnswer::Record) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return module.Received.back() == "OK"; })) << "the record acknowledged";
        }
        EXPECT_EQ(programmer.isVisible(), c.answer == TAnswer::Record) << "its own settings stay up for the next write";

        if (!module.Connected()) {
            ASSERT_TRUE(module.Connect());
        }
        EXPECT_TRUE(Forwarded(module)) << "an event after";
        EXPECT_EQ(std::count(module.Received.begin(), module.Received.end(), "OK"), c.answer == TAnswer::Record ? 1 : 0)
            << "only the module's own record is acknowledged";
    }
}

// A module that answers the record with the record of another serial number: an error, not
// acknowledged, and nothing of it reaches the form, so the next write, also after the
// programmer was opened again, carries no serial number the module would refuse.
TEST_F(ProgrammerEndToEndTest, ARecordOfAnotherSerialNumberIsAnErrorAndStaysOutOfTheForm)
{
    TSimulatedModule module(devicePort, 0x0D1);
    module.RecordAnswer = TSimulatedModule::TRecordAnswer::Record;
    module.OwnRecord = "\x02" "00V9.9\n17SN9999\n\r\n";
    ASSERT_TRUE(module.Connect());
    ASSERT_TRUE(Forwarded(module));
    QAction* item = ProgrammerItem(0x0D1);
    ASSERT_NE(item, nullptr);
    item->trigger();
    receiver::TForm1& programmer = receiver.Programmer();
    FillIn(programmer, "apn.first");
    ui.Calls.clear();
    Write(programmer, "Secret77");

    EXPECT_EQ(Messages(), std::vector<QString>{receiver::kCannotStartProgramming});
    EXPECT_EQ(programmer.findChild<QLineEdit*>("SerialNrEdt")->text(), "");
    EXPECT_EQ(programmer.findChild<QLineEdit*>("VersionEdt")->text(), "");
    EXPECT_FALSE(programmer.isVisible());
    ASSERT_TRUE(Forwarded(module)) << "the connection reads frames again";
    EXPECT_EQ(module.Received, (std::vector<std::string>{"PROGRAM", "record"})) << "not acknowledged";

    item->trigger();
    EXPECT_EQ(programmer.findChild<QLineEdit*>("SerialNrEdt")->text(), "");
    module.RecordAnswer = TSimulatedModule::TRecordAnswer::Ok;
    FillIn(programmer, "apn.second");
    ui.Calls.clear();
    Write(programmer, "Secret77");
    EXPECT_TRUE(Messages().empty());
    EXPECT_NE(module.Record.find("04" "apn.second\n"), std::string::npos);
    EXPECT_EQ(module.Record.find("SN9999"), std::string::npos);
}

TEST_F(ProgrammerEndToEndTest, AFormTheModuleCouldNotUseReachesItNever)
{
    TSimulatedModule module(devicePort, 0x0C1);
    ASSERT_TRUE(module.Connect());
    ASSERT_TRUE(Forwarded(module));
    QAction* item = ProgrammerItem(0x0C1);
    ASSERT_NE(item, nullptr);
    item->trigger();
    receiver::TForm1& programmer = receiver.Programmer();

    EXPECT_FALSE(AskedOnRefusedWrite(programmer)) << "the form as it opened: empty";
    EXPECT_EQ(Messages(), std::vector<QString>{"\"Account\" must not be empty"});
    FillIn(programmer, "apn.example");
    programmer.findChild<QSpinBox*>("PortSpn")->setValue(70000);
    ui.Calls.clear();
    EXPECT_FALSE(AskedOnRefusedWrite(programmer));
    EXPECT_EQ(Messages(), std::vector<QString>{"\"Port\" must be 1 to 65535, not 70000"});
    EXPECT_TRUE(programmer.isVisible());

    // Put right, the write is the first the module hears of programming.
    programmer.findChild<QSpinBox*>("PortSpn")->setValue(8766);
    ui.Calls.clear();
    Write(programmer, "Secret77");
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(module.Received, (std::vector<std::string>{"PROGRAM", "record"}));
    EXPECT_NE(module.Record.find("01" "1234\n"), std::string::npos);
    EXPECT_NE(module.Record.find("08" "8766\n"), std::string::npos);
}

} // namespace
} // namespace tarvo
