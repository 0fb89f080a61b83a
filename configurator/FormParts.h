// Controls the configurator's small forms build the same way: named, placed at their
// design geometry, and showing their texts as plain text. Window thread only.
#pragma once

#include "platform/FormNames.h"

#include <QRect>
#include <QString>

class QDialog;
class QPushButton;
class QWidget;

namespace tarvo::configurator {

using platform::NamedLabel;
using platform::NamedPicture;
QPushButton* NamedButton(const QString& name, const QString& text, const QRect& geometry, QWidget* parent);

class TZLanguage;

// Names a built and translated form for assistive technology and outside automation
// (platform/FormNames.h): each named control's component name as its description, and
// for grids, memos and edits no label names the translation of their key, or their
// component name where the language file has none.
void NameConfiguratorForm(QWidget* form, TZLanguage& language);

// Runs a dialog modally while it is registered with the language table (which translates
// it on registering) and named for assistive technology; true when it was accepted.
bool ExecRegistered(QDialog& dialog, TZLanguage& language);

} // namespace tarvo::configurator
