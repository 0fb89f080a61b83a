/*
 * Tests the GPRS programmer window TForm1 offscreen. The UI services are faked: file dialogs
 * return the paths a test puts in FileNames, and message boxes are recorded instead of shown. A
 * fake engine records every programming line written to it. The fixture builds the services for
 * each form, with the temporary folder as the program folder and a LastSignalSeconds value that
 * bounds how long the form waits for the module's answer. The tests cover saving and loading
 * parameter files, which fields are enabled, and the write path: with no engine or a refused line,
 * with an answer posted from another thread, and with no answer at all.
 */
#include "receiver/Unit1.h"

#include "receiver/EngineControl.h"
#include "receiver/PasswordFrm.h"
#include "receiver/WaitForm.h"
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

// The standalone program's engine as the programmer sees it: takes or refuses the line,
// and may answer for the module from another thread.
class TFakeEngineControl final : public IEngineControl {
public:
    // Starting returns true for every call, so these tests vary only the write.
    bool StartEngine(QString*) override { return true; }
    void StopEngine() override {}
    bool WriteProgrammingLine(const QString& text) override
    {
        // The line is recorded before OnWrite runs, so an answer sent from OnWrite comes after the
        // line is in Lines.
        Lines << text;
        if (OnWrite)
            OnWrite();
        return Accept;
    }

    bool Accept = true;
    QStringList Lines;
    // Runs inside the write, before the result is returned to the form.
    std::function<void()> OnWrite;
};

class Unit1Test : public ::testing::Test {
protected:
    TGprsProgrammerServices Services(IEngineControl* engine, int lastSignal = 120)
    {
        TGprsProgrammerServices services;
        services.Ui = &ui;
        services.Engine = engine;
        // The value is captured by copy, so each form keeps the number its services were built
        // with.
        services.LastSignalSeconds = [lastSignal] { return lastSignal; };
        // The save dialog's request is expected to start in this folder.
        services.ProgramFolder = dir.path();
        return services;
    }
    // Keeps only the texts of Message calls; file requests are left out.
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

TEST_F(Unit1Test, SavedFilesLoadBackAndArePrivate)
{
    TForm1 form(Services(&engine));
    QAction* loadLast = form.findChild<QAction*>("LoadLastEditedTlb");
    ASSERT_NE(loadLast, nullptr);
    // Disabled until a file has been saved or loaded.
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
    // The fake dialog returns this path for the next file request.
    ui.FileNames.push_back(path);
    form.findChild<QAction*>("SaveSettingsTlb")->trigger();
    ASSERT_TRUE(QFile::exists(path));
    EXPECT_EQ(ui.CallsOf(TFakeUiServices::TCallKind::SaveFile).at(0).Request.Folder, dir.path());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // Checks the permission bits only: 0600 means read and write for the owner and nothing for
    // anyone else.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the file holds the module's and the APN's passwords";
    EXPECT_TRUE(loadLast->isEnabled());

    // Clearing the fields first proves the values come back from the file and were not simply left
    // in the form.
    form.SetParameters(TGprsParameters{});
    loadLast->trigger();
    EXPECT_EQ(form.Parameters(), values);
    EXPECT_TRUE(Messages().empty());

    TForm1 other(Services(&engine));
    ui.FileNames.push_back(path);
    other.findChild<QAction*>("LoadSettingsTlb")->trigger();
    EXPECT_EQ(other.Parameters(), values);
}

TEST_F(Unit1Test, FilesAndRecordsThatCannotBeRead)
{
    TForm1 form(Services(&engine));
    const QString wrong = dir.filePath("wrong.gps");
    QFile file(wrong);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Content the form rejects: the load returns false, one message is recorded, and the fields
    // and the load-last action stay unchanged.
    file.write("2\r\n\x02" "00V9\n\r\n\r\n");
    file.close();
    EXPECT_FALSE(form.LoadParameterFile(wrong));
    EXPECT_EQ(Messages(), std::vector<QString>{kIncorrectParameterFile});
    EXPECT_EQ(form.Parameters(), TGprsParameters{}) << "nothing changes";
    EXPECT_FALSE(form.findChild<QAction*>("LoadLastEditedTlb")->isEnabled());

    ui.Calls.clear();
    // A record that fails partway: fields read before the failure keep their new values and later
    // ones stay empty.
    form.LoadParameterRecord(QString(QChar(0x02)) + "00V1\n12a\n01acc\n");
    EXPECT_EQ(Messages(), std::vector<QString>{kErrorReceivingSettings});
    EXPECT_EQ(form.findChild<QLineEdit*>("VersionEdt")->text(), "V1") << "the fields before the error stay";
    EXPECT_EQ(form.findChild<QLineEdit*>("AccountEdt")->text(), "");

    ui.Calls.clear();
    // A path that does not exist must give exactly one error box.
    ui.FileNames.push_back(dir.filePath("gone.gps"));
    form.findChild<QAction*>("LoadSettingsTlb")->trigger();
    ASSERT_EQ(ui.CallsOf(TFakeUiServices::TCallKind::Message).size(), 1u);
    EXPECT_EQ(ui.Calls.back().Box, TBoxKind::Error);
    ui.Calls.clear();
    // Nothing was ever loaded or saved, so there is no last file to load.
    form.LoadLastParameterFile();
    EXPECT_EQ(Messages(), std::vector<QString>{kCannotLoadSettings});
}

TEST_F(Unit1Test, EnabledStatesFollowTheValues)
{
    TForm1 form(Services(&engine));
    auto* domain = form.findChild<QLineEdit*>("DomainNameEdt");
    auto* server = form.findChild<QLineEdit*>("ServerIPEdt");
    // The domain name and the server IP exclude each other: filling one disables the other.
    domain->setText("rx.example");
    EXPECT_FALSE(server->isEnabled());
    domain->clear();
    server->setText("192.0.2.1");
    EXPECT_FALSE(domain->isEnabled());
    EXPECT_FALSE(form.findChild<QLineEdit*>("DNS1Edt")->isEnabled());
    // Device mode index 1 disables the GPRS test time and enables the SMS test time.
    form.findChild<QComboBox*>("DeviceModeCmb")->setCurrentIndex(1);
    EXPECT_FALSE(form.findChild<QSpinBox*>("GprsTestTimeSpn")->isEnabled());
    EXPECT_TRUE(form.findChild<QSpinBox*>("SMSTestTimeSpn")->isEnabled());
    // Loading a record runs the change handlers, so enabling follows loaded values as well as
    // typed ones.
    form.LoadParameterRecord(QString(QChar(0x02)) + "07\n121\n");
    EXPECT_TRUE(domain->isEnabled()) << "loading runs the change handlers";
    EXPECT_TRUE(form.findChild<QSpinBox*>("GprsTestTimeSpn")->isEnabled());
    EXPECT_FALSE(form.findChild<QSpinBox*>("SMSTestTimeSpn")->isEnabled());

    domain->setText("rx.example");
    form.findChild<QLineEdit*>("DNS1Edt")->clear();
    form.findChild<QLineEdit*>("DNS2Edt")->clear();
    // A domain name with both DNS entries empty is refused before any record is built.
    form.Button3Click();
    EXPECT_EQ(Messages(), std::vector<QString>{kNoDnsServer});
    EXPECT_TRUE(engine.Lines.isEmpty()) << "no record, no write";
}

TEST_F(Unit1Test, AWriteWithoutAnEngineOrRefusedFailsAtOnce)
{
    struct TCase {
        const char* what;
        IEngineControl* engine;
    };
    // The nullptr case has no engine at all; the other case has an engine that refuses the line.
    engine.Accept = false;
    for (const TCase& c : {TCase{"the panel: no engine", nullptr}, TCase{"no programming connection", &engine}}) {
        ui.Calls.clear();
        TForm1 form(Services(c.engine));
        form.show();
        // The failure comes without a wait: a wait dialog would be found and closed here.
        bool waited = false;
        // Queued before the call: if Button3Click opened a wait dialog, this timer would fire
        // inside its loop, close it and set waited.
        QTimer::singleShot(0, &form, [&] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                waited = true;
                modal->close();
            }
        });
        form.Button3Click();
        // Lets the timer run here when no modal loop ran it during the call.
        QCoreApplication::processEvents();
        EXPECT_FALSE(waited) << c.what;
        EXPECT_EQ(Messages(), std::vector<QString>{kCannotStartProgramming}) << c.what;
        EXPECT_FALSE(form.isVisible()) << c.what << ": the programmer closes";
        EXPECT_FALSE(form.findChild<QAction*>("SendLineTlb")->isEnabled()) << c.what;
        form.show();
        EXPECT_TRUE(form.findChild<QAction*>("SendLineTlb")->isEnabled()) << c.what << ": enabled when shown again";
    }
    // Only the refused case reaches the engine, so exactly one line is recorded, and it starts
    // with character 0x02 like the other frames here.
    ASSERT_EQ(engine.Lines.size(), 1);
    EXPECT_TRUE(engine.Lines[0].startsWith(QChar(0x02)));
}

TEST_F(Unit1Test, TheModulesAnswerEndsTheWaitFromAnotherThread)
{
    TForm1 form(Services(&engine));
    form.show();
    const QString answer = QString(QChar(0x02)) + "00V7\n\r\n";
    // The answer is posted from another thread that is joined before the write returns, so it is
    // queued before the wait dialog opens; the test checks that the form still takes it and ends
    // the wait.
    engine.OnWrite = [&] { std::thread([&] { form.PostProgrammingAnswer(answer); }).join(); };
    bool waited = false;
    // Records whether the modal shown was the wait form.
    OnModal([&](QWidget* modal) { waited = qobject_cast<TWaitFrm*>(modal) != nullptr; });
    form.Button3Click();
    EXPECT_TRUE(waited);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(form.findChild<QLineEdit*>("VersionEdt")->text(), "V7") << "the module's record is shown";
    EXPECT_FALSE(form.isVisible());
}

TEST_F(Unit1Test, NoAnswerEndsTheWaitAfterGPRSLastSignal)
{
    // A LastSignalSeconds of 1 makes the wait end after about a second with no answer.
    TForm1 form(Services(&engine, 1));
    form.show();
    QString shown;
    OnModal([&](QWidget* modal) { shown = modal->objectName(); });
    form.Button3Click();
    EXPECT_EQ(shown, "WaitFrm");
    EXPECT_EQ(Messages(), std::vector<QString>{kCannotStartProgramming});
    // Exactly one line was written, and it equals the record the form reports as its last.
    EXPECT_EQ(engine.Lines, QStringList{form.LastRecord()});
}

TEST(PasswordDlg, BuildsTheProgrammingFrame)
{
    TPasswordDlg dialog;
    dialog.findChild<QLineEdit*>("Edit1")->setText("SN77");
    auto* password = dialog.findChild<QLineEdit*>("Password");
    password->setText("pw");
    // The password field hides what is typed.
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    // The frame is built from the dialog's two fields and the given text.
    EXPECT_EQ(BuildProgrammingFrame(dialog, "OK"), QString(QChar(0x02)) + "17SN77\n02pw\n98OK\n\r\n");
}

} // namespace
} // namespace tarvo::receiver
