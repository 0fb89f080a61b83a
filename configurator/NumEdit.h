// The configurator's numeric edit box (TIntEdit): a one-line edit for whole numbers,
// decimal or hexadecimal (digits 0-9 and A-F, no prefix). What the user types or pastes
// is upper-cased and must be digits of the current base within the box's length; anything
// else is refused with the warning beep. The editing chords of any edit (Ctrl+A, Ctrl+C,
// Ctrl+V, Ctrl+X, Ctrl+Z, ...) work as there, also after a paste the box adjusted: Ctrl+Z
// takes it back. Leaving the box fills an empty text with "0" and
// pulls a value above MaxValue down to it. Texts set by the program are taken as they are
// (a stored 6-digit code shows whole in a 4-character box). Window thread only.
#pragma once

#include <QLineEdit>
#include <QString>

#include <functional>
#include <limits>
#include <optional>

namespace tarvo::configurator {

// A digit of the base, upper-cased; none for any other character.
std::optional<QChar> IntEditDigit(QChar c, bool hexMode);
// What a character typed without Ctrl, Alt or Meta does: backspace and Enter pass as they
// are, a digit of the base passes upper-cased; none means refused with a beep (signs,
// blanks, letters past F and every other control character).
std::optional<QChar> IntEditKey(QChar key, bool hexMode);
// The value of a box's text read as a 32-bit signed number (in hex mode up to 8 digits,
// "FFFFFFFF" reading as -1), widened with its sign; 0 when the text does not convert.
qint64 IntEditValue(const QString& text, bool hexMode);
// The text of a value: upper-case hexadecimal without prefix or leading zeros (a negative
// 32-bit value as its 8 digits), or decimal.
QString IntEditText(qint64 value, bool hexMode);

class TIntEdit : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(qint64 Value READ Value WRITE SetValue)
    Q_PROPERTY(bool HexMode READ HexMode WRITE SetHexMode)
    Q_PROPERTY(qint32 MaxValue READ MaxValue WRITE SetMaxValue)

public:
    explicit TIntEdit(QWidget* parent = nullptr);

    qint64 Value() const;
    void SetValue(qint64 value);

    bool HexMode() const { return m_hexMode; }
    // Shows the number in the other base. Setting the mode in force changes nothing.
    void SetHexMode(bool hexMode);

    qint32 MaxValue() const { return m_maxValue; }
    // Also pulls the value down to the new maximum at once.
    void SetMaxValue(qint32 maxValue);

    // The most characters the user can type or paste (QLineEdit's own limit would also
    // cut texts set by the program, so it is not used).
    int MaxLength() const { return m_maxLength; }
    void SetMaxLength(int length) { m_maxLength = length; }

    // The warning beep of a refused key (the configurator's boxes; tests observe it).
    void SetBeep(std::function<void()> beep) { m_beep = std::move(beep); }

signals:
    // The owner's enter and exit handlers, after the box's own handling.
    void OnEnter();
    void OnExit();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    class TInputCheck;
    // Checks one change of the text by the user (typing, pasting, dropping).
    bool CheckInput(const QString& input);
    // A change whose text the box adjusts (digits upper-cased, what does not fit cut).
    // The edit takes a text its check changed only as a new text, forgetting its undo
    // history, so the change is refused and entered again, adjusted, as an edit of its
    // own: after the key that made it, else (a menu's Paste) once the event loop turns.
    struct TAdjustedInput {
        QString Before; // the text the refused change leaves
        int Start = 0;  // what the change replaces
        int Length = 0;
        QString Digits; // what it enters instead
    };
    void EnterAdjustedInput();
    void DoExit();
    void Beep();

    bool m_hexMode = false;
    // A maximum of 0 until a form sets one would turn every value into 0 on exit; a box
    // nobody limits takes any 32-bit value instead.
    qint32 m_maxValue = std::numeric_limits<qint32>::max();
    int m_maxLength = 32767;
    QString m_shownText; // the text before the change being checked
    std::optional<TAdjustedInput> m_adjusted;
    std::function<void()> m_beep;
};

} // namespace tarvo::configurator
