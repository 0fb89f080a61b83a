#include "configurator/NumEdit.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QValidator>

#include <algorithm>

namespace tarvo::configurator {

std::optional<QChar> IntEditDigit(QChar c, bool hexMode)
{
    const QChar upper = c.toUpper();
    if (upper >= QLatin1Char('0') && upper <= QLatin1Char('9'))
        return upper;
    if (hexMode && upper >= QLatin1Char('A') && upper <= QLatin1Char('F'))
        return upper;
    return std::nullopt;
}

std::optional<QChar> IntEditKey(QChar key, bool hexMode)
{
    if (key == QLatin1Char('\b') || key == QLatin1Char('\r'))
        return key;
    return IntEditDigit(key, hexMode);
}

qint64 IntEditValue(const QString& text, bool hexMode)
{
    bool ok = false;
    if (hexMode) {
        const qulonglong value = text.toULongLong(&ok, 16);
        // QString also takes a sign, blanks and "0x"; the box's texts are bare digits.
        const bool bare = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
            return IntEditDigit(c, true).has_value();
        });
        if (!ok || !bare || value > 0xFFFFFFFFull)
            return 0;
        return static_cast<qint32>(static_cast<quint32>(value));
    }
    const qlonglong value = text.toLongLong(&ok, 10);
    if (!ok || text.trimmed() != text || value < std::numeric_limits<qint32>::min() ||
        value > std::numeric_limits<qint32>::max())
        return 0;
    return value;
}

QString IntEditText(qint64 value, bool hexMode)
{
    if (!hexMode)
        return QString::number(value);
    const bool fits32 = value >= std::numeric_limits<qint32>::min() && value <= std::numeric_limits<qint32>::max();
    const quint64 bits = fits32 ? static_cast<quint32>(value) : static_cast<quint64>(value);
    return QString::number(bits, 16).toUpper();
}

// Every change the user makes goes through here, whatever made it (a key, the context
// menu's paste, a middle click, a drop), so no way of entering text escapes the rules.
class TIntEdit::TInputCheck final : public QValidator {
public:
    explicit TInputCheck(TIntEdit* edit) : QValidator(edit), m_edit(edit) {}
    State validate(QString& input, int& /*pos*/) const override
    {
        return m_edit->CheckInput(input) ? Acceptable : Invalid;
    }

private:
    TIntEdit* m_edit;
};

TIntEdit::TIntEdit(QWidget* parent) : QLineEdit(parent)
{
    connect(this, &QLineEdit::textChanged, this, [this](const QString& text) { m_shownText = text; });
    setText(QStringLiteral("0"));
    resize(33, height());
    setValidator(new TInputCheck(this));
}

bool TIntEdit::CheckInput(const QString& input)
{
    // A text set by the program starts a new undo history; every edit by the user adds to
    // it. So a change without undo history is the program's, and is taken as it is.
    if (!isUndoAvailable())
        return true;
    const QString before = m_shownText;
    qsizetype prefix = 0;
    while (prefix < before.size() && prefix < input.size() && before[prefix] == input[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < before.size() - prefix && suffix < input.size() - prefix &&
           before[before.size() - 1 - suffix] == input[input.size() - 1 - suffix])
        ++suffix;
    const QString inserted = input.mid(prefix, input.size() - prefix - suffix);
    if (inserted.isEmpty())
        return true; // only removed
    QString digits;
    for (const QChar c : inserted) {
        const auto digit = IntEditDigit(c, m_hexMode);
        if (!digit) {
            Beep();
            return false;
        }
        digits += *digit;
    }
    // As if typed one by one: what does not fit is not entered.
    const qsizetype room = m_maxLength - (input.size() - inserted.size());
    if (room <= 0)
        return false;
    digits.truncate(room);
    if (digits == inserted)
        return true;
    m_adjusted = TAdjustedInput{before, static_cast<int>(prefix), static_cast<int>(before.size() - prefix - suffix),
                                digits};
    QMetaObject::invokeMethod(this, &TIntEdit::EnterAdjustedInput, Qt::QueuedConnection);
    return false;
}

void TIntEdit::EnterAdjustedInput()
{
    if (!m_adjusted)
        return;
    const TAdjustedInput adjusted = std::move(*m_adjusted);
    m_adjusted.reset();
    // Something else changed the box since: the adjusted change no longer applies.
    if (text() != adjusted.Before)
        return;
    if (adjusted.Length > 0)
        setSelection(adjusted.Start, adjusted.Length);
    else
        setCursorPosition(adjusted.Start);
    insert(adjusted.Digits);
}

qint64 TIntEdit::Value() const
{
    return IntEditValue(text(), m_hexMode);
}

void TIntEdit::SetValue(qint64 value)
{
    setText(IntEditText(value, m_hexMode));
}

void TIntEdit::SetHexMode(bool hexMode)
{
    // Converting again would read "FF" as decimal and show "0": an account number lost.
    if (hexMode == m_hexMode)
        return;
    const qint64 value = Value();
    m_hexMode = hexMode;
    SetValue(value);
}

void TIntEdit::SetMaxValue(qint32 maxValue)
{
    m_maxValue = maxValue;
    if (Value() > m_maxValue)
        SetValue(m_maxValue);
}

void TIntEdit::keyPressEvent(QKeyEvent* event)
{
    // Escape belongs to the dialog the box sits in: it cancels it.
    if (event->key() == Qt::Key_Escape) {
        event->ignore();
        return;
    }
    const QString text = event->text();
    // Keys without a character (arrows, Home, Delete, Shift+Insert) edit as usual; what
    // they put in is checked like anything else the user enters.
    if (text.isEmpty() || event->key() == Qt::Key_Delete) {
        QLineEdit::keyPressEvent(event);
        EnterAdjustedInput(); // Shift+Insert
        return;
    }
    // A chord with Ctrl, Alt or Meta is an editing command (select all, copy, cut, paste,
    // undo, ...) as in any edit: what it puts in is checked like anything else the user
    // enters. A chord the edit does not know is refused; Enter passes on as Enter does.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        QLineEdit::keyPressEvent(event);
        EnterAdjustedInput(); // Ctrl+V: the paste is one edit, which Ctrl+Z takes back
        if (!event->isAccepted() && event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
            Beep();
            event->accept();
        }
        return;
    }
    const auto passed = IntEditKey(text.front(), m_hexMode);
    if (!passed) {
        Beep();
        event->accept();
        return;
    }
    if (*passed == text.front()) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    QKeyEvent upper(event->type(), event->key(), event->modifiers(), QString(*passed), event->isAutoRepeat(),
                    event->count());
    QLineEdit::keyPressEvent(&upper);
    event->setAccepted(upper.isAccepted());
}

void TIntEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    // A menu opening or the window losing the system's focus is no enter or exit.
    if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason)
        emit OnEnter();
}

void TIntEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason)
        DoExit();
}

void TIntEdit::DoExit()
{
    if (text().isEmpty())
        setText(QStringLiteral("0"));
    if (Value() > m_maxValue)
        SetValue(m_maxValue);
    emit OnExit();
}

void TIntEdit::Beep()
{
    if (m_beep)
        m_beep();
    else
        QApplication::beep();
}

} // namespace tarvo::configurator
