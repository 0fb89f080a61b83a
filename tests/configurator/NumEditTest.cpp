/*
 * Tests for TIntEdit, a line edit for integers in decimal or hex. They check that typed keys and
 * pasted text are checked the same way: hex letters are upper-cased, and other characters are
 * refused with a beep. They also cover the usual editing chords, undo of a paste the box adjusted,
 * text set by the program, base switching, and the fill and clamp done when focus leaves. TBox
 * puts the edit and a sibling edit in one window and counts beeps through SetBeep instead of
 * sounding them. Most tests walk a table of cases and build a fresh box for each case, so beep
 * counts and undo history start empty.
 */
#include "configurator/NumEdit.h"

#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace tarvo::configurator {
namespace {

// A box with its beeps counted, in a shown window so it can take the focus.
struct TBox {
    // Hex mode is set before the text because switching the mode converts the text already shown.
    // Setting it afterwards would turn a hex "FF" into decimal. The default limit of 4 characters
    // applies only to what the user enters.
    explicit TBox(bool hex = false, const QString& text = {}, int maxLength = 4)
    {
        window.resize(200, 80);
        edit = new TIntEdit(&window);
        // The sibling gives the focus somewhere to go, so the leaving test can see the exit from
        // edit and the entry into other.
        other = new TIntEdit(&window);
        other->move(0, 40);
        edit->SetHexMode(hex);
        edit->SetMaxLength(maxLength);
        edit->setText(text);
        // The hook captures this, so each refused key or paste adds one to this box's count and
        // makes no sound.
        edit->SetBeep([this] { ++beeps; });
    }
    // Only the focus-leaving test calls this; the key tests send events straight to the widget
    // without showing the window.
    void Focus()
    {
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        edit->setFocus(Qt::TabFocusReason);
        EXPECT_TRUE(edit->hasFocus());
    }

    QWidget window;
    TIntEdit* edit;
    TIntEdit* other;
    int beeps = 0;
};

// A fresh box shows "0", is 33 pixels wide and is in decimal mode.
TEST(TIntEdit, StartsAsTheFormsExpect)
{
    TIntEdit edit;
    EXPECT_EQ(edit.text(), "0");
    EXPECT_EQ(edit.width(), 33);
    EXPECT_FALSE(edit.HexMode());
}

TEST(TIntEdit, TypedKeysAreUpperCasedOrRefusedWithABeep)
{
    // The clipboard is set once for the whole table; only the Ctrl+V case reads it and expects
    // "7".
    QApplication::clipboard()->setText("7");
    const struct {
        const char* what;
        bool hex;
        QString before;
        std::function<void(QWidget*)> type;
        QString after;
        int beeps;
    } cases[] = {
        {"a letter in a hex box enters upper case", true, "", [](QWidget* w) { QTest::keyClick(w, 'a'); }, "A", 0},
        {"a letter in a decimal box", false, "", [](QWidget* w) { QTest::keyClick(w, 'a'); }, "", 1},
        {"a letter past F", true, "", [](QWidget* w) { QTest::keyClick(w, 'g'); }, "", 1},
        {"digits", false, "", [](QWidget* w) { QTest::keyClicks(w, "12"); }, "12", 0},
        {"minus", true, "", [](QWidget* w) { QTest::keyClick(w, '-'); }, "", 1},
        {"point", false, "1", [](QWidget* w) { QTest::keyClick(w, '.'); }, "1", 1},
        {"blank", false, "1", [](QWidget* w) { QTest::keyClick(w, ' '); }, "1", 1},
        {"Ctrl+V pastes", false, "", [](QWidget* w) { QTest::keyClick(w, Qt::Key_V, Qt::ControlModifier); }, "7",
         0},
        {"Ctrl+A selects, the next digit replaces", true, "12",
         [](QWidget* w) {
             QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
             QTest::keyClick(w, '3');
         },
         "3", 0},
        {"a chord that edits nothing", false, "12", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Q, Qt::ControlModifier); },
         "12", 1},
        {"backspace", false, "12", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Backspace); }, "1", 0},
        {"arrows and Delete edit", false, "12",
         [](QWidget* w) {
             QTest::keyClick(w, Qt::Key_Home);
             QTest::keyClick(w, Qt::Key_Delete);
             QTest::keyClick(w, Qt::Key_End);
             QTest::keyClick(w, '3');
         },
         "23", 0},
        {"a fifth digit in a 4-character box is not entered", false, "1234",
         [](QWidget* w) { QTest::keyClick(w, '5'); }, "1234", 0},
    };
    // end(false) puts the cursor after the existing text without selecting it, so typed keys
    // append. In the last case, the fifth digit is dropped silently: hitting the length limit
    // gives no beep, unlike a bad character.
    for (const auto& c : cases) {
        TBox box(c.hex, c.before);
        box.edit->end(false);
        c.type(box.edit);
        EXPECT_EQ(box.edit->text(), c.after) << c.what;
        EXPECT_EQ(box.beeps, c.beeps) << c.what;
    }

    // Enter is not swallowed: returnPressed fires once and nothing beeps.
    TBox box(false, "12");
    QSignalSpy returned(box.edit, &QLineEdit::returnPressed);
    QTest::keyClick(box.edit, Qt::Key_Return);
    EXPECT_EQ(returned.count(), 1) << "Enter passes on";
    EXPECT_EQ(box.beeps, 0);
}

// The editing chords work as in any edit; a code typed again after Ctrl+A replaces the
// old one instead of being appended to it.
TEST(TIntEdit, EditingChordsWorkAsInAnyEdit)
{
    // Builds a step that sends one key, with Ctrl unless other modifiers are given.
    const auto chord = [](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::ControlModifier) {
        return [key, modifiers](QWidget* w) { QTest::keyClick(w, key, modifiers); };
    };
    const struct {
        const char* what;
        QString before;
        QString clipboard;
        std::vector<std::function<void(QWidget*)>> steps;
        QString after;
        QString clipboardAfter;
        int beeps;
    } cases[] = {
        {"Ctrl+A, then the code typed again", "41825", "", {chord(Qt::Key_A), [](QWidget* w) {
             QTest::keyClicks(w, "418257");
         }}, "418257", "", 0},
        {"Ctrl+A, Ctrl+C copies", "4182", "", {chord(Qt::Key_A), chord(Qt::Key_C)}, "4182", "4182", 0},
        {"Ctrl+A, Ctrl+X cuts", "4182", "", {chord(Qt::Key_A), chord(Qt::Key_X)}, "", "4182", 0},
        {"Ctrl+A, Ctrl+V replaces with digits", "4182", "9999", {chord(Qt::Key_A), chord(Qt::Key_V)}, "9999", "9999", 0},
        {"Ctrl+V of a text with a letter is refused", "41", "5x", {chord(Qt::Key_V)}, "41", "5x", 1},
        {"Ctrl+V enters what fits", "41", "82579", {chord(Qt::Key_V)}, "418257", "82579", 0},
        {"Ctrl+Z takes the last digit back", "41", "", {[](QWidget* w) { QTest::keyClick(w, '8'); },
             chord(Qt::Key_Z)}, "41", "", 0},
        {"Ctrl+Z after Ctrl+X", "4182", "", {chord(Qt::Key_A), chord(Qt::Key_X), chord(Qt::Key_Z)}, "4182", "4182", 0},
        {"Ctrl+Shift+Z does again", "41", "", {[](QWidget* w) { QTest::keyClick(w, '8'); }, chord(Qt::Key_Z),
             chord(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier)}, "418", "", 0},
        {"Ctrl+Backspace deletes back to the start", "4182", "", {chord(Qt::Key_Backspace)}, "", "", 0},
    };
    // These boxes take 6 characters. In "Ctrl+V enters what fits", "41" plus "82579" would be 7,
    // so only "8257" goes in, giving "418257". A clipboard with any letter is refused whole, with
    // one beep.
    for (const auto& c : cases) {
        TBox box(false, c.before, 6);
        box.edit->end(false);
        // The clipboard is set for each case because copy and cut overwrite it, and the expected
        // clipboard is checked afterwards.
        QApplication::clipboard()->setText(c.clipboard);
        for (const auto& step : c.steps)
            step(box.edit);
        EXPECT_EQ(box.edit->text(), c.after) << c.what;
        EXPECT_EQ(QApplication::clipboard()->text(), c.clipboardAfter) << c.what;
        EXPECT_EQ(box.beeps, c.beeps) << c.what;
    }
}

TEST(TIntEdit, PastedTextIsCheckedLikeTypedText)
{
    const struct {
        const char* what;
        bool hex;
        QString before;
        QString clipboard;
        QString after;
        int beeps;
    } cases[] = {
        {"digits", false, "", "1234", "1234", 0},
        {"a letter among digits", false, "", "12a4", "", 1},
        {"a sign", false, "1", "-5", "1", 1},
        {"blanks", false, "", " 12", "", 1},
        {"hex in lower case", true, "", "ff", "FF", 0},
        {"what does not fit is not entered", false, "12", "3456", "1234", 0},
        {"a full box takes nothing", false, "1234", "5", "1234", 0},
        {"a line break", true, "", "A\nB", "", 1},
    };
    // With the default limit of 4, "12" plus "3456" becomes "1234". A full box takes nothing
    // without a beep, while a line break or blank refuses the whole paste with a beep.
    for (const auto& c : cases) {
        TBox box(c.hex, c.before);
        box.edit->end(false);
        QApplication::clipboard()->setText(c.clipboard);
        box.edit->paste(); // what the context menu's Paste does
        QCoreApplication::processEvents(); // an adjusted paste is entered as the loop turns
        EXPECT_EQ(box.edit->text(), c.after) << c.what;
        EXPECT_EQ(box.beeps, c.beeps) << c.what;
    }

    // Shift+Insert goes through the same check: "9x" is refused, then "98" is entered into the
    // still empty box.
    TBox shortcut(false, "");
    QApplication::clipboard()->setText("9x");
    QTest::keyClick(shortcut.edit, Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(shortcut.edit->text(), "") << "Shift+Insert pastes through the same check";
    QApplication::clipboard()->setText("98");
    QTest::keyClick(shortcut.edit, Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(shortcut.edit->text(), "98");
}

// A paste the box adjusted is an edit like any other: Ctrl+Z brings back what the box
// showed before it (the value read from the device), Ctrl+Shift+Z the paste again, and
// only the paste is taken back, not what was typed before it.
TEST(TIntEdit, CtrlZTakesBackAPasteTheBoxAdjusted)
{
    // Like the chord helper above, but its steps take a TIntEdit so they fit the table's step
    // type.
    const auto chord = [](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::ControlModifier) {
        return [key, modifiers](TIntEdit* w) { QTest::keyClick(w, key, modifiers); };
    };
    const auto menuPaste = [](TIntEdit* w) {
        w->paste(); // the context menu's Paste
        QCoreApplication::processEvents();
    };
    // Types a whole string of keys as one step.
    const auto type = [](const char* keys) { return [keys](TIntEdit* w) { QTest::keyClicks(w, keys); }; };
    const struct {
        const char* what;
        bool hex;
        QString before;
        QString clipboard;
        std::vector<std::function<void(TIntEdit*)>> steps;
        QStringList shown; // after each step
    } cases[] = {
        {"lower-case hex over the whole value", true, "1A2B", "ff",
         {chord(Qt::Key_A), chord(Qt::Key_V), chord(Qt::Key_Z), chord(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier)},
         {"1A2B", "FF", "1A2B", "FF"}},
        {"too many digits", false, "41", "82579999", {chord(Qt::Key_V), chord(Qt::Key_Z)}, {"418257", "41"}},
        {"too many digits over a selection", false, "4182", "9876543", {chord(Qt::Key_A), chord(Qt::Key_V), chord(Qt::Key_Z)},
         {"4182", "987654", "4182"}},
        {"Shift+Insert", true, "7", "c0", {chord(Qt::Key_Insert, Qt::ShiftModifier), chord(Qt::Key_Z)}, {"7C0", "7"}},
        {"the menu's Paste", true, "12", "ab", {menuPaste, chord(Qt::Key_Z)}, {"12AB", "12"}},
        {"typed, then pasted: Ctrl+Z takes back the paste alone", true, "1", "ef",
         {type("2"), chord(Qt::Key_V), chord(Qt::Key_Z), chord(Qt::Key_Z)}, {"12", "12EF", "12", "1"}},
    };
    // Boxes take 6 characters, so "41" plus "82579999" shows "418257", and one Ctrl+Z brings back
    // "41". In the last case, "1", "2", "ef" shows "12EF"; the first Ctrl+Z removes only the
    // paste, and the second removes the typed "2".
    for (const auto& c : cases) {
        TBox box(c.hex, c.before, 6);
        box.edit->end(false);
        QApplication::clipboard()->setText(c.clipboard);
        // Each step has exactly one expected text, checked right after it; a mismatched table
        // would index past shown.
        ASSERT_EQ(c.steps.size(), static_cast<std::size_t>(c.shown.size())) << c.what;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            c.steps[i](box.edit);
            EXPECT_EQ(box.edit->text(), c.shown[static_cast<qsizetype>(i)]) << c.what << ", step " << i;
        }
        // Cutting a paste down or upper-casing it is silent; no case here refuses anything.
        EXPECT_EQ(box.beeps, 0) << c.what;
    }
}

TEST(TIntEdit, TextsSetByTheProgramAreTakenWhole)
{
    // The default box takes 4 characters, yet the program's 6-digit text is shown as given.
    TBox box(false, "123456");
    EXPECT_EQ(box.edit->text(), "123456") << "a stored 6-digit code in a 4-character box";
    box.edit->end(false);
    QTest::keyClick(box.edit, '7');
    EXPECT_EQ(box.edit->text(), "123456") << "the user cannot make it longer";
    QTest::keyClick(box.edit, Qt::Key_Backspace);
    EXPECT_EQ(box.edit->text(), "12345") << "but can shorten it";
    // Text that is not a number is still shown, and Value reads it as 0.
    box.edit->setText("abc");
    EXPECT_EQ(box.edit->text(), "abc");
    EXPECT_EQ(box.edit->Value(), 0);
    EXPECT_EQ(box.beeps, 0);
}

TEST(TIntEdit, SwitchingTheBaseConvertsTheNumberOnce)
{
    const struct {
        const char* what;
        QString text;
        bool hex;
        std::vector<std::pair<bool, QString>> steps; // mode set, text shown
    } cases[] = {
        {"account number", "FFFF", true, {{false, "65535"}, {true, "FFFF"}}},
        {"leading zeros", "00FF", true, {{false, "255"}, {true, "FF"}}},
        // Setting the mode in force leaves the text alone: "FF" read as decimal would be 0.
        {"hex set twice", "255", false, {{true, "FF"}, {true, "FF"}}},
        {"decimal set twice", "255", false, {{false, "255"}, {false, "255"}}},
        {"text that does not convert", "abc", false, {{true, "0"}}},
        {"minus one", "FFFFFFFF", true, {{false, "-1"}, {true, "FFFFFFFF"}}},
    };
    // Each case sets the starting mode before the text, so the text is taken as written in that
    // base. The steps then switch the mode and check the text shown. "FFFFFFFF" shows as "-1" in
    // decimal, and "-1" shows as "FFFFFFFF" again in hex. Non-numeric "abc" becomes "0".
    for (const auto& c : cases) {
        TIntEdit edit;
        edit.SetHexMode(c.hex);
        edit.setText(c.text);
        for (const auto& [hex, shown] : c.steps) {
            edit.SetHexMode(hex);
            EXPECT_EQ(edit.text(), shown) << c.what;
        }
    }

    // SetValue writes the number in the current base, and Value reads the same number back.
    TIntEdit edit;
    edit.SetHexMode(true);
    const struct {
        qint64 value;
        const char* shown;
    } values[] = {{0, "0"}, {10, "A"}, {65535, "FFFF"}};
    for (const auto& v : values) {
        edit.SetValue(v.value);
        EXPECT_EQ(edit.text(), v.shown);
        EXPECT_EQ(edit.Value(), v.value);
    }
    // Lowering the maximum below 65535 rewrites the text to the maximum at once. Raising it
    // afterwards does not bring the old value back.
    edit.SetMaxValue(255);
    EXPECT_EQ(edit.text(), "FF") << "a new maximum pulls the value down at once";
    edit.SetMaxValue(4095);
    EXPECT_EQ(edit.text(), "FF");
}

TEST(TIntEdit, LeavingTheBoxFillsItAndAppliesTheMaximum)
{
    const struct {
        const char* what;
        bool hex;
        QString text;
        qint32 maxValue;
        QString after;
    } cases[] = {
        {"empty becomes 0", false, "", 1800, "0"},
        {"above the maximum", false, "9999", 1800, "1800"},
        {"at the maximum", false, "1800", 1800, "1800"},
        {"below", false, "0015", 1800, "0015"},
        {"text that does not convert stays", false, "abc", 1800, "abc"},
        {"hex above the maximum", true, "FFFF", 255, "FF"},
    };
    // Case "below" keeps "0015" as typed, so leading zeros are only dropped by a base switch, not
    // on exit.
    for (const auto& c : cases) {
        TBox box(c.hex);
        // The maximum is set while the box is empty and the text comes after. That way the
        // over-limit text is clamped by leaving the box, not by SetMaxValue.
        box.edit->SetMaxValue(c.maxValue);
        box.edit->setText(c.text); // as a stored value the form shows
        box.Focus();
        // The spies are made after Focus, so they count only the move from edit to other.
        QSignalSpy exited(box.edit, &TIntEdit::OnExit);
        QSignalSpy entered(box.other, &TIntEdit::OnEnter);
        box.other->setFocus(Qt::TabFocusReason);
        EXPECT_EQ(box.edit->text(), c.after) << c.what;
        EXPECT_EQ(exited.count(), 1) << c.what;
        EXPECT_EQ(entered.count(), 1) << c.what;
    }

    // The event is sent to a hidden box with a popup reason. The empty text is left empty and
    // OnExit is not emitted.
    TBox box(false, "");
    QSignalSpy exited(box.edit, &TIntEdit::OnExit);
    QFocusEvent popup(QEvent::FocusOut, Qt::PopupFocusReason);
    QApplication::sendEvent(box.edit, &popup);
    EXPECT_EQ(box.edit->text(), "") << "a menu opening over the box is no exit";
    EXPECT_EQ(exited.count(), 0);
}

} // namespace
} // namespace tarvo::configurator
