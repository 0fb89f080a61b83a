/*
 * Builds a modal password prompt whose Ok button checks the typed text against the stored form
 * with link::VerifyOptionsPassword. A match accepts the dialog; a mismatch empties the edit, shows
 * an error box and keeps the prompt open for another try. OptionsPasswordAccepted skips the prompt
 * when nothing is stored and otherwise runs it modally. The object names set here are the keys the
 * language uses to translate the captions.
 */
#include "receiver/options/OptionsPassFrm.h"

#include "receiver/LinkTypes.h"

#include "link/OptionsPassword.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarvo::receiver {

TOptionsPassFrm::TOptionsPassFrm(QString stored, IUiServices& ui, TLanguage* language, QWidget* parent)
    : QDialog(parent)
    , m_stored(std::move(stored))
    , m_ui(ui)
    , m_language(language)
{
    setObjectName(QStringLiteral("OptionsPassFrm"));
    setWindowTitle(QStringLiteral("Password input"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("Please enter password"), this);
    label->setObjectName(QStringLiteral("PleaseEnterPasswordLbl"));
    label->setTextFormat(Qt::PlainText);
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("PasswordEdt"));
    m_edit->setEchoMode(QLineEdit::Password);
    label->setBuddy(m_edit);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("Ok"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("OkBtn"));
    ok->setDefault(true); // Enter acts as Ok
    QPushButton* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("CancelBtn"));
    connect(ok, &QPushButton::clicked, this, &TOptionsPassFrm::OkBtnClick);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(label);
    layout->addWidget(m_edit);
    layout->addWidget(buttons);
    // Paired with UnregisterForm in the destructor, so the language holds this form only while the
    // prompt exists.
    if (m_language)
        m_language->RegisterForm(this);
    // Without a language the lambda yields an empty string for every name.
    NameForAccessibility(this, [language](const QString& name) {
        return language ? language->GetText(TLanguage::KeyOfName(name)) : QString();
    });
}

TOptionsPassFrm::~TOptionsPassFrm()
{
    if (m_language)
        m_language->UnregisterForm(this);
}

void TOptionsPassFrm::OkBtnClick()
{
    if (link::VerifyOptionsPassword(m_edit->text(), m_stored)) {
        // The edit is emptied on both outcomes, so the typed text stays in the widget no longer
        // than one click.
        m_edit->clear();
        accept();
        return;
    }
    m_edit->clear();
    // With no language the design English is shown; otherwise the key is looked up.
    const auto text = [this](const char* key, const char* design) {
        return m_language ? m_language->GetText(QLatin1String(key)) : QString::fromLatin1(design);
    };
    m_ui.Message(this, TBoxKind::Error, text("Error", "Error"), text("WrongPassword", "Wrong password entered!"));
    m_edit->setFocus();
}

void TOptionsPassFrm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Every showing starts from an empty, focused edit, so a reused prompt never shows an earlier
    // entry.
    m_edit->clear();
    m_edit->setFocus();
}

bool OptionsPasswordAccepted(const QString& stored, IUiServices& ui, TLanguage* language, QWidget* parent)
{
    // An empty stored form means no password is set, so the operator is let through without a
    // prompt.
    if (stored.isEmpty())
        return true;
    TOptionsPassFrm prompt(stored, ui, language, parent);
    return prompt.exec() == QDialog::Accepted;
}

} // namespace tarvo::receiver
