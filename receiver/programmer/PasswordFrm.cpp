/*
 * Builds the dialog that asks for a module's serial number and password: two labelled line edits,
 * the password one masked, with OK and Cancel closing it through accept and reject. The accessors
 * read the edits' current text, and BuildProgrammingFrame passes both values, with a command, to
 * ProgrammingFrame.
 */
#include "receiver/programmer/PasswordFrm.h"

#include "receiver/LinkTypes.h"
#include "receiver/programmer/GprsProgrammerCore.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarvo::receiver {

TPasswordDlg::TPasswordDlg(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("PasswordDlg"));
    setWindowTitle(QStringLiteral("Password Dialog"));
    auto* layout = new QVBoxLayout(this);
    auto* serialLabel = new QLabel(QStringLiteral("Enter serial number:"), this);
    serialLabel->setTextFormat(Qt::PlainText);
    m_edit1 = new QLineEdit(this);
    m_edit1->setObjectName(QStringLiteral("Edit1"));
    serialLabel->setBuddy(m_edit1);
    auto* passwordLabel = new QLabel(QStringLiteral("Enter password:"), this);
    passwordLabel->setTextFormat(Qt::PlainText);
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("Password"));
    // Masking only hides the characters on screen; Password() still returns the plain text.
    m_password->setEchoMode(QLineEdit::Password);
    passwordLabel->setBuddy(m_password);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("OKBtn"));
    // As the default button, OK is pressed by Enter in either edit, accepting the dialog.
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("CancelBtn"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The widgets stack top to bottom in this order: serial label and edit, password label and
    // edit, buttons.
    for (QWidget* widget : {static_cast<QWidget*>(serialLabel), static_cast<QWidget*>(m_edit1),
                            static_cast<QWidget*>(passwordLabel), static_cast<QWidget*>(m_password),
                            static_cast<QWidget*>(buttons)})
        layout->addWidget(widget);
    NameForAccessibility(this);
}

QString TPasswordDlg::SerialNumber() const
{
    // Read from the edit at each call, so the value is whatever the edit holds for as long as the
    // dialog exists.
    return m_edit1->text();
}

QString TPasswordDlg::Password() const
{
    return m_password->text();
}

QString BuildProgrammingFrame(const TPasswordDlg& dialog, const QString& command)
{
    return ProgrammingFrame(dialog.SerialNumber(), dialog.Password(), command);
}

} // namespace tarvo::receiver
