/*
 * Drives the configurator's small dialogs (the access code prompt, the event code editor and the
 * about box) and the wait overlay through their real entry points. Each modal dialog is answered
 * from inside its own event loop by an OnModal callback, which inspects the controls, types or
 * clicks, and then closes the dialog so the blocking call can return. Captions come from the
 * shipped language table loaded by ShippedLanguage, and ExpectShippedCaptions flags any text that
 * table could not translate. One test scans the configurator and plugin sources for fixed text
 * keys and looks each one up in that table. The overlay tests use TCoveredWindow, which records
 * every lock call and supplies the link state the overlay polls.
 */
#include "configurator/AccessCodeForm.h"
#include "configurator/ConfiguratorUi.h"
#include "configurator/EventCodeForm.h"
#include "configurator/NumEdit.h"
#include "configurator/ConfiguratorAbout.h"
#include "configurator/DataCommunication.h"
#include "configurator/WaitOverlay.h"

#include "tests/support/AccessibleText.h"
#include "tests/support/FakeConfiguratorUi.h"
#include "tests/support/ModalScript.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <QDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tarvo::configurator {
namespace {

using testsupport::OnModal;
using testsupport::ReadAccessible;

// The language the configurator ships, as the tests' build writes it.
std::unique_ptr<TZLanguage> ShippedLanguage()
{
    // TARVO_TEST_CONFIGURATOR_LANGUAGE_FILE is a path the build defines. The table holds no texts
    // until LoadLanguage is called on it.
    auto table = std::make_unique<TZLanguage>(TZLanguageSetup{.Path = TARVO_TEST_CONFIGURATOR_LANGUAGE_FILE});
    // gtest's ASSERT macros need a function returning void, so a failed load is only recorded
    // here. The table is still returned, and each later caption check then also shows which keys
    // stayed untranslated.
    EXPECT_TRUE(table->LoadLanguage());
    return table;
}

// Every caption a form shows: none may be empty or a key the table lacks ("?key?").
void ExpectShippedCaptions(const QWidget* form)
{
    // Matches a word between two question marks anywhere in a text, the marker the table gives a
    // key it lacks: "?Read?" matches, while a lone "?" or "Read?" does not.
    const QRegularExpression missing(QStringLiteral("\\?\\w+\\?"));
    // The window title is checked together with every label and button, because findChildren
    // searches the whole subtree of the form and not only its direct children.
    QStringList texts{form->windowTitle()};
    for (const QLabel* label : form->findChildren<QLabel*>()) {
        // Every label must use plain text format, so a translation holding markup is shown
        // literally rather than rendered. The object name is printed so that the failing label can
        // be found.
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << qPrintable(label->objectName());
        if (label->objectName() != QLatin1String("Label3")) // the web address, empty in the tests' build
            texts << label->text();
    }
    // QAbstractButton covers push buttons and check boxes alike, so the caption of a check box
    // such as RememberChk is checked here too.
    for (const QAbstractButton* button : form->findChildren<QAbstractButton*>())
        texts << button->text();
    // An empty text fails just as a "?key?" text does. The failure message names the form and the
    // offending text.
    for (const QString& text : texts)
        EXPECT_FALSE(text.isEmpty() || text.contains(missing)) << qPrintable(form->objectName() + ": " + text);
}

QString LabelText(QWidget* form, const char* name)
{
    const auto* label = form->findChild<QLabel*>(name);
    // A missing label yields "<no NAME>" rather than an empty string. A lookup by a wrong name
    // then fails with a readable message, and it can never match an expected empty caption by
    // accident.
    return label ? label->text() : QString("<no %1>").arg(name);
}

// Each dialog of the configurator, once built and translated, is found by assistive
// technology through its controls' component names; an edit without a caption is read
// by the translation of its key.
TEST(ConfiguratorForms, NameTheirControlsForAssistiveTechnology)
{
    const auto language = ShippedLanguage();
    testsupport::TFakeConfiguratorUi ui;
    // Each case pairs a function that opens one dialog modally with the one control of that dialog
    // whose accessible description and name are checked. `name` is the text assistive technology
    // reads for that control.
    const struct {
        const char* what;
        std::function<void()> open; // runs the dialog modally
        const char* control;
        QString name;
    } cases[] = {
        {"access code prompt",
         [&] {
             QString code;
             bool remember = false;
             // The callback below always closes the prompt unanswered, so the return value and
             // both outputs are ignored here.
             AskAccessCode(code, remember, *language, ui);
         },
         "AccessCodeEdt", "Access Code"},
        {"event code editor",
         [&] {
             bool active = true;
             QString code = "E 130 01 001";
             EditEventCode(active, code, *language);
         },
         "EventEdt", "Event"},
        {"about box", [&] { ShowConfiguratorAbout(nullptr, *language, TZAboutInfo::PlugIn()); }, "MainFormLbl",
         "Z71 Configurator"},
    };
    for (const auto& c : cases) {
        bool seen = false;
        // The callback receives the modal dialog that c.open() raises and must close it; otherwise
        // the modal call would never return and the loop would stall.
        OnModal([&](QWidget* modal) {
            QWidget* control = modal->findChild<QWidget*>(c.control);
            // The dialog's accessible description is its own object name, and each control's
            // description is the control's object name, the component name automation looks for.
            EXPECT_EQ(ReadAccessible(modal, QAccessible::Description), modal->objectName()) << c.what;
            EXPECT_EQ(ReadAccessible(control, QAccessible::Description), QString::fromLatin1(c.control)) << c.what;
            EXPECT_EQ(ReadAccessible(control, QAccessible::Name), c.name) << c.what;
            // `seen` proves the callback ran at all. Without it, a dialog that never opened would
            // skip every check inside the callback and still pass.
            seen = true;
            modal->close();
        });
        c.open();
        EXPECT_TRUE(seen) << c.what;
    }

    // The wait overlay is not modal: it is placed inside this visible window, and afterwards it is
    // found among the window's children by its object name.
    QWidget window;
    window.resize(640, 480);
    window.show();
    // No lock callback is given, and the state callback keeps returning 3, which TCoveredWindow
    // marks as busy. The overlay therefore stays up through the checks below instead of closing
    // itself.
    ShowWaitOverlay({&window, {}, [] { return 3; }, 5}, *language);
    auto* overlay = window.findChild<QWidget*>("ZWaitFrm");
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(ReadAccessible(overlay, QAccessible::Description), "ZWaitFrm");
    EXPECT_EQ(ReadAccessible(overlay->findChild<QWidget*>("PleaseWaitLbl"), QAccessible::Description),
              "PleaseWaitLbl");
    // The overlay is closed through its window; only the window is passed, and the overlay is
    // found from it.
    CloseWaitOverlay(&window);
}

TEST(TZAboutFrm, ShowsTheBuildsVersionAndTheMakersPartsOnlyUnderTheMakersName)
{
    // Each case writes its own language file, so the name shown in MainFormLbl comes from the
    // case. `makers` says which images and whether the web address label must be visible.
    const struct {
        const char* what;
        QString name;
        TZAboutInfo info;
        bool makers;
    } cases[] = {
        {"built-in, maker's name", "Zeta", {"1.6.2", "2013.10.31", "www.example.org"}, true},
        {"plug-in, another name", "Tarvo Configurator", {"1.9.1", "2015.08.17", "www.example.org"}, false},
    };
    for (const auto& c : cases) {
        // A minimal table with one language and only the four keys the about box asks for.
        link::TLanguageFile file;
        file.Names = {"English"};
        file.Entries = {{"MainForm", {c.name}}, {"About", {"About it"}}, {"ProgramVersion", {"Version"}},
                        {"UpdateDate", {"Updated"}}};
        // A fresh temporary directory for each pass of the loop. It and the file in it are removed
        // when the pass ends, after the dialog has closed.
        QTemporaryDir dir;
        QFile out(dir.filePath("Z.lng"));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // The file is written in the windows-1252 encoding, the same encoding the window tests
        // hand to the language file reader.
        out.write(link::WriteLanguageFile(file, "windows-1252"));
        out.close();
        TZLanguage loaded({.Path = dir.filePath("Z.lng")});
        // ASSERT stops the case before any dialog opens if the written file cannot be loaded.
        ASSERT_TRUE(loaded.LoadLanguage());
        bool seen = false;
        OnModal([&](QWidget* modal) {
            seen = true;
            EXPECT_EQ(modal->objectName(), "ZAboutFrm") << c.what;
            // The about box has a fixed size, checked here in pixels.
            EXPECT_EQ(modal->size(), QSize(353, 249)) << c.what;
            EXPECT_EQ(modal->windowTitle(), "About it") << c.what;
            EXPECT_EQ(LabelText(modal, "MainFormLbl"), c.name) << c.what;
            // Each label joins the translated caption, ": " and the value from TZAboutInfo. With
            // the caption "Version" and the version 1.9.1, the label reads "Version: 1.9.1".
            EXPECT_EQ(LabelText(modal, "ProgramVersionLab"), "Version: " + c.info.Version) << c.what;
            EXPECT_EQ(LabelText(modal, "UpdatedLab"), "Updated: " + c.info.UpdateDate) << c.what;
            EXPECT_EQ(LabelText(modal, "Label3"), c.info.WebAddress) << c.what;
            // isVisible rather than isHidden: the dialog is up, so a child counts as shown only if
            // it and every parent above it are shown.
            const auto shown = [&](const char* name) { return modal->findChild<QWidget*>(name)->isVisible(); };
            // Image1 appears in exactly the cases where Image2, Image4 and the web address do not,
            // and Image3 appears in neither case.
            EXPECT_EQ(shown("Image1"), !c.makers) << c.what;
            EXPECT_EQ(shown("Image2"), c.makers) << c.what;
            EXPECT_EQ(shown("Image4"), c.makers) << c.what;
            EXPECT_EQ(shown("Label3"), c.makers) << c.what;
            EXPECT_FALSE(shown("Image3")) << c.what;
            modal->close();
        });
        ShowConfiguratorAbout(nullptr, loaded, c.info);
        EXPECT_TRUE(seen) << c.what;
    }
    // The two preset infos are checked directly, because the cases above pass values of their own
    // and never use the presets.
    EXPECT_EQ(TZAboutInfo::BuiltIn().Version, "1.6.2");
    EXPECT_EQ(TZAboutInfo::BuiltIn().UpdateDate, "2013.10.31");
    EXPECT_EQ(TZAboutInfo::PlugIn().Version, "1.9.1");
    EXPECT_EQ(TZAboutInfo::PlugIn().UpdateDate, "2015.08.17");
}

// Every text the configurator asks its language table for by a fixed key, and every link
// state's text, is in the language file it ships: none shows as "?key?".
TEST(ShippedConfiguratorLanguage, HoldsEveryKeyTheConfiguratorNames)
{
    const auto language = ShippedLanguage();
    QStringList keys;
    // Every integer from lsIdle up to lsNoConnectionToObject is asked for the key of its error
    // text.
    for (int state = lsIdle; state <= lsNoConnectionToObject; ++state) {
        // StateErrorText returns a C string. A state without a text gives an empty one, whose
        // first character is NUL, and it adds no key.
        if (*StateErrorText(state))
            keys << QString::fromLatin1(StateErrorText(state));
    }
    // Captures the key in calls written as Tr, GetText or Message with a QStringLiteral argument
    // made only of letters, digits and underscores. A key built at run time or passed in any other
    // form is not collected.
    static const QRegularExpression named(
        QStringLiteral("(?:Tr|GetText|Message)\\(QStringLiteral\\(\"([A-Za-z0-9_]+)\"\\)\\)"));
    for (const char* folder : {"configurator", "plugin"}) {
        // TARVO_SOURCE_DIR is the source root the build defines. Only the .cpp files directly
        // inside each folder are read; subfolders and headers are not.
        const QDir dir(QStringLiteral(TARVO_SOURCE_DIR "/") + QLatin1String(folder));
        for (const QString& name : dir.entryList({QStringLiteral("*.cpp")}, QDir::Files)) {
            QFile source(dir.filePath(name));
            ASSERT_TRUE(source.open(QIODevice::ReadOnly)) << name.toStdString();
            for (auto match = named.globalMatch(QString::fromUtf8(source.readAll())); match.hasNext();)
                keys << match.next().captured(1);
        }
    }
    // If a folder were not found, entryList would return nothing and no key would be checked, so
    // the test would pass trivially. More than 30 keys shows that the sources were actually
    // scanned.
    ASSERT_GT(keys.size(), 30) << "the sources were read";
    // The same key appears in many files; each key is checked, and reported, once.
    keys.removeDuplicates();
    // GetText returns the key between question marks when the table lacks it, so a text that
    // differs from that form proves the key is present.
    for (const QString& key : keys)
        EXPECT_NE(language->GetText(key), QLatin1Char('?') + key + QLatin1Char('?')) << key.toStdString();
}

// Every box of the configurator bears the configurator window's title, also when one of
// its dialogs asks for it.
TEST(ConfiguratorBoxTitle, IsTheConfiguratorWindowsTitle)
{
    // host is an outer window whose title must not be used: the lookup stops at the dialog named
    // MainFormFrm.
    QWidget host;
    host.setWindowTitle(QStringLiteral("Tarvo"));
    QDialog form(&host);
    form.setObjectName(QStringLiteral("MainFormFrm"));
    form.setWindowTitle(QStringLiteral("Z71 Configurator"));
    QDialog prompt(&form);
    prompt.setWindowTitle(QStringLiteral("Access Code"));
    QWidget other;
    other.setWindowTitle(QStringLiteral("Elsewhere"));
    // The prompt's own title, "Access Code", gives way to the title of its MainFormFrm ancestor,
    // and the outer host's "Tarvo" is never reached.
    EXPECT_EQ(ConfiguratorBoxTitle(&prompt), "Z71 Configurator");
    EXPECT_EQ(ConfiguratorBoxTitle(&form), "Z71 Configurator");
    // A widget with no MainFormFrm above it keeps its own title.
    EXPECT_EQ(ConfiguratorBoxTitle(&other), "Elsewhere");
    // With no widget at all, the application's display name is used.
    EXPECT_EQ(ConfiguratorBoxTitle(nullptr), QApplication::applicationDisplayName());
}

TEST(AskAccessCode, OffersTheStoredCodeAndReturnsTheTypedOne)
{
    const auto language = ShippedLanguage();
    testsupport::TFakeConfiguratorUi ui;
    // Each offer opens the prompt with a stored code and remember flag. The callback checks what
    // the edit shows, then closes the prompt unanswered.
    const struct {
        const char* what;
        QString stored;
        bool remember;
        QString shown;
    } offers[] = {
        {"4-digit code", "123400", true, "1234"},
        {"6-digit code", "123456", true, "123456"},
        {"no code", "", true, "0"},
        {"not remembered: typed anew", "123400", false, ""},
    };
    // Worked cases: "123400" shows as "1234", with its trailing "00" dropped, while "123456" shows
    // whole. An empty stored code shows "0", and with remember off the edit starts empty whatever
    // code is stored.
    for (const auto& c : offers) {
        QString code = c.stored;
        bool remember = c.remember;
        OnModal([&](QWidget* modal) {
            EXPECT_EQ(modal->objectName(), "AccessCodeFrm");
            auto* edit = modal->findChild<TIntEdit*>("AccessCodeEdt");
            ASSERT_NE(edit, nullptr);
            EXPECT_EQ(edit->text(), c.shown) << c.what;
            EXPECT_EQ(modal->findChild<QCheckBox*>("RememberChk")->isChecked(), c.remember) << c.what;
            // The code is masked as a password, and the edit caps the value at 999999, six digits.
            EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
            EXPECT_EQ(edit->MaxValue(), 999999);
            ExpectShippedCaptions(modal);
            // The translated caption of the check box is shown whole, in the prompt and
            // clear of its buttons.
            const auto* remember = modal->findChild<QCheckBox*>("RememberChk");
            // The check box is at least as wide as its size hint, so its translated caption is not
            // cut off.
            EXPECT_GE(remember->width(), remember->sizeHint().width()) << qPrintable(remember->text());
            EXPECT_TRUE(modal->rect().contains(remember->geometry()));
            // Neither button's rectangle may overlap the check box.
            for (const char* button : {"OKBtn", "CancelBtn"})
                EXPECT_FALSE(remember->geometry().intersects(modal->findChild<QPushButton*>(button)->geometry()))
                    << button;
            modal->close();
        });
        // The prompt was closed with close() rather than Cancel. AskAccessCode still returns
        // false, and both outputs keep the values they came in with.
        EXPECT_FALSE(AskAccessCode(code, remember, *language, ui)) << c.what;
        EXPECT_EQ(code, c.stored) << c.what << ": closed otherwise, nothing changes";
        EXPECT_EQ(remember, c.remember) << c.what;
    }

    // An old code with remember off, so that OK is seen to replace both.
    QString code = "999900";
    bool remember = false;
    OnModal([&](QWidget* modal) {
        auto* edit = modal->findChild<TIntEdit*>("AccessCodeEdt");
        // Four digits are typed. On OK they come back padded to six with "00", so "1234" becomes
        // "123400".
        QTest::keyClicks(edit, "1234");
        modal->findChild<QCheckBox*>("RememberChk")->setChecked(true);
        modal->findChild<QPushButton*>("OKBtn")->click();
    });
    ASSERT_TRUE(AskAccessCode(code, remember, *language, ui));
    EXPECT_EQ(code, "123400");
    EXPECT_TRUE(remember);

    // A 6-digit code (a factory code, say) is typed whole; typing stops there.
    OnModal([&](QWidget* modal) {
        auto* edit = modal->findChild<TIntEdit*>("AccessCodeEdt");
        // The edit is cleared first: remember is now on, so the edit opens holding "1234", taken
        // from the code the previous prompt stored.
        edit->clear();
        // Seven digits are typed; the seventh is refused because the edit is already full.
        QTest::keyClicks(edit, "4182579");
        EXPECT_EQ(edit->text(), "418257") << "typing stops at 6 characters";
        modal->findChild<QPushButton*>("OKBtn")->click();
    });
    ASSERT_TRUE(AskAccessCode(code, remember, *language, ui));
    EXPECT_EQ(code, "418257");

    // Escape in the edit and Cancel close the prompt without a code.
    const std::function<void(QWidget*)> closers[] = {
        [](QWidget* modal) { QTest::keyClick(modal->findChild<TIntEdit*>("AccessCodeEdt"), Qt::Key_Escape); },
        [](QWidget* modal) { modal->findChild<QPushButton*>("CancelBtn")->click(); },
    };
    // Each closer runs on a fresh prompt that already holds one typed digit.
    for (const auto& close : closers) {
        bool closed = false;
        OnModal([&](QWidget* modal) {
            QTest::keyClicks(modal->findChild<TIntEdit*>("AccessCodeEdt"), "1");
            close(modal);
            // Read straight after the key or the click. If the prompt is still visible it is
            // closed here, so AskAccessCode returns and the check below fails instead of hanging.
            closed = !modal->isVisible();
            if (!closed)
                modal->close();
        });
        EXPECT_FALSE(AskAccessCode(code, remember, *language, ui));
        EXPECT_TRUE(closed);
        // The code stays the last one accepted, "418257", and the typed digit is dropped.
        EXPECT_EQ(code, "418257");
    }

    code = "123456";
    remember = true;
    bool stayedOpen = false;
    OnModal([&](QWidget* modal) {
        auto* edit = modal->findChild<TIntEdit*>("AccessCodeEdt");
        edit->clear();
        // Two digits are neither four nor six. OK then shows the WrongAccessCodeLength text
        // through the fake UI, and the prompt stays up.
        QTest::keyClicks(edit, "12");
        modal->findChild<QPushButton*>("OKBtn")->click();
        stayedOpen = modal->isVisible();
        modal->close();
    });
    EXPECT_FALSE(AskAccessCode(code, remember, *language, ui));
    EXPECT_TRUE(stayedOpen) << "a wrong length keeps the prompt open";
    // Exactly one message: none of the earlier prompts in this test showed one.
    EXPECT_EQ(ui.Messages, QStringList{language->GetText("WrongAccessCodeLength")});
    EXPECT_EQ(code, "123456");

    // With remember on and "123456" stored, the edit already shows all six digits, so OK alone
    // accepts the code.
    OnModal([&](QWidget* modal) { modal->findChild<QPushButton*>("OKBtn")->click(); });
    ASSERT_TRUE(AskAccessCode(code, remember, *language, ui));
    EXPECT_EQ(code, "123456") << "a stored 6-digit code is taken back whole";
}

// A configurator window as the overlay sees it: its lock and the device link's state.
struct TCoveredWindow {
    // Shown at 640x480 so the overlay has a visible window to sit inside.
    TCoveredWindow()
    {
        window.resize(640, 480);
        window.show();
    }
    // The callbacks capture this, so the TCoveredWindow must outlive every overlay shown with it.
    // The state callback reads linkState each time it is called, so a later change to linkState
    // reaches an overlay that is already running.
    TWaitOverlayHost Host()
    {
        return {&window, [this](bool lock) { locks.push_back(lock); }, [this] { return linkState; }, 5};
    }

    QWidget window;
    // Every lock call, in order: true when the overlay locks the window and false when it frees
    // it.
    std::vector<bool> locks;
    int linkState = 3; // busy
};

TEST(TZWaitFrm, CoversTheWindowUntilTheOperationEnds)
{
    const auto language = ShippedLanguage();
    TCoveredWindow covered;
    TZWaitFrm* overlay = ShowWaitOverlay(covered.Host(), *language);
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->objectName(), "ZWaitFrm");
    EXPECT_EQ(overlay->parentWidget(), &covered.window) << "shown inside the window";
    // A fixed 240x69 overlay inside the 640x480 window.
    EXPECT_EQ(overlay->size(), QSize(240, 69));
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(LabelText(overlay, "PleaseWaitLbl"), language->GetText("PleaseWait"));
    ExpectShippedCaptions(overlay);
    // A second showing returns the same overlay, yet it calls the lock callback again, which is
    // why `locks` holds two true entries.
    EXPECT_EQ(ShowWaitOverlay(covered.Host(), *language), overlay) << "a second showing reuses it";
    EXPECT_EQ(covered.locks, (std::vector<bool>{true, true}));

    // A late answer keeps the link busy; the operation's end still frees the window.
    QPointer<TZWaitFrm> watched(overlay);
    // linkState still reads 3 (busy) here, so the window is freed without waiting for the link to
    // go idle.
    CloseWaitOverlay(&covered.window);
    EXPECT_EQ(covered.locks.back(), false);
    // The window stops reporting an overlay at once. The widget itself may be destroyed later from
    // the event loop, which the wait on `watched` allows for.
    EXPECT_EQ(WaitOverlayOf(&covered.window), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return watched.isNull(); }, 5000));

    {
        // TWaitOverlayScope shows the overlay and locks the window on construction, and closes and
        // unlocks when it leaves scope, so any exit from the block frees the window.
        const TWaitOverlayScope operation(covered.Host(), *language);
        EXPECT_NE(WaitOverlayOf(&covered.window), nullptr);
        EXPECT_EQ(covered.locks.back(), true);
    }
    EXPECT_EQ(WaitOverlayOf(&covered.window), nullptr) << "the scope's end closes it";
    EXPECT_EQ(covered.locks.back(), false);
}

TEST(TZWaitFrm, ThePollOfTheLinkStateIsTheBackstop)
{
    const auto language = ShippedLanguage();
    TCoveredWindow covered;
    // A QPointer becomes null when the overlay is destroyed, which is how the test sees the
    // overlay close itself.
    QPointer<TZWaitFrm> overlay = ShowWaitOverlay(covered.Host(), *language);
    // 30 ms of event loop while the state is busy: the overlay must still be there afterwards.
    QTest::qWait(30);
    EXPECT_FALSE(overlay.isNull()) << "busy: the overlay stays";
    // The state changes only through the callback. The overlay sees it on a later poll, removes
    // itself and unlocks the window.
    covered.linkState = lsIdle;
    EXPECT_TRUE(QTest::qWaitFor([&] { return overlay.isNull(); }, 5000));
    // One lock and one unlock: the poll closed the overlay once.
    EXPECT_EQ(covered.locks, (std::vector<bool>{true, false}));

    // Freed with its window, the overlay touches the window no more.
    bool freeing = false;
    int locksWhileFreeing = 0;
    auto* window = new QWidget;
    // Only calls made after `freeing` is set are counted, so the lock that showing the overlay
    // makes is left out. The host here has no fourth field.
    ShowWaitOverlay({window, [&](bool) { locksWhileFreeing += freeing ? 1 : 0; }, [] { return 3; }}, *language);
    freeing = true;
    // Deleting the window deletes its child overlay with it, and that teardown must not call the
    // lock callback.
    delete window;
    EXPECT_EQ(locksWhileFreeing, 0);
}

TEST(EditEventCode, EditsTheFourPartsAndPadsThem)
{
    const auto language = ShippedLanguage();
    bool active = false;
    // The four parts are separated by single blanks: classifier, event, subgroup and zone.
    QString code = "E 130 01 015";
    const auto edit = [](QWidget* modal, const char* name) { return modal->findChild<QLineEdit*>(name); };
    OnModal([&](QWidget* modal) {
        EXPECT_EQ(modal->objectName(), "EventCodeFrm");
        EXPECT_EQ(modal->size(), QSize(144, 178));
        EXPECT_EQ(edit(modal, "ClassificatorEdt")->text(), "E");
        EXPECT_EQ(edit(modal, "EventEdt")->text(), "130");
        EXPECT_EQ(edit(modal, "SubgroupEdt")->text(), "01");
        EXPECT_EQ(edit(modal, "ZoneEdt")->text(), "015");
        EXPECT_FALSE(modal->findChild<QCheckBox*>("ActiveChk")->isChecked());
        ExpectShippedCaptions(modal);
        QLineEdit* zone = edit(modal, "ZoneEdt");
        zone->clear();
        // "15" typed into the zone is padded to three digits on OK, giving "015".
        QTest::keyClicks(zone, "15");
        QLineEdit* event = edit(modal, "EventEdt");
        event->clear();
        // The lower-case "a" is upper-cased, while "-" and "x" are refused because they are not
        // hexadecimal digits.
        QTest::keyClicks(event, "a-x");
        EXPECT_EQ(event->text(), "A") << "upper case, hexadecimal digits only";
        modal->findChild<QCheckBox*>("ActiveChk")->setChecked(true);
        modal->findChild<QPushButton*>("OKBtn")->click();
    });
    ASSERT_TRUE(EditEventCode(active, code, *language));
    // The event part "A" is padded to "00A" on OK, and the other parts keep their width.
    EXPECT_EQ(code, "E 00A 01 015");
    EXPECT_TRUE(active);

    // Without a classifier the code could not be read back: OK is not taken.
    bool okEnabled = true;
    OnModal([&](QWidget* modal) {
        QLineEdit* classificator = edit(modal, "ClassificatorEdt");
        classificator->clear();
        auto* ok = modal->findChild<QPushButton*>("OKBtn");
        // Clearing the classifier disables OK at once, before any key is pressed.
        okEnabled = ok->isEnabled();
        QTest::keyClick(classificator, Qt::Key_Return);
        EXPECT_TRUE(modal->isVisible()) << "Enter does not close it either";
        // The classifier refuses 'x' but takes 'r', upper-cased to "R", and OK is enabled again as
        // soon as the field holds a character.
        QTest::keyClick(classificator, 'x');
        EXPECT_EQ(classificator->text(), "");
        QTest::keyClick(classificator, 'r');
        EXPECT_EQ(classificator->text(), "R");
        EXPECT_TRUE(ok->isEnabled());
        modal->close();
    });
    // Closed without OK: the call returns false, and both outputs keep the values the first run
    // gave them.
    EXPECT_FALSE(EditEventCode(active, code, *language));
    EXPECT_FALSE(okEnabled);
    EXPECT_EQ(code, "E 00A 01 015") << "closed otherwise, nothing changes";
    EXPECT_TRUE(active);
}

} // namespace
} // namespace tarvo::configurator
