// Controls the configurator's small forms build the same way: named, placed at their
// design geometry, and showing their texts as plain text. Window thread only.
#pragma once

#include <QRect>
#include <QString>

class QDialog;
class QLabel;
class QPushButton;
class QWidget;

namespace tarvo::configurator {

QLabel* NamedLabel(const QString& name, const QString& text, const QRect& geometry, QWidget* parent);
QPushButton* NamedButton(const QString& name, const QString& text, const QRect& geometry, QWidget* parent);
// A picture's place (the configurator ships no pictures): a plain named widget, so the
// language table leaves it alone.
QWidget* NamedPicture(const QString& name, const QRect& geometry, QWidget* parent);

class TZLanguage;

// Runs a dialog modally while it is registered with the language table (which translates
// it on registering); true when it was accepted.
bool ExecRegistered(QDialog& dialog, TZLanguage& language);

} // namespace tarvo::configurator
