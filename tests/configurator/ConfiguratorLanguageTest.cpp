/*
 * Tests TZLanguage, the configurator's language table, end to end: loading language files written
 * by link::WriteLanguageFile in windows-1252, choosing a language from the receiver's registry
 * file, keeping or falling back to built-in texts when a file is missing or damaged, translating
 * registered forms by their controls' names, and the single process-wide table. Each test writes
 * its files into a fresh temporary directory, builds a table from a TZLanguageSetup, calls
 * LoadLanguage, and only then reads texts or registers forms. The fake UI stands in for message
 * boxes by recording each message, so tests can count what a user would have been shown.
 */
#include "configurator/ConfiguratorLanguage.h"

#include "link/Language.h"

#include "tests/support/FakeConfiguratorUi.h"
#include "tests/support/LanguageFiles.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace tarvo::configurator {
namespace {

using link::TLanguageFile;

// Each test gets its own temporary directory, so language files and the stored choice never leak
// between tests.
class ConfiguratorLanguageTest : public ::testing::Test {
protected:
    // Truncate makes a shorter damaged file fully replace an earlier longer one; a failed ASSERT
    // here only leaves this helper.
    void WriteBytes(const QByteArray& bytes)
    {
        QFile out(Path());
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
    }
    void Write(const TLanguageFile& file) { WriteBytes(link::WriteLanguageFile(file, "windows-1252")); }

    // English appears twice so a choice by name can show which of two same-named languages wins,
    // and the two keys differ only in case so lookups can show that case is ignored and the first
    // entry wins.
    static TLanguageFile Sample()
    {
        TLanguageFile file;
        file.Names = {"English", "Eesti", "English"};
        file.Entries = {{"Connected", {"Connected 1", "Ühendatud", "Connected 3"}},
                        {"connected", {"second entry", "teine", "second entry"}}};
        return file;
    }

    QString Path() const { return dir.filePath(TZLanguage::kFileName); }
    QString Registry() const { return dir.filePath("registry.ini"); }
    // Giving the fake UI makes the table's boxes land in ui.Messages; a setup without it, as noUi
    // below, has nothing to show them on.
    TZLanguageSetup LanguageSetup() { return {Path(), Registry(), "windows-1252", &ui}; }

    QTemporaryDir dir;
    testsupport::TFakeConfiguratorUi ui;
};

// The same table is reloaded after every change of choice: no choice or an unknown one picks the
// first language, and a name found twice picks the later language.
TEST_F(ConfiguratorLanguageTest, TheChoiceIsTheReceiversAndPicksTheLastLanguageOfItsName)
{
    Write(Sample());
    TZLanguage table(LanguageSetup());
    const struct {
        const char* what;
        QString choice;
        QString name;
        QString text;
    } cases[] = {
        {"no choice: the first language", "", "English", "Connected 1"},
        {"a choice the file lacks: the first language", "Klingon", "English", "Connected 1"},
        {"the chosen language", QString::fromUtf8("Eesti"), "Eesti", QString::fromUtf8("Ühendatud")},
        {"two languages of the name: the later one", "English", "English", "Connected 3"},
    };
    for (const auto& c : cases) {
        // The choice is read from the registry file at LoadLanguage, so it must be written before
        // each load.
        link::WriteLanguageChoice(Registry(), c.choice); // the receiver's own store
        ASSERT_TRUE(table.LoadLanguage()) << c.what;
        EXPECT_EQ(table.LanguageName(), c.name) << c.what;
        EXPECT_EQ(table.GetText("Connected"), c.text) << c.what;
        EXPECT_EQ(table.GetText("CONNECTED"), c.text) << c.what << ": case ignored, the first entry wins";
    }
    EXPECT_EQ(table.LanguageNames(), (QStringList{"English", "Eesti", "English"}));
    // A missing key comes back between question marks and is added under its first spelling, so
    // the later MISSING lookup finds ?Missing? rather than ?MISSING?.
    EXPECT_EQ(table.GetText("Missing"), "?Missing?");
    EXPECT_EQ(table.GetText("MISSING"), "?Missing?") << "a missing key is added once";
    EXPECT_TRUE(ui.Messages.isEmpty());
}

TEST_F(ConfiguratorLanguageTest, AMissingOrDamagedFileLeavesTheTextsAsTheyWereAndIsShownUnlessSilent)
{
    const QByteArray good = link::WriteLanguageFile(Sample(), "windows-1252");
    // Overwrites four bytes at the given offset with the value least significant byte first, to
    // plant a bad count or length in an otherwise good file.
    const auto withInt = [&](qsizetype at, quint32 value) {
        QByteArray bytes = good;
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>(value >> (8 * i));
        return bytes;
    };
    // The key count follows a 4-byte language count and three names, each a 4-byte length plus its
    // bytes: 4 + 3*4 + 7 (English) + 5 (Eesti) + 7 (English) = 35.
    const qsizetype keyCount = 4 + 3 * 4 + 7 + 5 + 7; // after the count and the three names
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"truncated in a text", good.left(good.size() - 3)},
        {"truncated after the names", good.left(keyCount)},
        {"a name's length past the end", withInt(4, 250)},
        {"a length past the 255-byte limit", withInt(4, 256)},
        {"a huge language count", withInt(0, 0x7FFFFFFF)},
        {"a huge key count", withInt(keyCount, 0x40000000)},
        {"a negative key count", withInt(keyCount, 0xFFFFFFFF)},
        {"an empty file", QByteArray()},
    };
    // A good file is loaded first so that every failed load can be checked to leave the earlier
    // texts (Connected 1) in place.
    Write(Sample());
    TZLanguage table(LanguageSetup());
    ASSERT_TRUE(table.LoadLanguage());
    for (const auto& c : cases) {
        WriteBytes(c.bytes);
        // Cleared before each load so that exactly one message per damaged file is counted.
        ui.Messages.clear();
        EXPECT_FALSE(table.LoadLanguage()) << c.what;
        ASSERT_EQ(ui.Messages.size(), 1) << c.what;
        EXPECT_TRUE(ui.Messages[0].startsWith(Path() + ": the language file is damaged")) << ui.Messages[0].toStdString();
        EXPECT_EQ(table.GetText("Connected"), "Connected 1") << c.what << ": the table keeps its texts";
    }
    // A missing file gets its own message, distinct from the damaged-file one.
    QFile::remove(Path());
    ui.Messages.clear();
    EXPECT_FALSE(table.LoadLanguage());
    EXPECT_EQ(ui.Messages, QStringList{"Language file not found: " + Path()});
    // Silent, the failed load adds no box, so the count stays at the one left from the previous
    // load.
    table.SetSilent(true);
    EXPECT_FALSE(table.LoadLanguage());
    EXPECT_EQ(ui.Messages.size(), 1) << "a silent configurator only logs";
    // A table with no UI and a failed load still answers from its built-in texts.
    TZLanguage noUi({Path(), Registry()});
    EXPECT_FALSE(noUi.LoadLanguage());
    EXPECT_EQ(noUi.GetText("Connected"), "Connected") << "without a file the built-in texts";
}

// Compiled from the same text, the built-in texts are the installed default file's bytes.
TEST_F(ConfiguratorLanguageTest, TheBuiltInTextsAreTheInstalledDefaultFile)
{
    // The expected bytes come from the file whose path the build passes in
    // TARVO_TEST_CONFIGURATOR_LANGUAGE_FILE.
    EXPECT_EQ(BuiltInConfiguratorLanguageFile(),
              testsupport::FileBytes(QStringLiteral(TARVO_TEST_CONFIGURATOR_LANGUAGE_FILE)));
}

// Whatever the reader refuses, the first load gives the built-in English texts, whatever
// the choice, and says why once: in a box and in the host's log.
class ConfiguratorLanguageFallbackTest : public ConfiguratorLanguageTest,
                              public ::testing::WithParamInterface<testsupport::TDamagedLanguageFile> {};

// Eesti is chosen to show the fallback ignores the choice; setup.Log captures the host's log so
// the test can check that box and log carry the same single message.
TEST_P(ConfiguratorLanguageFallbackTest, AFileThatCannotBeReadGivesTheBuiltInEnglishTexts)
{
    testsupport::LayDamagedLanguageFile(GetParam().Damage, Path());
    link::WriteLanguageChoice(Registry(), QString::fromUtf8("Eesti"));
    QStringList logged;
    TZLanguageSetup setup = LanguageSetup();
    setup.Log = [&](const QString& line) { logged << line; };
    TZLanguage table(setup);
    EXPECT_FALSE(table.LoadLanguage());
    EXPECT_EQ(table.LanguageNames(), QStringList{"English"});
    EXPECT_EQ(table.LanguageName(), "English");
    EXPECT_EQ(table.GetText("MainForm"), "Z71 Configurator");
    ASSERT_EQ(ui.Messages.size(), 1);
    const QString& shown = ui.Messages[0];
    EXPECT_TRUE(shown.contains(Path()) && shown.contains(GetParam().Reason)) << shown.toStdString();
    EXPECT_TRUE(shown.contains("built-in English texts")) << shown.toStdString();
    EXPECT_EQ(logged, ui.Messages);
}

// DamageName gives each damaged-file instance a readable test name.
INSTANTIATE_TEST_SUITE_P(Damaged, ConfiguratorLanguageFallbackTest, ::testing::ValuesIn(testsupport::kDamagedLanguageFiles),
                         testsupport::DamageName);

// A form with a control of every kind the table translates.
struct TSampleForm {
    // Controls are named with a suffix that KeyOfName strips to find the key (StatusLbl looks up
    // Status, MainTsh looks up Main). Tree items and grid headers have no object name, so their
    // key sits in kTranslationRole; the keyless item and the second header carry none, to show
    // they stay untouched. Every control is parented to the form, the page to the tab widget and
    // the items to their views, so deleting the form frees them all.
    TSampleForm()
    {
        form.setObjectName("MainFormFrm");
        const auto named = [](QObject* object, const char* name) {
            object->setObjectName(name);
            return object;
        };
        label = new QLabel("design", &form);
        named(label, "StatusLbl");
        noLangLabel = new QLabel("design", &form);
        named(noLangLabel, "NoLangVersionLbl");
        blink = new QLabel("design", &form);
        named(blink, "NewEventBlinkLabel");
        group = new QGroupBox("design", &form);
        named(group, "OutputGrb");
        noText = new QGroupBox("design", &form);
        named(noText, "NoTextGrb");
        noLangGroup = new QGroupBox("design", &form);
        named(noLangGroup, "NoLangPortGrb");
        button = new QPushButton("design", &form);
        named(button, "ReadBtn");
        check = new QCheckBox("design", &form);
        named(check, "ActiveChk");
        radio = new QRadioButton("design", &form);
        named(radio, "GprsRbt");
        tool = new QToolButton(&form);
        named(tool, "OpenTbt");
        action = new QAction("design", &form);
        named(action, "ExitMmi");
        separator = new QAction("-", &form);
        named(separator, "N1Mmi");
        menu = new QMenu(&form);
        named(menu, "FileMmi");
        tabs = new QTabWidget(&form);
        named(tabs, "PagesPgc");
        page = new QWidget;
        named(page, "MainTsh");
        tabs->addTab(page, "design");
        tree = new QTreeWidget(&form);
        named(tree, "PagesTrv");
        auto* top = new QTreeWidgetItem(tree, QStringList{"design"});
        // The role value is used as given, whereas the header's EventCodeCol below is looked up as
        // EventCode, so a role value loses its suffix too.
        top->setData(0, TZLanguage::kTranslationRole, "MainParameters");
        child = new QTreeWidgetItem(top, QStringList{"design"});
        child->setData(0, TZLanguage::kTranslationRole, "Phones");
        keyless = new QTreeWidgetItem(tree, QStringList{"added"});
        grid = new QTableWidget(0, 2, &form);
        named(grid, "EventsGrd");
        auto* header = new QTableWidgetItem("design");
        header->setData(TZLanguage::kTranslationRole, "EventCodeCol");
        grid->setHorizontalHeaderItem(0, header);
        grid->setHorizontalHeaderItem(1, new QTableWidgetItem("unnamed"));
    }

    QDialog form;
    QLabel* label;
    QLabel* noLangLabel;
    QLabel* blink;
    QGroupBox* group;
    QGroupBox* noText;
    QGroupBox* noLangGroup;
    QPushButton* button;
    QCheckBox* check;
    QRadioButton* radio;
    QToolButton* tool;
    QAction* action;
    QAction* separator;
    QMenu* menu;
    QTabWidget* tabs;
    QWidget* page;
    QTreeWidget* tree;
    QTreeWidgetItem* child;
    QTreeWidgetItem* keyless;
    QTableWidget* grid;
};

// Each entry's text is T: plus its key, so the shown text reveals which key a control was looked
// up by. Even with entries for NoText and N1, the NoText group box and the separator keep their
// design texts, as do controls named NoLang... and NewEventBlinkLabel.
TEST_F(ConfiguratorLanguageTest, FormsAreTranslatedByTheConfiguratorsRules)
{
    TLanguageFile file;
    file.Names = {"English"};
    for (const char* key : {"MainForm", "Status", "NoLangVersion", "NewEventBlink", "Output", "NoText", "NoLangPort",
                            "Read", "Active", "Gprs", "Open", "Exit", "N1", "File", "Main", "MainParameters", "Phones",
                            "EventCode"})
        file.Entries.push_back({key, {QString("T:") + key}});
    Write(file);
    TZLanguage table(LanguageSetup());
    ASSERT_TRUE(table.LoadLanguage());
    TSampleForm s;
    table.RegisterForm(&s.form);
    const struct {
        const char* what;
        QString shown;
        QString expected;
    } cases[] = {
        {"form caption", s.form.windowTitle(), "T:MainForm"},
        {"label", s.label->text(), "T:Status"},
        {"label named NoLang...", s.noLangLabel->text(), "design"},
        {"NewEventBlinkLabel", s.blink->text(), "design"},
        {"group box", s.group->title(), "T:Output"},
        {"group box keyed NoText", s.noText->title(), "design"},
        {"group box named NoLang...", s.noLangGroup->title(), "design"},
        {"button", s.button->text(), "T:Read"},
        {"check box", s.check->text(), "T:Active"},
        {"radio button", s.radio->text(), "T:Gprs"},
        {"tool button", s.tool->text(), "T:Open"},
        {"action", s.action->text(), "T:Exit"},
        {"separator action", s.separator->text(), "-"},
        {"menu", s.menu->title(), "T:File"},
        {"tab page", s.tabs->tabText(0), "T:Main"},
        {"tree node by its key", s.tree->topLevelItem(0)->text(0), "T:MainParameters"},
        {"nested tree node", s.child->text(0), "T:Phones"},
        {"tree node without a key", s.keyless->text(0), "added"},
        {"grid column by its name", s.grid->horizontalHeaderItem(0)->text(), "T:EventCode"},
        {"grid column without a name", s.grid->horizontalHeaderItem(1)->text(), "unnamed"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.shown, c.expected) << c.what;

    // Registration is remembered by the form's object name: registering again, or registering
    // another form with the same name, translates nothing until UnregisterForm clears it.
    s.button->setText("changed");
    table.RegisterForm(&s.form);
    EXPECT_EQ(s.button->text(), "changed") << "a registered form is translated once";
    TSampleForm sameName;
    table.RegisterForm(&sameName.form);
    EXPECT_EQ(sameName.button->text(), "design") << "nor is another form of the same name";
    table.UnregisterForm(&s.form);
    table.RegisterForm(&s.form);
    EXPECT_EQ(s.button->text(), "T:Read") << "unregistered, it is translated again";
    EXPECT_EQ(TZLanguage::KeyOfName("MainFormFrm"), "MainForm");
}

// This table is never loaded, so every key shows as ?key?, whereas a failed load (see the fallback
// test) gives the built-in MainForm text.
TEST_F(ConfiguratorLanguageTest, ControlsWithoutTextsShowTheirKeysBetweenQuestionMarks)
{
    TZLanguage table({Path(), Registry()});
    TSampleForm s;
    table.RegisterForm(&s.form);
    EXPECT_EQ(s.form.windowTitle(), "?MainForm?");
    EXPECT_EQ(s.tool->text(), "?Open?");
    EXPECT_EQ(s.tree->topLevelItem(0)->text(0), "?MainParameters?");
}

// The first CreateConfiguratorLanguageTable builds and loads the process-wide table that
// ConfiguratorLanguageTable returns; a second call returns the same table without reloading, so
// the later English choice is ignored.
TEST_F(ConfiguratorLanguageTest, TheProcessHasOneTableLoadedOnce)
{
    Write(Sample());
    link::WriteLanguageChoice(Registry(), QString::fromUtf8("Eesti"));
    const TZLanguageSetup setup{.Path = Path(), .RegistryFile = Registry()};
    TZLanguage& first = CreateConfiguratorLanguageTable(setup);
    EXPECT_EQ(ConfiguratorLanguageTable(), &first);
    EXPECT_EQ(first.GetText("Connected"), QString::fromUtf8("Ühendatud"));
    link::WriteLanguageChoice(Registry(), "English");
    TZLanguage& second = CreateConfiguratorLanguageTable(setup);
    EXPECT_EQ(&second, &first);
    EXPECT_EQ(second.GetText("Connected"), QString::fromUtf8("Ühendatud")) << "the table is not loaded again";
}

} // namespace
} // namespace tarvo::configurator
