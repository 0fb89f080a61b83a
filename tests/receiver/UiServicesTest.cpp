/*
 * Checks the Qt implementation of the UI services offscreen. Each modal box or file dialog it
 * opens is met by a script registered with OnModal before the call; the script inspects the widget
 * and closes it so the blocking call can return its result. Non-modal boxes are found as children
 * of a shown parent window and are taken down by the number NonModalMessage returns. The sound
 * tests run only where the machine has no audio output, and check what the services log or hand to
 * a problem handler.
 */
#include "receiver/UiServices.h"

#include "tests/support/LogCapture.h"
#include "tests/support/ModalScript.h"

#include <QAbstractButton>
#include <QAudioDevice>
#include <QFile>
#include <QFileDialog>
#include <QMediaDevices>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace tarvo::receiver {
namespace {

using testsupport::OnModal;

// Holds tags and an entity, so a box that rendered rich text would report a different text();
// comparing against this exact string proves the text is shown as plain text.
const QString kMarkup = QStringLiteral("<b>Port</b> &amp; <i>line</i>");

class QtUiServicesTest : public ::testing::Test {
protected:
    // A fresh services object per test, so box numbers or handlers set in one test cannot leak
    // into the next.
    std::unique_ptr<IUiServices> ui = CreateQtUiServices();
};

TEST_F(QtUiServicesTest, BoxesShowTheirTextAsPlainText)
{
    // Pairs each box kind with the Qt icon it must show; Error maps to QMessageBox::Critical.
    struct Case {
        const char* what;
        TBoxKind kind;
        QMessageBox::Icon icon;
    };
    const std::vector<Case> cases = {
        {"information", TBoxKind::Information, QMessageBox::Information},
        {"warning", TBoxKind::Warning, QMessageBox::Warning},
        {"error", TBoxKind::Error, QMessageBox::Critical},
    };
    for (const Case& c : cases) {
        // Guards against a box that never appeared: the script would not run, and its expectations
        // would pass without checking anything.
        bool seen = false;
        OnModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            // ASSERT here only leaves the lambda, so seen stays false and the check after the call
            // reports the wrong widget.
            ASSERT_NE(box, nullptr) << c.what;
            seen = true;
            EXPECT_EQ(box->textFormat(), Qt::PlainText) << c.what;
            EXPECT_EQ(box->text(), kMarkup) << c.what;
            EXPECT_EQ(box->windowTitle(), "Caption") << c.what;
            EXPECT_EQ(box->icon(), c.icon) << c.what;
            // Clicking Ok ends the box's event loop, so Message returns and the loop can go on to
            // the next case.
            box->button(QMessageBox::Ok)->click();
        });
        ui->Message(nullptr, c.kind, "Caption", kMarkup);
        EXPECT_TRUE(seen) << c.what;
    }
}

TEST_F(QtUiServicesTest, QuestionsReturnTheChosenButton)
{
    struct Case {
        const char* what;
        TQuestionButtons buttons;
        QMessageBox::StandardButton click; // NoButton: the box is closed with Escape
        TAnswer answer;
    };
    // The escape cases expect No when the box has no Cancel button and Cancel when it has one.
    const std::vector<Case> cases = {
        {"yes", TQuestionButtons::YesNo, QMessageBox::Yes, TAnswer::Yes},
        {"no", TQuestionButtons::YesNo, QMessageBox::No, TAnswer::No},
        {"escape on yes/no", TQuestionButtons::YesNo, QMessageBox::NoButton, TAnswer::No},
        {"cancel", TQuestionButtons::YesNoCancel, QMessageBox::Cancel, TAnswer::Cancel},
        {"escape on yes/no/cancel", TQuestionButtons::YesNoCancel, QMessageBox::NoButton, TAnswer::Cancel},
        {"ok", TQuestionButtons::OkCancel, QMessageBox::Ok, TAnswer::Ok},
    };
    for (const Case& c : cases) {
        OnModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr) << c.what;
            EXPECT_EQ(box->textFormat(), Qt::PlainText) << c.what;
            EXPECT_EQ(box->icon(), QMessageBox::Question) << c.what;
            if (c.click == QMessageBox::NoButton)
                QTest::keyClick(box, Qt::Key_Escape);
            else
                box->button(c.click)->click();
        });
        // The caption is passed but not checked; this test checks only the text format, the icon
        // and the returned answer.
        EXPECT_EQ(ui->Question(nullptr, "Clear all buffers?", kMarkup, c.buttons), c.answer) << c.what;
    }
}

TEST_F(QtUiServicesTest, ANonModalBoxReturnsAtOnceAndFreesItselfWhenClosed)
{
    // A shown parent is needed because the box is looked up among its children; no script is
    // registered, since a non-modal call returns without a modal loop.
    QWidget window;
    window.show();
    ui->NonModalMessage(&window, TBoxKind::Information, "Tarvo", kMarkup);
    // No active modal widget after the call shows that NonModalMessage neither blocked nor opened
    // a modal loop.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    const QList<QMessageBox*> boxes = window.findChildren<QMessageBox*>();
    ASSERT_EQ(boxes.size(), 1);
    // QPointer turns null once the box is deleted, which is how the test sees the box free itself
    // after Ok.
    QPointer<QMessageBox> box = boxes.first();
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowModality(), Qt::NonModal);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->text(), kMarkup);

    // A second text gets a box of its own while the first stays up.
    ui->NonModalMessage(&window, TBoxKind::Error, "Tarvo", "second");
    EXPECT_EQ(window.findChildren<QMessageBox*>().size(), 2);

    box->button(QMessageBox::Ok)->click();
    // qWaitFor keeps the event loop running so that work queued by the click can run; five seconds
    // bound the wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return box.isNull(); }, 5000));
}

// The program takes down a box whose text is no longer so; the others stay, and a box the
// operator has closed already is no matter.
TEST_F(QtUiServicesTest, TheProgramTakesDownANonModalBoxByItsNumber)
{
    QWidget window;
    window.show();
    const int first = ui->NonModalMessage(&window, TBoxKind::Information, "Tarvo", "first");
    const int second = ui->NonModalMessage(&window, TBoxKind::Information, "Tarvo", "second");
    // Distinct numbers let each box be taken down on its own.
    EXPECT_NE(first, second);
    // Lists the texts of the boxes still among the window's children.
    const auto shown = [&] {
        QStringList texts;
        for (const QMessageBox* box : window.findChildren<QMessageBox*>())
            texts << box->text();
        return texts;
    };
    ui->CloseNonModalMessage(first);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown() == QStringList{"second"}; }, 5000)) << shown().join(", ").toStdString();
    // Closing a number a second time must leave the other box alone; the click on the next line
    // expects "second" to still be up.
    ui->CloseNonModalMessage(first);
    window.findChild<QMessageBox*>()->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown().isEmpty(); }, 5000));
    // The operator has already closed this box, so its number names nothing and the call must do
    // nothing.
    ui->CloseNonModalMessage(second);
    const int third = ui->NonModalMessage(&window, TBoxKind::Information, "Tarvo", "third");
    // The third number differs from both earlier ones, so numbers are not reused after their boxes
    // are gone.
    EXPECT_NE(third, first);
    EXPECT_NE(third, second);
    EXPECT_EQ(shown(), QStringList{"third"});
}

TEST_F(QtUiServicesTest, FileDialogsReturnTheChosenFileOrNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString existing = dir.filePath("settings.ini");
    // Creates the file so that a dialog in ExistingFile mode can accept it.
    QFile(existing).open(QIODevice::WriteOnly);
    TFileDialogRequest request;
    request.Caption = "Import";
    request.Filter = "Settings (*.ini);;All (*)";
    request.DefaultSuffix = "ini";
    request.Folder = dir.path();

    OnModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
        // The filter string splits at ";;" into two name filters.
        EXPECT_EQ(dialog->nameFilters(), (QStringList{"Settings (*.ini)", "All (*)"}));
        dialog->selectFile(existing);
        static_cast<QDialog*>(dialog)->accept(); // QFileDialog hides it
    });
    EXPECT_EQ(ui->OpenFileName(nullptr, request), existing);

    // Reject stands for Cancel, and the result is an empty QString.
    OnModal([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
    EXPECT_EQ(ui->OpenFileName(nullptr, request), QString()) << "cancelled";

    OnModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_FALSE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
        dialog->selectFile(dir.filePath("export"));
        static_cast<QDialog*>(dialog)->accept(); // QFileDialog hides it
    });
    // The chosen name "export" has no suffix, so DefaultSuffix "ini" turns it into export.ini in
    // the same folder.
    EXPECT_EQ(ui->SaveFileName(nullptr, request), dir.filePath("export.ini")) << "the default extension is added";
}

TEST_F(QtUiServicesTest, WithoutAnAudioOutputSoundsBecomeTheBeepAndThatIsLoggedOnce)
{
    if (!QMediaDevices::audioOutputs().isEmpty())
        GTEST_SKIP() << "this machine has an audio output";
    // Captures the messages logged under the category "tarvo.ui" while this object lives.
    const testsupport::TLogCapture log("tarvo.ui");
    ui->PlaySound("/nonexistent/alarm.wav");
    // The same failure a second time must not be logged again; exactly one message is expected
    // below.
    ui->PlaySound("/nonexistent/alarm.wav");
    EXPECT_FALSE(ui->IsSoundPlaying());
    // Stopping when nothing plays must add no log message.
    ui->StopSound();
    ASSERT_EQ(log.Messages().size(), 1) << log.Messages().join('\n').toStdString();
    EXPECT_TRUE(log.Messages().first().contains("no audio output")) << log.Messages().first().toStdString();
}

// With a window to tell, every sound that cannot play is handed to it with its file and
// the reason (the window says each once), and the services log nothing of their own.
TEST_F(QtUiServicesTest, WithoutAnAudioOutputTheProblemHandlerHearsOfEverySound)
{
    if (!QMediaDevices::audioOutputs().isEmpty())
        GTEST_SKIP() << "this machine has an audio output";
    const testsupport::TLogCapture log("tarvo.ui");
    QStringList heard;
    // With a handler set, each failing sound reaches it, so two plays give two entries and nothing
    // is logged.
    ui->SetSoundProblemHandler([&](const QString& path, const QString& reason) { heard << path + ": " + reason; });
    ui->PlaySound("/nonexistent/alarm.wav");
    ui->PlaySound("/nonexistent/other.wav");
    EXPECT_EQ(heard, QStringList({"/nonexistent/alarm.wav: no audio output", "/nonexistent/other.wav: no audio output"}));
    EXPECT_TRUE(log.Messages().isEmpty()) << log.Messages().join('\n').toStdString();
}

} // namespace
} // namespace tarvo::receiver
