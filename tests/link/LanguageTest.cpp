/*
 * Tests TLanguage, the table of keyed texts read from a language file, and the helpers around it:
 * the file reader and writer, the stored language choice, where the file is found, the fallback to
 * built-in English texts, lookups from several threads and form translation by control names. The
 * fixture encodes TLanguageFile values with windows-1252 into a temporary folder. Each test then
 * loads them through TLanguage::Load or CreateLanguageTable and checks what GetText, LanguageName
 * and LanguageNames return. Damaged files come from the test support helpers and are checked both
 * through the reader and through the table.
 */
#include "link/Language.h"

#include "platform/Paths.h"
#include "tests/support/LanguageFiles.h"
#include "tests/support/LogCapture.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace tarvo::link {
namespace {

// Gives each test its own temporary folder and a sample file with two languages.
class LanguageTest : public ::testing::Test {
protected:
    // Encodes the file as windows-1252 and writes it under the given name. A failed open is
    // recorded by EXPECT_TRUE, but the path is still returned, so the later Load fails rather than
    // the helper.
    QString Write(const TLanguageFile& file, const QString& name = "Language.lng")
    {
        const QString path = dir.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(WriteLanguageFile(file, "windows-1252"));
        return path;
    }

    // The entries "Ok" and "ok" differ only in case, which lets a test show which one a
    // case-insensitive lookup returns. The last Estonian text holds a non-ASCII letter to check
    // that windows-1252 round-trips it.
    TLanguageFile Sample()
    {
        TLanguageFile file;
        file.Names = {"English", QString::fromUtf8("Eesti")};
        file.Entries = {{"Ok", {"OK", "Olgu"}},
                        {"Title", {"Main window", QString::fromUtf8("Peaaken")}},
                        {"ok", {"second OK", "teine"}},
                        {"Caption", {"Caption", QString::fromUtf8("Pealkiri ä")}}};
        return file;
    }

    // Removed with the fixture, so files written by one test never reach another.
    QTemporaryDir dir;
};

TEST_F(LanguageTest, LooksUpTheChosenLanguage)
{
    const QString path = Write(Sample());
    TLanguage table;
    ASSERT_TRUE(table.Load(path, QString::fromUtf8("Eesti"), "windows-1252"));
    EXPECT_EQ(table.LanguageName(), "Eesti");
    EXPECT_EQ(table.LanguageNames(), (QStringList{"English", "Eesti"}));
    EXPECT_EQ(table.GetText("OK"), "Olgu") << "case ignored, the first entry wins";
    EXPECT_EQ(table.GetText("caption"), QString::fromUtf8("Pealkiri ä"));
    // An unknown key comes back wrapped in question marks.
    EXPECT_EQ(table.GetText("Missing"), "?Missing?");
    // Asked in a different case, the result keeps the first spelling, so the missing key was
    // stored on the first lookup and found again case-insensitively.
    EXPECT_EQ(table.GetText("MISSING"), "?Missing?") << "a missing key is added once";

    // Loading again into the same table replaces the chosen language.
    ASSERT_TRUE(table.Load(path, "Klingon", "windows-1252"));
    EXPECT_EQ(table.LanguageName(), "English") << "a choice not in the file takes the first language";
    EXPECT_EQ(table.GetText("Ok"), "OK");
}

TEST_F(LanguageTest, TextsEndAtAZeroByteAndStringsStayWithinTheFormat)
{
    TLanguageFile file;
    file.Names = {"English"};
    // 255 is the longest string the format takes. The Zero text carries a zero character after
    // "ab".
    file.Entries = {{"Long", {QString(255, 'x')}}, {"Zero", {QString("ab") + QChar(0) + "cd"}}};
    TLanguage table;
    // An empty choice takes the first language, here the only one.
    ASSERT_TRUE(table.Load(Write(file), "", "windows-1252"));
    EXPECT_EQ(table.GetText("Long").size(), 255);
    EXPECT_EQ(table.GetText("Zero"), "ab");
}

TEST_F(LanguageTest, DamagedFilesAreRefusedAndTheTableKeepsItsTexts)
{
    TLanguage table;
    ASSERT_TRUE(table.Load(Write(Sample()), "English", "windows-1252"));
    const QByteArray good = WriteLanguageFile(Sample(), "windows-1252");
    // Overwrites four bytes at the offset with the value, low byte first. For example, 300 is
    // 0x12C, so the bytes become 2C 01 00 00. Offset 0 holds the language count and offset 4 the
    // length of the first string.
    const auto withInt = [&](qsizetype at, quint32 value) {
        QByteArray bytes = good;
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>(value >> (8 * i));
        return bytes;
    };
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"truncated", good.left(good.size() - 3)},
        {"huge language count", withInt(0, 0x7FFFFFFF)},
        {"negative language count", withInt(0, 0xFFFFFFFF)},
        {"string longer than 255", withInt(4, 300)},
        {"empty file", QByteArray()},
    };
    // Each damaged case is fed straight to ReadLanguageFile and also loaded from disk into a table
    // that already holds good texts. The failed load must leave "Ok" translated as before.
    for (const auto& c : cases) {
        QString error;
        EXPECT_FALSE(ReadLanguageFile(c.bytes, "windows-1252", &error)) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
        QFile out(dir.filePath("bad.lng"));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(c.bytes);
        out.close();
        EXPECT_FALSE(table.Load(dir.filePath("bad.lng"), "English", "windows-1252")) << c.what;
        EXPECT_EQ(table.GetText("Ok"), "OK") << c.what;
    }
    // A path with no file fails the same way.
    EXPECT_FALSE(table.Load(dir.filePath("absent.lng"), "English", "windows-1252"));
}

TEST_F(LanguageTest, TheChoiceIsStoredAndTheChooserAskedOnlyWithoutOne)
{
    const QString path = Write(Sample());
    const QString registry = dir.filePath("registry.ini");
    int asked = 0;
    // Stands in for the user's choice: it counts the calls and stores the first offered name.
    const auto firstLanguage = [&](const QStringList& names) {
        ++asked;
        WriteLanguageChoice(registry, names.value(0));
    };
    TLanguage table;
    // With no stored choice yet, the chooser is asked once and its answer is stored.
    ASSERT_TRUE(CreateLanguageTable(table, path, registry, firstLanguage, "windows-1252"));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(ReadLanguageChoice(registry), "English");
    WriteLanguageChoice(registry, QString::fromUtf8("Eesti"));
    // A stored choice now exists, so the count stays at 1 and the Estonian texts are loaded.
    ASSERT_TRUE(CreateLanguageTable(table, path, registry, firstLanguage, "windows-1252"));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(table.GetText("Ok"), "Olgu");
    QString error;
    // A missing file fails with a reason, and the table is left on the built-in texts rather than
    // the last loaded ones.
    EXPECT_FALSE(CreateLanguageTable(table, dir.filePath("none.lng"), registry, firstLanguage, "windows-1252", &error));
    EXPECT_TRUE(error.contains("Language file not found"));
    EXPECT_EQ(table.LanguageName(), "English") << "the built-in texts";
}

// The language file is looked for in the data folder, then among the installed resources;
// something that is no file where neither holds one is read all the same, so that the
// reason names it for what it is, at its own path.
TEST_F(LanguageTest, TheFileReadIsTheOneTheReasonNames)
{
    // What each candidate folder holds: nothing, the language file, or a folder named like it.
    enum TThere { None, File, Folder };
    struct TCase {
        const char* what;
        TThere data;
        TThere installed;
        const char* read;   // the folder of the path read
        const char* reason; // why it cannot be read; empty when it can
    };
    const TCase cases[] = {
        {"a file in both", File, File, "data", ""},
        {"a folder in the data folder, the installed file", Folder, File, "installed", ""},
        {"a folder in the data folder, none installed", Folder, None, "data", "is a directory"},
        {"none in the data folder, an installed folder", None, Folder, "installed", "is a directory"},
        {"none anywhere", None, None, "installed", "Language file not found"},
    };
    const QString registry = dir.filePath("registry.ini");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir root;
        // Data, config and installed folders all sit under this case's own temporary root.
        const platform::Paths paths(root.filePath("data"), root.filePath("config"), root.filePath("installed"));
        // Creates both folders, then places a real file, a folder named Language.lng, or nothing
        // at the expected path.
        for (const auto& [there, folder] : {std::pair{c.data, "data"}, std::pair{c.installed, "installed"}}) {
            const QString path = root.filePath(folder) + "/Language.lng";
            ASSERT_TRUE(QDir().mkpath(root.filePath(folder)));
            if (there == File) {
                testsupport::WriteBytes(path, WriteLanguageFile(Sample(), "windows-1252"));
            } else if (there == Folder) {
                ASSERT_TRUE(QDir().mkpath(path));
            }
        }
        // The data folder wins only when it holds a file. Otherwise the installed path is returned
        // even when nothing is there.
        const QString path = LanguageFilePath(paths, "Language.lng");
        EXPECT_EQ(path, root.filePath(c.read) + "/Language.lng");
        TLanguage table;
        QString problem;
        // An empty reason marks a case whose file is expected to load.
        const bool reads = *c.reason == '\0';
        EXPECT_EQ(CreateLanguageTable(table, path, registry, {}, "windows-1252", &problem), reads);
        // A failure reason must name both the path that was read and the cause.
        EXPECT_TRUE(reads ? problem.isEmpty() : problem.contains(path) && problem.contains(c.reason))
            << problem.toStdString();
    }
}

// Compiled from the same text, the built-in texts are the installed default file's bytes.
TEST_F(LanguageTest, TheBuiltInTextsAreTheInstalledDefaultFile)
{
    // Compares the built-in bytes with the file named by TARVO_TEST_LANGUAGE_FILE.
    EXPECT_EQ(BuiltInLanguageFile(), testsupport::FileBytes(TARVO_TEST_LANGUAGE_FILE));
    const TLanguageFile builtIn = ReadBuiltInLanguage(BuiltInLanguageFile());
    EXPECT_EQ(builtIn.Names, QStringList{"English"});
    // A lower bound only, so adding texts does not break the test.
    EXPECT_GT(builtIn.Entries.size(), 100u);
}

// Whatever the reader refuses, the table is created from the built-in English texts, with
// the reason logged and handed back; the chooser is not asked and the stored choice stays
// for the day the file is repaired.
class LanguageFallbackTest : public LanguageTest, public ::testing::WithParamInterface<testsupport::TDamagedLanguageFile> {};

// Each parameter lays one kind of damage at the path and names the reason text expected for it.
TEST_P(LanguageFallbackTest, AFileThatCannotBeReadGivesTheBuiltInEnglishTexts)
{
    const QString path = dir.filePath("Language.lng");
    const QString registry = dir.filePath("registry.ini");
    testsupport::LayDamagedLanguageFile(GetParam().Damage, path);
    int asked = 0;
    const auto chooser = [&](const QStringList&) { ++asked; };
    // Runs once with no stored choice and once with Eesti stored. Neither run asks the chooser,
    // and neither changes what is stored.
    for (const QString& choice : {QString(), QString::fromUtf8("Eesti")}) {
        WriteLanguageChoice(registry, choice);
        // Captures the messages logged under the "tarvo.language" category during this run only.
        testsupport::TLogCapture log("tarvo.language");
        TLanguage table;
        QString problem;
        EXPECT_FALSE(CreateLanguageTable(table, path, registry, chooser, "windows-1252", &problem));
        EXPECT_TRUE(problem.contains(path) && problem.contains(GetParam().Reason)) << problem.toStdString();
        EXPECT_TRUE(problem.contains("built-in English texts")) << problem.toStdString();
        // Exactly one message is logged, and it is the same text handed back as the problem.
        EXPECT_EQ(log.Messages(), QStringList{problem});
        EXPECT_EQ(table.LanguageName(), "English") << choice.toStdString();
        EXPECT_EQ(table.LanguageNames(), QStringList{"English"});
        // ConnectionLost is a key from the built-in texts, not from the damaged file.
        EXPECT_EQ(table.GetText("ConnectionLost"), "Connection lost");
        EXPECT_EQ(ReadLanguageChoice(registry), choice);
    }
    EXPECT_EQ(asked, 0);
}

// DamageName turns each damaged-file parameter into the test's name.
INSTANTIATE_TEST_SUITE_P(Damaged, LanguageFallbackTest, ::testing::ValuesIn(testsupport::kDamagedLanguageFiles),
                         testsupport::DamageName);

TEST_F(LanguageTest, LookUpsFromSeveralThreads)
{
    TLanguage table;
    ASSERT_TRUE(table.Load(Write(Sample()), "English", "windows-1252"));
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    // Four threads make 2000 lookups each. The k keys are missing, so every thread adds up to 50
    // new keys while the others read "Ok". A missing key still returns non-empty text, so any
    // empty result counts as wrong.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if (table.GetText("Ok") != "OK" || table.GetText(QString("k%1_%2").arg(t).arg(i % 50)).isEmpty())
                    ++wrong;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
}

TEST_F(LanguageTest, FormsAreTranslatedByTheirControlsNames)
{
    TLanguageFile file;
    file.Names = {"English"};
    // Keys come from object names with their type ending removed: OptionsFrm gives Options, OkBtn
    // gives Ok, and ExitMmi gives Exit.
    file.Entries = {{"Options", {"Options"}}, {"Ok", {"OK"}}, {"Show", {"Show pings"}}, {"Port", {"Port:"}},
                    {"Output", {"Output"}}, {"Exit", {"Exit"}}, {"NewEventBlink", {"never"}},
                    {"File", {"File"}},       {"General", {"General"}}};
    TLanguage table;
    ASSERT_TRUE(table.Load(Write(file), "", "windows-1252"));
    QDialog form;
    form.setObjectName("OptionsFrm");
    auto* ok = new QPushButton(&form);
    ok->setObjectName("OkBtn");
    auto* show = new QCheckBox(&form);
    show->setObjectName("ShowChk");
    auto* port = new QLabel(&form);
    port->setObjectName("PortLbl");
    // The NewEventBlink entry exists, yet the text stays "keep", so the "Label" ending gives no
    // key.
    auto* blink = new QLabel("keep", &form);
    blink->setObjectName("NewEventBlinkLabel");
    auto* group = new QGroupBox(&form);
    group->setObjectName("OutputGrb");
    // There is no NoText entry, and the title stays "keep".
    auto* untitled = new QGroupBox("keep", &form);
    untitled->setObjectName("NoTextGrb");
    auto* exit = new QAction(&form);
    exit->setObjectName("ExitMmi");
    auto* menu = new QMenu(&form);
    menu->setObjectName("FileMmi");
    auto* page = new QWidget(&form);
    page->setObjectName("GeneralTsh");
    QStringList handedOver;
    // The translator is called only for controls the table does not translate itself. Here that is
    // the plain QWidget page, whose title the callback sets.
    table.SetControlTranslator([&](QObject* control, const QString& key) {
        handedOver << control->objectName() + ":" + key;
        if (control == page)
            page->setWindowTitle(table.GetText(key));
    });
    table.RegisterForm(&form);
    EXPECT_EQ(menu->title(), "File");
    EXPECT_EQ(page->windowTitle(), "General");
    EXPECT_EQ(handedOver, QStringList{"GeneralTsh:General"}) << "only controls of kinds the table does not know";
    EXPECT_EQ(form.windowTitle(), "Options");
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_EQ(show->text(), "Show pings");
    EXPECT_EQ(port->text(), "Port:");
    EXPECT_EQ(blink->text(), "keep");
    EXPECT_EQ(group->title(), "Output");
    EXPECT_EQ(untitled->title(), "keep");
    EXPECT_EQ(exit->text(), "Exit");
    ok->setText("changed");
    // The second registration of the same form leaves the changed text alone.
    table.RegisterForm(&form);
    EXPECT_EQ(ok->text(), "changed") << "a registered form is translated once";
    // A name without a known type ending yields no key.
    EXPECT_EQ(TLanguage::KeyOfName("Ok"), "");
}

} // namespace
} // namespace tarvo::link
