/*
 * Builds the pieces the small modal dialogs share: a plain-text caption tied to its control, an
 * Ok/Cancel row whose Ok runs the caller's check, and a modal run that is registered with the
 * language table only for as long as it lasts.
 */
#include "receiver/options/SmallDialogs.h"

#include "receiver/LinkTypes.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>

namespace tarvo::receiver {

QLabel* NamedCaption(const char* name, const QString& text, QWidget* buddy, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    // Plain text, so a caption holding markup characters shows them as written.
    label->setTextFormat(Qt::PlainText);
    label->setBuddy(buddy);
    return label;
}

QDialogButtonBox* OkCancelButtons(QDialog* dialog, std::function<void()> ok)
{
    auto* buttons = new QDialogButtonBox(dialog);
    auto* okButton = buttons->addButton(QStringLiteral("Ok"), QDialogButtonBox::AcceptRole);
    okButton->setObjectName(QStringLiteral("OkBtn"));
    okButton->setDefault(true);
    auto* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("CancelBtn"));
    // Ok does not accept by itself; the dialog closes only if `ok` calls accept, so a wrong value
    // keeps it open.
    QObject::connect(okButton, &QPushButton::clicked, dialog, std::move(ok));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return buttons;
}

bool ExecTranslated(QDialog& dialog, TLanguage* language)
{
    if (language) {
        language->RegisterForm(&dialog);
        NameForAccessibility(&dialog); // the accessible names follow the translated captions
    }
    const bool accepted = dialog.exec() == QDialog::Accepted;
    // Taken off the table once the modal loop returns, pairing the registration above.
    if (language)
        language->UnregisterForm(&dialog);
    return accepted;
}

} // namespace tarvo::receiver
