/*
 * Builds the small forms' child widgets the same way each time: owned by a parent, given an object
 * name for the language table, and placed at a fixed geometry. NameConfiguratorForm derives
 * accessible names from the language table. ExecRegistered keeps a modal dialog registered with
 * the language table only while it runs.
 */
#include "configurator/ZFormParts.h"

#include "configurator/Z_Language.h"
#include "platform/FormNames.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>

namespace tarvo::configurator {

QLabel* NamedLabel(const QString& name, const QString& text, const QRect& geometry, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    // Plain text, so a translated string is never interpreted as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(geometry);
    return label;
}

QPushButton* NamedButton(const QString& name, const QString& text, const QRect& geometry, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setGeometry(geometry);
    return button;
}

QWidget* NamedPicture(const QString& name, const QRect& geometry, QWidget* parent)
{
    auto* picture = new QWidget(parent);
    picture->setObjectName(name);
    picture->setGeometry(geometry);
    return picture;
}

void NameConfiguratorForm(QWidget* form, TZLanguage& language)
{
    platform::NameForAccessibility(form, [&language](const QString& name) {
        // The component name is turned into a language key and looked up; for a key X the file
        // lacks, GetText returns "?X?", which this lambda maps to an empty result.
        const QString key = TZLanguage::KeyOfName(name);
        const QString text = language.GetText(key);
        // A key the file lacks reads "?key?": a screen reader does better with the name.
        return text == QLatin1Char('?') + key + QLatin1Char('?') ? QString() : text;
    });
}

bool ExecRegistered(QDialog& dialog, TZLanguage& language)
{
    language.RegisterForm(&dialog);
    NameConfiguratorForm(&dialog, language);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    // Unregistered once exec returns, whether the dialog was accepted or rejected.
    language.UnregisterForm(&dialog);
    return accepted;
}

} // namespace tarvo::configurator
