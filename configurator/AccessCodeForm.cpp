/*
 * Builds the access code prompt and converts between the stored 6-character code and what its edit
 * shows. SetCode passes the stored code through AccessCodeShown into the edit, GetCode passes the
 * edit's text back through AccessCodeOf, and OKBtnClick accepts only when AccessCodeLengthAccepted
 * holds; otherwise it shows the translated length message and leaves the dialog open.
 * AskAccessCode runs these in order on a dialog on the stack: it fills in the code and the
 * remember flag, runs the dialog, and copies both back only on acceptance. The remember check box
 * may be widened at show time, once translation has set its caption.
 */
#include "configurator/AccessCodeForm.h"

#include "configurator/NumEdit.h"
#include "configurator/FormParts.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace tarvo::configurator {

namespace {
// The prompt's design width, and also the smallest width it keeps when a translated caption would
// need less.
constexpr int kWidth = 209;
}

QString AccessCodeShown(const QString& code)
{
    if (code.isEmpty())
        return QStringLiteral("0");
    // For example, "123400" gives "1234", while "123456" stays whole; a code shorter than 6
    // characters has no "00" at that position and is shown as it is.
    return code.mid(4, 2) == QLatin1String("00") ? code.left(4) : code;
}

QString AccessCodeOf(const QString& text)
{
    // For example, "1234" gives "123400". A text of any other length is padded too, but OKBtnClick
    // refuses every length except 4 and 6 before AskAccessCode reads the code.
    return text.size() == 6 ? text : text + QStringLiteral("00");
}

bool AccessCodeLengthAccepted(const QString& text)
{
    return text.size() == 4 || text.size() == 6;
}

TAccessCodeFrm::TAccessCodeFrm(IConfiguratorUi& ui, TZLanguage& language, QWidget* parent)
    : QDialog(parent)
    , m_ui(ui)
    , m_language(language)
{
    setObjectName(QStringLiteral("AccessCodeFrm"));
    setWindowTitle(QStringLiteral("EnterAccessCodeFrm"));
    setFixedSize(kWidth, 113);

    NamedLabel(QStringLiteral("AccessCode1Lbl"), QStringLiteral("Access Code:"), {16, 16, 90, 21}, this)->hide();
    m_accessCodeEdt = new TIntEdit(this);
    m_accessCodeEdt->setObjectName(QStringLiteral("AccessCodeEdt"));
    m_accessCodeEdt->setGeometry(16, 16, 89, 24);
    // Devices have 4- and 6-digit codes (factory codes among them): both can be typed.
    m_accessCodeEdt->SetMaxLength(6);
    m_accessCodeEdt->SetMaxValue(999999);
    m_accessCodeEdt->setEchoMode(QLineEdit::Password);
    m_accessCodeEdt->setStyleSheet(QStringLiteral("lineedit-password-character: 42")); // "*"
    // The edit's beep goes through the ui interface instead of Qt directly, so a host without
    // windows stays silent and tests can record it.
    m_accessCodeEdt->SetBeep([this] { m_ui.Beep(); });

    QPushButton* ok = NamedButton(QStringLiteral("OKBtn"), QStringLiteral("OK"), {120, 14, 75, 27}, this);
    // As the default button, Enter in the edit also goes through OKBtnClick and its length check.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &TAccessCodeFrm::OKBtnClick);
    QPushButton* cancel = NamedButton(QStringLiteral("CancelBtn"), QStringLiteral("Cancel"), {120, 48, 75, 27}, this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    m_rememberChk = new QCheckBox(QStringLiteral("Remember"), this);
    m_rememberChk->setObjectName(QStringLiteral("RememberChk"));
    // Below the buttons, where a translated caption has the prompt's whole width.
    m_rememberChk->setGeometry(16, 84, kWidth - 32, 21);
}

void TAccessCodeFrm::showEvent(QShowEvent* event)
{
    // The caption is translated after construction: the prompt widens to show it whole.
    const int textWidth = m_rememberChk->sizeHint().width();
    if (textWidth > m_rememberChk->width()) {
        m_rememberChk->resize(textWidth, m_rememberChk->height());
        // The width grows to hold the check box's left offset, its text and a 16-pixel right
        // margin, and never falls below kWidth; for example, a 250 px caption at x = 16 gives 16 +
        // 250 + 16 = 282.
        setFixedWidth(std::max(kWidth, m_rememberChk->x() + textWidth + 16));
    }
    QDialog::showEvent(event);
}

void TAccessCodeFrm::SetCode(const QString& code)
{
    m_accessCodeEdt->setText(AccessCodeShown(code));
}

QString TAccessCodeFrm::GetCode() const
{
    return AccessCodeOf(m_accessCodeEdt->text());
}

void TAccessCodeFrm::SetRemember(bool remember)
{
    m_rememberChk->setChecked(remember);
    // AskAccessCode calls SetCode before this, so with remember false the code it just put in the
    // edit is dropped again.
    if (!remember)
        m_accessCodeEdt->clear();
}

bool TAccessCodeFrm::GetRemember() const
{
    return m_rememberChk->isChecked();
}

void TAccessCodeFrm::OKBtnClick()
{
    // This checks the raw edit text and not GetCode, so a 5-digit entry is refused instead of
    // being padded to 7 characters.
    if (AccessCodeLengthAccepted(m_accessCodeEdt->text()))
        accept();
    else
        m_ui.Message(this, m_language.GetText(QStringLiteral("WrongAccessCodeLength")));
}

bool AskAccessCode(QString& code, bool& remember, TZLanguage& language, IConfiguratorUi& ui, QWidget* parent)
{
    TAccessCodeFrm prompt(ui, language, parent);
    prompt.SetCode(code);
    prompt.SetRemember(remember);
    // On any close other than OK, the caller's code and remember flag stay untouched.
    if (!ExecRegistered(prompt, language))
        return false;
    code = prompt.GetCode();
    remember = prompt.GetRemember();
    return true;
}

} // namespace tarvo::configurator
