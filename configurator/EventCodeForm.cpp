/*
 * Provides a small dialog that edits one event code (type, event, group and zone) together with an
 * active flag, plus helpers that split and join such codes. SplitEventCode cuts a code at fixed
 * positions into four parts, and the dialog shows them in four masked edits. JoinEventCode pads
 * the edited parts back into one code. EditEventCode runs the dialog and writes back code and flag
 * only when it succeeds.
 */
#include "configurator/EventCodeForm.h"

#include "configurator/FormParts.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QValidator>

namespace tarvo::configurator {

namespace {

// The masks of the four parts: what the user enters is upper-cased and must consist of
// the part's characters, at most its width; an incomplete part is padded by GetCode.
class TPartMask final : public QValidator {
public:
    TPartMask(QString allowed, QObject* parent) : QValidator(parent), m_allowed(std::move(allowed)) {}
    // The cursor position is unused; an empty input is accepted because it holds no refused
    // character.
    State validate(QString& input, int&) const override
    {
        input = input.toUpper();
        for (const QChar c : input)
            if (!m_allowed.contains(c))
                return Invalid;
        return Acceptable;
    }

private:
    QString m_allowed;
};

// Allowed characters of the event, group and zone parts.
const QString kHexDigits = QStringLiteral("0123456789ABCDEF");

// The mask is parented to the edit, so it is freed with it, and setMaxLength enforces the part's
// width.
QLineEdit* PartEdit(const QString& name, const QString& designText, const QString& allowed, int width, int top,
                    QWidget* parent)
{
    auto* edit = new QLineEdit(designText, parent);
    edit->setObjectName(name);
    edit->setMaxLength(width);
    edit->setValidator(new TPartMask(allowed, edit));
    edit->setGeometry(88, top, 41, 24);
    return edit;
}

} // namespace

// Returns exactly `width` characters: a longer text keeps its first ones ("ABCD", 3 gives "ABC"),
// and a shorter one gets pad characters in front ("A", 3 gives "00A").
QString PadLeftText(QChar pad, const QString& text, int width)
{
    if (text.size() >= width)
        return text.left(width);
    return QString(width - text.size(), pad) + text;
}

// Reads parts at fixed offsets and skips the separators at positions 1, 5 and 8: "E 123 45 678"
// gives "E", "123", "45", "678"; a shorter code yields shorter or empty parts.
TEventCodeParts SplitEventCode(const QString& code)
{
    return {code.mid(0, 1), code.mid(2, 3), code.mid(6, 2), code.mid(9, 3)};
}

// The type is joined as it is, while the other parts are padded or cut to 3, 2 and 3 characters:
// {"E", "A", "1", ""} gives "E 00A 01 000".
QString JoinEventCode(const TEventCodeParts& parts)
{
    const QChar zero = QLatin1Char('0');
    return parts.Classificator + QLatin1Char(' ') + PadLeftText(zero, parts.Event, 3) + QLatin1Char(' ') +
           PadLeftText(zero, parts.Subgroup, 2) + QLatin1Char(' ') + PadLeftText(zero, parts.Zone, 3);
}

bool IsEventClassificator(const QString& text)
{
    return text == QLatin1String("E") || text == QLatin1String("R");
}

TEventCodeFrm::TEventCodeFrm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("EventCodeFrm"));
    setFixedSize(144, 178);

    m_activeChk = new QCheckBox(QStringLiteral("Active"), this);
    m_activeChk->setObjectName(QStringLiteral("ActiveChk"));
    m_activeChk->setGeometry(8, 8, 128, 21);
    NamedLabel(QStringLiteral("ClassificatorLbl"), QStringLiteral("Type"), {8, 40, 76, 21}, this);
    NamedLabel(QStringLiteral("EventLbl"), QStringLiteral("Event"), {8, 68, 76, 21}, this);
    NamedLabel(QStringLiteral("SubgroupLbl"), QStringLiteral("Group"), {8, 96, 76, 21}, this);
    NamedLabel(QStringLiteral("ZoneLbl"), QStringLiteral("Zone"), {8, 124, 76, 21}, this);
    m_classificatorEdt = PartEdit(QStringLiteral("ClassificatorEdt"), QStringLiteral("R"), QStringLiteral("ER"), 1, 38, this);
    m_eventEdt = PartEdit(QStringLiteral("EventEdt"), QStringLiteral("CE"), kHexDigits, 3, 66, this);
    m_subgroupEdt = PartEdit(QStringLiteral("SubgroupEdt"), QStringLiteral("CE"), kHexDigits, 2, 94, this);
    m_zoneEdt = PartEdit(QStringLiteral("ZoneEdt"), QStringLiteral("CE"), kHexDigits, 3, 122, this);

    m_okBtn = NamedButton(QStringLiteral("OKBtn"), QStringLiteral("OK"), {35, 150, 75, 25}, this);
    m_okBtn->setDefault(true);
    connect(m_okBtn, &QPushButton::clicked, this, &QDialog::accept);
    // Connected after the edits got their design text, so OK starts enabled and from then on
    // follows the type, including text set by SetCode; an empty type disables it.
    connect(m_classificatorEdt, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_okBtn->setEnabled(IsEventClassificator(text)); });
}

void TEventCodeFrm::SetCode(const QString& code)
{
    const TEventCodeParts parts = SplitEventCode(code);
    m_classificatorEdt->setText(parts.Classificator);
    m_eventEdt->setText(parts.Event);
    m_subgroupEdt->setText(parts.Subgroup);
    m_zoneEdt->setText(parts.Zone);
}

QString TEventCodeFrm::GetCode() const
{
    return JoinEventCode({m_classificatorEdt->text(), m_eventEdt->text(), m_subgroupEdt->text(), m_zoneEdt->text()});
}

void TEventCodeFrm::SetActive(bool active)
{
    m_activeChk->setChecked(active);
}

bool TEventCodeFrm::GetActive() const
{
    return m_activeChk->isChecked();
}

bool EditEventCode(bool& active, QString& code, TZLanguage& language, QWidget* parent)
{
    TEventCodeFrm editor(parent);
    editor.SetCode(code);
    editor.SetActive(active);
    // On false, code and active keep the values they came in with.
    if (!ExecRegistered(editor, language))
        return false;
    code = editor.GetCode();
    active = editor.GetActive();
    return true;
}

} // namespace tarvo::configurator
