/*
 * Tests the GPRS programmer form (TForm1) through its toolbar actions and Button3Click. A UI
 * services double records every message and hands out queued file names, and an engine double
 * records bindings and ends exchanges on a thread of its own. Saved parameter files must load back
 * and be private, bad files and records must leave the form as it was, and field enabled states
 * must follow the values. A write goes through validation, the password dialog, binding, a wait
 * and a message chosen by how the exchange ended. Modal dialogs are answered by scripts registered
 * with OnModal before the call that opens them, so each script runs inside that call's modal loop.
 */
#include "receiver/programmer/GprsProgrammer.h"

#include "receiver/EngineControl.h"
#include "receiver/programmer/PasswordFrm.h"
#include "receiver/programmer/WaitForm.h"
#include "tests/support/FakeUiServices.h"
#include "tests/support/FileTestUtil.h"
#include "tests/support/ModalScript.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

namespace tarvo::receiver {
namespace {

using tarvo::testsupport::OnModal;
using tarvo::testsupport::TFakeUiServices;

// The standalone program's engine as the programmer sees it: binds or refuses, and ends
// the exchange from another thread when the test says so.
class TFakeEngineControl final : public IEngineControl {
public:
    // StartEngine always succeeds, and HoldsDeviceConnection answers with Accept, so one flag
    // decides whether the object is counted as connected.
    bool StartEngine(QString*) override { return true; }
    void StopEngine() override {}
    bool HoldsDeviceConnection(const QString&) override { return Accept; }
    // Keeps the completion callback so End can call it later, then runs OnBind inside the
    // programmer's write, before its wait opens, and answers Accept so a test can make binding
    // refuse.
    bool BindProgrammingConnection(const QString& objectId, TProgrammingFrames frames, TProgrammingDone done) override
    {
        Bound << objectId;
        Sent.push_back(std::move(frames));
        Done = std::move(done);
        if (OnBind)
            OnBind();
        return Accept;
    }
    void EndProgramming() override
    {
        // Ends counts each EndProgramming; the tests expect exactly one after any bound write,
        // whatever the result.
        ++Ends;
        // OnEnd runs before Done is cleared, so a hook can still finish the exchange while the
        // programmer is giving up on it.
        if (OnEnd)
            OnEnd();
        Done = nullptr;
    }
    // The exchange ends as the engine ends it: on a thread of its own.
    void End(TProgrammingResult result, const std::string& record = {})
    {
        // The lambda takes result and record by reference, and join waits for it, so Done has
        // returned before End returns; the programmer must carry the result over from that other
        // thread itself.
        std::thread([&] { Done(result, record); }).join();
    }

    // With Accept false, both HoldsDeviceConnection and BindProgrammingConnection refuse.
    bool Accept = true;
    QStringList Bound;
    std::vector<TProgrammingFrames> Sent;
    TProgrammingDone Done;
    int Ends = 0;
    std::function<void()> OnBind;
    std::function<void()> OnEnd;
};

class GprsProgrammerTest : public ::testing::Test {
protected:
    // lastSignal feeds LastSignalSeconds; the tests that pass 1 expect a wait with no end to run
    // out and fail. ProgramFolder is the temporary dir, where the save dialog is expected to open.
    TGprsProgrammerServices Services(IEngineControl* engine, int lastSignal = 120)
    {
        TGprsProgrammerServices services;
        services.Ui = &ui;
        services.Engine = engine;
        services.LastSignalSeconds = [lastSignal] { return lastSignal; };
        services.ProgramFolder = dir.path();
        return services;
    }
    // Opens the form for an object and fills in what a write needs.
    static void Open(TForm1& form, const QString& objectId = "161")
    {
        form.ShowForObject(objectId);
        TGprsParameters writable;
        writable.Account = "1234";
        writable.ServerIP = "192.0.2.10";
        writable.Port = 8766;
        form.SetParameters(writable);
    }
    // Collects the texts of the Message calls in the order they were made, so a test can compare
    // the whole sequence.
    std::vector<QString> Messages() const
    {
        std::vector<QString> texts;
        for (const auto& call : ui.CallsOf(TFakeUiServices::TCallKind::Message))
            texts.push_back(call.Text);
        return texts;
    }

    QTemporaryDir dir;
    TFakeUiServices ui;
    TFakeEngineControl engine;
};

TEST_F(GprsProgrammerTest, SavedFilesLoadBackAndArePrivate)
{
    TForm1 form(Services(&engine));
    // LoadLastEditedTlb starts disabled and is enabled only after a file has been saved.
    QAction* loadLast = form.findChild<QAction*>("LoadLastEditedTlb");
    ASSERT_NE(loadLast, nullptr);
    EXPECT_FALSE(loadLast->isEnabled());
    TGprsParameters values;
    values.Password = "modulepw";
    values.APNPassword = "apnpw";
    values.ServerIP = "192.0.2.10";
    values.DNS1.clear();
    values.DNS2.clear();
    values.Port = 8759;
    values.DeviceMode = 0;
    values.SMSTestTime = "1";
    values.GprsTestTime = "90";
    values.TimeZone = "+05:45";
    form.SetParameters(values);

    const QString path = dir.filePath("module.gps");
    // FileNames queues the path the next file dialog returns.
    ui.FileNames.push_back(path);
    form.findChild<QAction*>("SaveSettingsTlb")->trigger();
    ASSERT_TRUE(QFile::exists(path));
    EXPECT_EQ(ui.CallsOf(TFakeUiServices::TCallKind::SaveFile).at(0).Request.Folder, dir.path());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // 0777 masks off the file type bits so that only the permission bits are compared.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the file holds the module's and the APN's passwords";
    EXPECT_TRUE(loadLast->isEnabled());

    // Resetting to defaults first proves that the values come back from the file and not from the
    // form.
    form.SetParameters(TGprsParameters{});
    loadLast->trigger();
    EXPECT_EQ(form.Parameters(), values);
    EXPECT_TRUE(Messages().empty());

    // A second form has no remembered file, so it loads through the open-file dialog, with the
    // path queued again.
    TForm1 other(Services(&engine));
    ui.FileNames.push_back(path);
    other.findChild<QAction*>("LoadSettingsTlb")->trigger();
    EXPECT_EQ(other.Parameters(), values);
}

TEST_F(GprsProgrammerTest, FilesAndRecordsThatCannotBeRead)
{
    TForm1 form(Services(&engine));
    const QString wrong = dir.filePath("wrong.gps");
    QFile file(wrong);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The contents are ones the form does not accept as a parameter file.
    file.write("2\r\n\x02" "00V9\n\r\n\r\n");
    file.close();
    EXPECT_FALSE(form.LoadParameterFile(wrong));
    EXPECT_EQ(Messages(), std::vector<QString>{kIncorrectParameterFile});
    EXPECT_EQ(form.Parameters(), TGprsParameters{}) << "nothing changes";
    // A failed load does not count as the last edited file.
    EXPECT_FALSE(form.findChild<QAction*>("LoadLastEditedTlb")->isEnabled());

    ui.Calls.clear();
    // The second line is one the form cannot read, so it reports kErrorReceivingSettings. The
    // version from the first line stays, and the account on the third line is never reached.
    form.LoadParameterRecord(QString(QChar(0x02)) + "00V1\n12a\n01acc\n");
    EXPECT_EQ(Messages(), std::vector<QString>{kErrorReceivingSettings});
    EXPECT_EQ(form.findChild<QLineEdit*>("VersionEdt")->text(), "V1") << "the fields before the error stay";
    EXPECT_EQ(form.findChild<QLineEdit*>("AccountEdt")->text(), "");

    ui.Calls.clear();
    // The queued path does not exist, so the load shows a single error box.
    ui.FileNames.push_back(dir.filePath("gone.gps"));
    form.findChild<QAction*>("LoadSettingsTlb")->trigger();
    ASSERT_EQ(ui.CallsOf(TFakeUiServices::TCallKind::Message).size(), 1u);
    EXPECT_EQ(ui.Calls.back().Box, TBoxKind::Error);
    ui.Calls.clear();
    // Nothing has been saved yet, so there is no last file to load.
    form.LoadLastParameterFile();
    EXPECT_EQ(Messages(), std::vector<QString>{kCannotLoadSettings});
}

TEST_F(GprsProgrammerTest, EnabledStatesFollowTheValues)
{
    TForm1 form(Services(&engine));
    auto* domain = form.findChild<QLineEdit*>("DomainNameEdt");
    auto* server = form.findChild<QLineEdit*>("ServerIPEdt");
    // Domain name and server IP exclude each other: filling either one disables the other.
    domain->setText("rx.example");
    EXPECT_FALSE(server->isEnabled());
    domain->clear();
    server->setText("192.0.2.1");
    EXPECT_FALSE(domain->isEnabled());
    EXPECT_FALSE(form.findChild<QLineEdit*>("DNS1Edt")->isEnabled());
    // Mode index 1 switches the test-time spin boxes: the GPRS one goes off and the SMS one comes
    // on.
    form.findChild<QComboBox*>("DeviceModeCmb")->setCurrentIndex(1);
    EXPECT_FALSE(form.findChild<QSpinBox*>("GprsTestTimeSpn")->isEnabled());
    EXPECT_TRUE(form.findChild<QSpinBox*>("SMSTestTimeSpn")->isEnabled());
    // The record sets values that undo these states, and the states change back only because
    // loading runs the change handlers.
    form.LoadParameterRecord(QString(QChar(0x02)) + "07\n121\n");
    EXPECT_TRUE(domain->isEnabled()) << "loading runs the change handlers";
    EXPECT_TRUE(form.findChild<QSpinBox*>("GprsTestTimeSpn")->isEnabled());
    EXPECT_FALSE(form.findChild<QSpinBox*>("SMSTestTimeSpn")->isEnabled());

    domain->setText("rx.example");
    form.findChild<QLineEdit*>("DNS1Edt")->clear();
    form.findChild<QLineEdit*>("DNS2Edt")->clear();
    // A domain name with both DNS fields empty is refused with kNoDnsServer before any binding.
    form.Button3Click();
    EXPECT_EQ(Messages(), std::vector<QString>{kNoDnsServer});
    EXPECT_TRUE(engine.Bound.isEmpty()) << "no record, no write";
}

// Answers the password dialog of a write, then notes whether a wait follows (and ends it).
void AnswerPassword(const QString& serial, const QString& password, bool* waited = nullptr, bool accept = true)
{
    // The script runs when the password dialog opens and fills in the serial number and the
    // password.
    OnModal([=](QWidget* modal) {
        ASSERT_EQ(modal->objectName(), "PasswordDlg");
        modal->findChild<QLineEdit*>("Edit1")->setText(serial);
        modal->findChild<QLineEdit*>("Password")->setText(password);
        // Queued before the dialog closes, this timer fires in the next modal loop: it notes
        // whether that loop is the wait form and closes it. Without waited it does nothing and
        // leaves the wait to the engine hooks.
        QTimer::singleShot(0, [waited] {
            QWidget* next = QApplication::activeModalWidget();
            if (waited)
                *waited = qobject_cast<TWaitFrm*>(next) != nullptr;
            if (next && waited)
                next->close();
        });
        // Rejecting the dialog is how the operator gives up a write.
        if (accept)
            qobject_cast<QDialog*>(modal)->accept();
        else
            qobject_cast<QDialog*>(modal)->reject();
    });
}

TEST_F(GprsProgrammerTest, AWriteWithoutAnEngineOrAConnectionFailsAtOnce)
{
    struct TCase {
        const char* what;
        IEngineControl* engine;
        bool asksPassword;
    };
    // Refused binding for the second case; the first case has no engine at all.
    engine.Accept = false;
    for (const TCase& c : {TCase{"the panel: no engine", nullptr, false},
                           TCase{"the object holds no connection", &engine, true}}) {
        ui.Calls.clear();
        TForm1 form(Services(c.engine));
        Open(form);
        bool waited = false;
        if (c.asksPassword)
            AnswerPassword("SN1", "pw", &waited);
        else
            QTimer::singleShot(0, &form, [&] { waited = QApplication::activeModalWidget() != nullptr; });
        form.Button3Click();
        // Runs the pending timer when no modal loop ran it.
        QCoreApplication::processEvents();
        EXPECT_FALSE(waited) << c.what << ": the failure comes without a wait";
        EXPECT_EQ(Messages(), std::vector<QString>{kCannotStartProgramming}) << c.what;
        // A failed start hides the programmer and disables SendLineTlb; showing the form again
        // enables it.
        EXPECT_FALSE(form.isVisible()) << c.what << ": the programmer closes";
        EXPECT_FALSE(form.findChild<QAction*>("SendLineTlb")->isEnabled()) << c.what;
        form.show();
        EXPECT_TRUE(form.findChild<QAction*>("SendLineTlb")->isEnabled()) << c.what << ": enabled when shown again";
    }
    // Only the second case reaches binding; a refused bind leaves nothing to end.
    EXPECT_EQ(engine.Bound, QStringList{"161"});
    EXPECT_EQ(engine.Ends, 0) << "nothing was bound";
}

TEST_F(GprsProgrammerTest, AWriteSendsTheFramesOfTheGivenSerialNumberAndPassword)
{
    TForm1 form(Services(&engine));
    Open(form);
    form.findChild<QLineEdit*>("APNEdt")->setText("apn.example");
    // The exchange ends inside the bind call itself, before any wait opens, and the write must
    // still finish.
    engine.OnBind = [&] { engine.End(TProgrammingResult::Written); };
    AnswerPassword("SN77", "Secret77");
    form.Button3Click();
    EXPECT_TRUE(Messages().empty());
    ASSERT_EQ(engine.Bound, QStringList{"161"});
    const TProgrammingFrames& frames = engine.Sent.at(0);
    // The start frame carries the serial number and the password from the dialog and ends in
    // PROGRAM. The acknowledgement is the same frame ending in OK.
    EXPECT_EQ(frames.Start, "\x02" "17SN77\n02Secret77\n98PROGRAM\n\r\n");
    EXPECT_EQ(frames.Record, form.LastRecord().toStdString());
    EXPECT_NE(frames.Record.find("04apn.example\n"), std::string::npos);
    EXPECT_EQ(frames.Acknowledgement, "\x02" "17SN77\n02Secret77\n98OK\n\r\n");
    // EndProgramming is called once the exchange is over, as the failure string says.
    EXPECT_EQ(engine.Ends, 1) << "the connection goes back to frames";
    EXPECT_FALSE(form.isVisible());
}

TEST_F(GprsProgrammerTest, HowTheExchangeEndedDecidesTheMessage)
{
    // The same single failure message for every result except Written and Record.
    const std::vector<QString> failed{kCannotStartProgramming};
    const struct {
        const char* what;
        TProgrammingResult result;
        std::vector<QString> messages;
        bool closes;
    } cases[] = {
        {"the record written", TProgrammingResult::Written, {}, true},
        {"the module's record", TProgrammingResult::Record, {kModuleAnsweredWithRecord}, false},
        {"refused", TProgrammingResult::Refused, failed, true},
        {"the record answered with an error", TProgrammingResult::Rejected, failed, true},
        {"dropped", TProgrammingResult::Dropped, failed, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ui.Calls.clear();
        engine.Ends = 0;
        TForm1 form(Services(&engine));
        Open(form);
        // The end comes while the wait is up, from the engine's thread.
        bool waited = false;
        // The timer fires once the wait form's loop runs, checks that the wait is up and then ends
        // the exchange from the engine's thread.
        engine.OnBind = [&] {
            QTimer::singleShot(0, [&] {
                waited = qobject_cast<TWaitFrm*>(QApplication::activeModalWidget()) != nullptr;
                engine.End(c.result, "\x02" "00V7\n17SN77\n");
            });
        };
        AnswerPassword("SN77", "pw");
        form.Button3Click();
        EXPECT_TRUE(waited);
        EXPECT_EQ(Messages(), c.messages);
        // The record passed to End is shown in the form only for the Record result: "V7" lands in
        // VersionEdt.
        EXPECT_EQ(form.findChild<QLineEdit*>("VersionEdt")->text(),
                  c.result == TProgrammingResult::Record ? "V7" : "")
            << "only the module's record is shown";
        EXPECT_EQ(engine.Ends, 1);
        // Only the Record result keeps the form open and SendLineTlb enabled.
        EXPECT_EQ(form.isVisible(), !c.closes) << "the module's own settings stay up for the next write";
        EXPECT_EQ(form.findChild<QAction*>("SendLineTlb")->isEnabled(), !c.closes);
    }
}

TEST_F(GprsProgrammerTest, NoAnswerEndsTheWaitAfterGPRSLastSignal)
{
    // LastSignalSeconds is 1, and nothing ends the exchange, so the wait has to run out on its
    // own.
    TForm1 form(Services(&engine, 1));
    Open(form);
    bool waited = false;
    // AnswerPassword is called without waited, so the wait form is left for its own timeout.
    AnswerPassword("SN77", "pw");
    engine.OnBind = [&] {
        QTimer::singleShot(0, [&] { waited = qobject_cast<TWaitFrm*>(QApplication::activeModalWidget()); });
    };
    form.Button3Click();
    EXPECT_TRUE(waited);
    EXPECT_EQ(Messages(), std::vector<QString>{kCannotStartProgramming});
    // Giving up still ends the exchange with the engine, once.
    EXPECT_EQ(engine.Ends, 1);
}

TEST_F(GprsProgrammerTest, AnEndThatCameJustBeforeTheWaitRanOutCounts)
{
    TForm1 form(Services(&engine, 1));
    Open(form);
    AnswerPassword("SN77", "pw");
    // The engine ended the exchange as the programmer gave up: its notice is still queued.
    engine.OnEnd = [&] { engine.End(TProgrammingResult::Record, "\x02" "00V8\n"); };
    form.Button3Click();
    EXPECT_EQ(Messages(), std::vector<QString>{kModuleAnsweredWithRecord});
    EXPECT_EQ(form.findChild<QLineEdit*>("VersionEdt")->text(), "V8");

    // A notice of a write that is over changes nothing.
    ui.Calls.clear();
    form.ShowForObject("161");
    // Cleared so that the second write times out with nothing ending it.
    engine.OnEnd = nullptr;
    TProgrammingDone late;
    // A copy is kept because EndProgramming clears Done.
    engine.OnBind = [&] { late = engine.Done; };
    AnswerPassword("SN77", "pw");
    form.Button3Click();
    EXPECT_EQ(Messages(), std::vector<QString>{kCannotStartProgramming});
    // Calling the old callback after its write has failed must not change the form: VersionEdt
    // keeps "V8" from the first write.
    std::thread([&] { late(TProgrammingResult::Record, "\x02" "00V9\n"); }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(form.findChild<QLineEdit*>("VersionEdt")->text(), "V8");
}

TEST_F(GprsProgrammerTest, AGivenUpPasswordWritesNothing)
{
    TForm1 form(Services(&engine));
    Open(form);
    // accept is false, so the password dialog is rejected.
    AnswerPassword("SN77", "pw", nullptr, false);
    form.Button3Click();
    EXPECT_TRUE(engine.Bound.isEmpty());
    EXPECT_TRUE(Messages().empty());
    // A given-up write neither closes the form nor disables sending.
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.findChild<QAction*>("SendLineTlb")->isEnabled());
}

TEST_F(GprsProgrammerTest, ThePromptOpensEmptyForEveryWriteAndNothingOfItStays)
{
    TForm1 form(Services(&engine));
    engine.OnBind = [&] { engine.End(TProgrammingResult::Written); };
    // The loop runs the same form twice, so the second prompt proves that nothing from the first
    // write was kept.
    for (const std::string serial : {"SN0042", "SN0043"}) {
        SCOPED_TRACE(serial);
        Open(form);
        QString opened;
        OnModal([&](QWidget* modal) {
            auto* edit = modal->findChild<QLineEdit*>("Edit1");
            auto* password = modal->findChild<QLineEdit*>("Password");
            // Captured before typing: any text already in the dialog would show up here.
            opened = edit->text() + password->text();
            // Typed after a click, as the operator does.
            QTest::mouseClick(edit, Qt::LeftButton);
            QTest::keyClicks(edit, QString::fromStdString(serial));
            QTest::mouseClick(password, Qt::LeftButton);
            QTest::keyClicks(password, "Secret77");
            qobject_cast<QDialog*>(modal)->accept();
        });
        form.Button3Click();
        EXPECT_EQ(opened, "") << "the prompt opens empty";
        EXPECT_EQ(engine.Sent.back().Start, "\x02" "17" + serial + "\n02Secret77\n98PROGRAM\n\r\n");
        // No line edit of the form may keep the password or the serial number after the write.
        for (const QLineEdit* edit : form.findChildren<QLineEdit*>()) {
            EXPECT_FALSE(edit->text().contains("Secret77")) << edit->objectName().toStdString();
            EXPECT_FALSE(edit->text().contains("SN004")) << edit->objectName().toStdString();
        }
    }
}

TEST_F(GprsProgrammerTest, AFormTheModuleCouldNotUseIsRefusedBeforeAnythingIsAskedOrSent)
{
    // 40 characters, 8 more than the 32 an APN may have.
    const QString over = QString(40, 'a');
    const struct {
        const char* what;
        // When writable is false, only ShowForObject runs, so every field stays at its default.
        bool writable; // filled in as Open does before `change`
        std::function<void(TForm1&)> change;
        QString refusal;
    } cases[] = {
        {"the form left empty", false, [](TForm1&) {}, "\"Account\" must not be empty"},
        {"port 70000", true, [](TForm1& form) { form.findChild<QSpinBox*>("PortSpn")->setValue(70000); },
         "\"Port\" must be 1 to 65535, not 70000"},
        {"server 300.1.2.3", true,
         [](TForm1& form) { form.findChild<QLineEdit*>("ServerIPEdt")->setText("300.1.2.3"); },
         "\"Server IP\" must be an IP address of four numbers 0 to 255 with dots between them, not \"300.1.2.3\""},
        {"an APN longer than the record allows, loaded", true,
         [&](TForm1& form) { form.LoadParameterRecord(QString(QChar(0x02)) + "04" + over + "\n"); },
         "\"APN\" must be at most 32 characters, not 40"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ui.Calls.clear();
        TForm1 form(Services(&engine));
        if (c.writable)
            Open(form);
        else
            form.ShowForObject("161");
        c.change(form);
        QWidget* asked = nullptr;
        // Catches a modal dialog if one opens; none should, since the refusal comes before the
        // password prompt.
        QTimer::singleShot(0, [&] {
            asked = QApplication::activeModalWidget();
            if (asked)
                asked->close();
        });
        form.Button3Click();
        QCoreApplication::processEvents();
        EXPECT_EQ(asked, nullptr) << "nothing is asked";
        EXPECT_EQ(Messages(), std::vector<QString>{c.refusal});
        EXPECT_TRUE(engine.Bound.isEmpty()) << "nothing is sent";
        EXPECT_TRUE(form.isVisible()) << "the form stays to be put right";
        EXPECT_TRUE(form.findChild<QAction*>("SendLineTlb")->isEnabled());
    }
    TForm1 form(Services(&engine));
    Open(form);
    form.LoadParameterRecord(QString(QChar(0x02)) + "04" + over + "\n");
    // Loading lifts the length limit so the whole value can be seen and refused, not cut short
    // silently.
    EXPECT_EQ(form.findChild<QLineEdit*>("APNEdt")->text(), over) << "a loaded value is shown whole, not cut";
    form.LoadParameterRecord(QString(QChar(0x02)) + "04apn\n");
    // A record with a value of valid length puts the 32 character limit back for typing.
    EXPECT_EQ(form.findChild<QLineEdit*>("APNEdt")->maxLength(), 32) << "typing stops at the record's length again";
}

TEST_F(GprsProgrammerTest, TheFormHoldsTheSettingsOfOneObjectsModule)
{
    TForm1 form(Services(&engine));
    Open(form, "161");
    auto* apn = form.findChild<QLineEdit*>("APNEdt");
    apn->setText("apn.example");
    form.close();
    // Reopening for the same object keeps what was typed.
    form.ShowForObject("161");
    EXPECT_EQ(apn->text(), "apn.example") << "opened again for the same object";

    // The module answers with its own settings: they stay for its next write.
    engine.OnBind = [&] { engine.End(TProgrammingResult::Record, "\x02" "00V7\n01acc7\n17SN77\n"); };
    AnswerPassword("SN77", "pw");
    form.Button3Click();
    EXPECT_TRUE(form.isVisible());
    form.close();
    form.ShowForObject("161");
    // The account from the module's record stays after closing and reopening for the same object.
    EXPECT_EQ(form.findChild<QLineEdit*>("AccountEdt")->text(), "acc7");

    form.ShowForObject("162");
    // Another object id starts from the default parameters.
    EXPECT_EQ(form.Parameters(), TGprsParameters{}) << "another object's module gets none of them";
}

TEST(PasswordDlg, BuildsTheProgrammingFrame)
{
    TPasswordDlg dialog;
    dialog.findChild<QLineEdit*>("Edit1")->setText("SN77");
    auto* password = dialog.findChild<QLineEdit*>("Password");
    password->setText("pw");
    // The password field hides what is typed.
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    // The frame is built from the dialog's serial number and password plus the given closing word.
    EXPECT_EQ(BuildProgrammingFrame(dialog, "OK"), QString(QChar(0x02)) + "17SN77\n02pw\n98OK\n\r\n");
}

} // namespace
} // namespace tarvo::receiver
