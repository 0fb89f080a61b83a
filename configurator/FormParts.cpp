/*
 * Helpers shared by the configurator's small forms. NamedButton makes a button with an object name
 * and fixed geometry. NameConfiguratorForm feeds the language table's translations into the
 * platform's accessibility naming. ExecRegistered runs a dialog modally between registering and
 * unregistering it with the language table.
 */
#include "configurator/FormParts.h"

#include "configurator/ConfiguratorLanguage.h"
#include "platform/FormNames.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>

namespace tarvo::configurator {

QPushButton* NamedButton(const QString& name, const QString& text, const QRect& geometry, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setGeometry(geometry);
    return button;
}

void NameConfiguratorForm(QWidget* form, TZLanguage& language)
{
    platform::NameForAccessibility(form, [&language](const QString& name) {
        // The control's name is mapped to its language key; an empty result tells the naming code
        // to fall back to the name itself.
        const QString key = TZLanguage::KeyOfName(name);
        const QString text = language.GetText(key);
        // A key the file lacks reads "?key?": a screen reader does better with the name.
        return text == QLatin1Char('?') + key + QLatin1Char('?') ? QString() : text;
    });
}

bool ExecRegistered(QDialog& dialog, TZLanguage& language)
{
    // Registered before naming so translated texts are in place. Unregistered after exec returns,
    // however the dialog closed.
    language.RegisterForm(&dialog);
    NameConfiguratorForm(&dialog, language);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    language.UnregisterForm(&dialog);
    return accepted;
}

} // namespace tarvo::configurator
