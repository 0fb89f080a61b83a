// What the receiver's small modal dialogs share: a named plain-text caption, the "Ok" and
// "Cancel" row, and a modal run translated by the language table. Window thread only.
#pragma once

#include "receiver/LinkTypes.h"

#include <QString>

#include <functional>

class QDialog;
class QDialogButtonBox;
class QLabel;
class QWidget;

namespace tarvo::receiver {

// A label with a component name that shows `text` as plain text and names `buddy`.
QLabel* NamedCaption(const char* name, const QString& text, QWidget* buddy, QWidget* parent);

// "OkBtn" (the default) runs `ok`, which accepts the dialog when its values are right;
// "CancelBtn" rejects it.
QDialogButtonBox* OkCancelButtons(QDialog* dialog, std::function<void()> ok);

// Translates the dialog by the table (when there is one), runs it modally and takes it
// off the table again; true when it was accepted.
bool ExecTranslated(QDialog& dialog, TLanguage* language);

} // namespace tarvo::receiver
