/*
 * Tests the language chooser: the geometry it takes for a number of languages, the first start
 * where CreateLanguageTable finds no stored choice in the registry ini file and shows the modal
 * form, the same start made from a worker thread, reopening the chooser after a choice was stored,
 * and how the form fills its radio buttons. Each test writes a three-language file in windows-1252
 * into a temporary directory. The OnModal script or a polling timer drives the modal form by
 * clicking a radio button and then the select button. The stored choice is read back with
 * ReadLanguageChoice.
 */
#include "receiver/LanguageChoose.h"

#include "tests/support/ModalScript.h"

#include <QFile>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tarvo::receiver {
namespace {

using testsupport::OnModal;

TEST(ChooserGeometry, GrowsWithTheLanguages)
{
    struct Case {
        const char* what;
        qsizetype count;
        TChooserGeometry geometry;
    };
    // In every case with languages the first field is 40 plus 20 per language (60, 100 and 240 for
    // 1, 3 and 10), the second is 18 more, the third 85 more and the fourth 55 more; zero
    // languages give the design values instead, which do not follow that rule.
    const std::vector<Case> cases = {
        {"no languages: the design", 0, {100, 112, 175, 145}},
        {"one language", 1, {60, 78, 145, 115}},
        {"three languages: 100 high, the window 100 + 25 + 60", 3, {100, 118, 185, 155}},
        {"ten languages", 10, {240, 258, 325, 295}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooserGeometry(c.count), c.geometry) << c.what;
}

class LanguageChooseTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString WriteSampleFile()
    {
        TLanguageFile file;
        file.Names = {"English", "Eesti", "Deutsch"};
        // Each entry holds one text per name, in the order of Names, so "Ok" reads "Olgu" once the
        // second language, Eesti, is loaded.
        file.Entries = {{"LanguageChoose", {"Language", "Keel", "Sprache"}},
                        {"SellectLang", {"Select", "Vali", "Auswählen"}},
                        {"ChooseProgramLanguage", {"Program language", "Programmi keel", "Programmsprache"}},
                        {"Ok", {"OK", "Olgu", "Gut"}}};
        const QString path = dir.filePath("Language.lng");
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        // The same codec is handed to CreateLanguageTable in every test; "Auswählen" holds a
        // non-ASCII letter, so reading with another codec would break the comparison in the reopen
        // test.
        out.write(WriteLanguageFile(file, "windows-1252"));
        return path;
    }

    // The radio buttons of the modal chooser, in order.
    static QList<QRadioButton*> Choices(QWidget* modal)
    {
        return modal->findChild<QGroupBox*>("ChooseLangRadioGrp")->findChildren<QRadioButton*>();
    }
    // Returns the text of the first checked button, or an empty string when none is checked, so an
    // unchecked group fails the comparison instead of passing.
    static QString Checked(QWidget* modal)
    {
        for (QRadioButton* choice : Choices(modal))
            if (choice->isChecked())
                return choice->text();
        return {};
    }

    QTemporaryDir dir;
    // Initialised from dir, which is declared above it and so is constructed first.
    QString registry = dir.filePath("registry.ini");
};

TEST_F(LanguageChooseTest, AtTheFirstStartTheChoiceIsAskedAndLoaded)
{
    const QString path = WriteSampleFile();
    TLanguage table;
    bool seen = false;
    // OnModal runs this when the chooser comes up inside CreateLanguageTable below; it is set up
    // before that call because the dialog blocks until a button closes it.
    OnModal([&](QWidget* modal) {
        seen = true;
        EXPECT_EQ(modal->objectName(), "LanguageChooseFrm");
        // Nothing is loaded yet: the design texts.
        EXPECT_EQ(modal->windowTitle(), "Language Choose Form");
        EXPECT_EQ(modal->findChild<QGroupBox*>("ChooseLangRadioGrp")->title(), "Choose Program Language");
        EXPECT_EQ(modal->findChild<QPushButton*>("SellectLangBtn")->text(), "Select Language");
        EXPECT_EQ(Checked(modal), "English") << "the first language is preselected";
        // 155 is the window height ChooserGeometry gives for three languages.
        EXPECT_EQ(modal->height(), 155);
        Choices(modal).at(1)->click();
        modal->findChild<QPushButton*>("SellectLangBtn")->click();
    });
    // No choice is stored in the fresh registry file, so the chooser is asked; Eesti is written as
    // the choice and the table then loads that language.
    ASSERT_TRUE(CreateLanguageTable(table, path, registry, LanguageChooser(&table, registry), "windows-1252"));
    EXPECT_TRUE(seen);
    EXPECT_EQ(ReadLanguageChoice(registry), "Eesti");
    EXPECT_EQ(table.LanguageName(), "Eesti") << "the program starts in the chosen language";
    EXPECT_EQ(table.GetText("Ok"), "Olgu");
}

TEST_F(LanguageChooseTest, ATableCreatedOnTheEngineThreadAsksOnTheMainThread)
{
    const QString path = WriteSampleFile();
    TLanguage table;
    // The chooser comes up in the main thread's loop whenever the engine thread asks.
    QThread* shownOn = nullptr;
    // The timer runs on the main thread and fires only while QTest::qWaitFor below spins the main
    // event loop; it stops at the first modal widget it sees, so it clicks only once.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        poll.stop();
        shownOn = modal->thread(); // where it was made
        Choices(modal).at(2)->click();
        modal->findChild<QPushButton*>("SellectLangBtn")->click();
    });
    poll.start(10);
    // done is atomic because the main thread polls it while the engine thread sets it; created is
    // read only after join, which orders the write before the read.
    std::atomic<bool> done = false;
    bool created = false;
    std::thread engine([&] {
        created = CreateLanguageTable(table, path, registry, LanguageChooser(&table, registry), "windows-1252");
        done = true;
    });
    // Waits up to 20 seconds while processing events, which lets the chooser be shown and answered
    // on this thread.
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 20000));
    engine.join();
    EXPECT_TRUE(created);
    // The dialog object belongs to the main thread even though CreateLanguageTable ran on the
    // engine thread.
    EXPECT_EQ(shownOn, QThread::currentThread());
    EXPECT_EQ(table.LanguageName(), "Deutsch");
}

TEST_F(LanguageChooseTest, WithAStoredChoiceTheChooserIsTranslatedAndPreselectsIt)
{
    const QString path = WriteSampleFile();
    WriteLanguageChoice(registry, "Deutsch");
    TLanguage table;
    // With Deutsch stored no OnModal script is set, and none is needed because no dialog is shown.
    ASSERT_TRUE(CreateLanguageTable(table, path, registry, LanguageChooser(&table, registry), "windows-1252"))
        << "a stored choice asks nothing";

    struct Case {
        const char* what;
        int pick;    // -1: closed with Escape
        QString stored;
    };
    const std::vector<Case> cases = {
        {"the same language again", 2, "Deutsch"},
        {"closed without the button", -1, "Deutsch"},
        {"another language", 0, "English"},
    };
    // Each pass reopens the chooser on the same table; its texts stay German because the table is
    // still loaded in Deutsch, whatever was stored in the pass before.
    for (const Case& c : cases) {
        OnModal([&](QWidget* modal) {
            EXPECT_EQ(modal->windowTitle(), "Sprache") << c.what;
            EXPECT_EQ(modal->findChild<QGroupBox*>("ChooseLangRadioGrp")->title(), "Programmsprache") << c.what;
            EXPECT_EQ(modal->findChild<QPushButton*>("SellectLangBtn")->text(), QString::fromUtf8("Auswählen"))
                << c.what;
            EXPECT_EQ(Checked(modal), "Deutsch") << c.what << ": the loaded language is preselected";
            if (c.pick < 0) {
                // Escape closes the dialog without the select button, so the choice stored in the
                // pass before stays.
                QTest::keyClick(modal, Qt::Key_Escape);
                return;
            }
            Choices(modal).at(c.pick)->click();
            modal->findChild<QPushButton*>("SellectLangBtn")->click();
        });
        ShowLanguageChooser(nullptr, &table, table.LanguageNames(), registry);
        EXPECT_EQ(ReadLanguageChoice(registry), c.stored) << c.what;
    }
    EXPECT_EQ(table.LanguageName(), "Deutsch") << "a new choice takes effect at the next start";
}

TEST_F(LanguageChooseTest, NamesAreShownAsWrittenAndAnEmptyListStoresNothing)
{
    TLanguageChooseFrm form(registry);
    // Plain is preselected by its name, not by its position.
    form.Fill({"R&D", "Plain"}, "Plain");
    const QList<QRadioButton*> choices = form.findChildren<QRadioButton*>();
    ASSERT_EQ(choices.size(), 2);
    EXPECT_EQ(choices[0]->text(), "R&&D") << "an ampersand is no shortcut mark";
    EXPECT_EQ(form.SelectedName(), "Plain");

    // Refilling with no names removes the earlier buttons; with nothing selected, the select
    // button writes no choice.
    form.Fill({}, "Plain");
    EXPECT_TRUE(form.findChildren<QRadioButton*>().isEmpty());
    EXPECT_EQ(form.SelectedName(), QString());
    form.findChild<QPushButton*>("SellectLangBtn")->click();
    EXPECT_EQ(ReadLanguageChoice(registry), QString());
}

} // namespace
} // namespace tarvo::receiver
