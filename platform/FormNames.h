// What assistive technology and outside automation see of a form: after the form is
// built, NameForAccessibility() walks it and gives each named widget its component name
// ("ObjectGrd", "EventsMmo") as accessible description, so a screen reader or an AT-SPI
// script finds every control by the same name the language table and the tests use.
// Labels, buttons and boxes keep their caption as accessible name, menus take their title;
// grids, memos and edits that no label names get the name `textOf` gives for their
// component name.
// Every window of the project (the receiver's and the configurator's) names its forms
// through it. Window thread only.
#pragma once

#include <QString>

#include <functional>
#include <utility>

class QLabel;
class QRect;
class QWidget;

namespace tarvo::platform {

// Component name -> accessible name, e.g. the language text of the name's key. Empty
// (or no function): the component name itself.
using TNameText = std::function<QString(const QString& componentName)>;

// A new object (widget, action) with its component name as object name.
template <class T, class... Args>
T* Named(const char* name, Args&&... args)
{
    auto* object = new T(std::forward<Args>(args)...);
    object->setObjectName(QLatin1String(name));
    return object;
}

// A label with its component name, at its design geometry, showing its text as plain text.
QLabel* NamedLabel(const QString& name, const QString& text, const QRect& geometry, QWidget* parent);
// A picture's place: a plain named widget at its design geometry, so the language table
// leaves it alone (no picture of its own is shipped).
QWidget* NamedPicture(const QString& name, const QRect& geometry, QWidget* parent);

// The form itself and every widget it holds; run again after the form gains widgets.
void NameForAccessibility(QWidget* form, const TNameText& textOf = {});

} // namespace tarvo::platform
