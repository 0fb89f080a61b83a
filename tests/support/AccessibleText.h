// What a screen reader or an AT-SPI script reads of a widget: one text of its accessible
// interface; and the controls of a form that it would read without a proper name. Window
// thread only.
#pragma once

#include <QAbstractButton>
#include <QAccessible>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace tarvo::testsupport {

inline QString ReadAccessible(QWidget* widget, QAccessible::Text text)
{
    QAccessibleInterface* face = widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
    return face ? face->text(text) : QStringLiteral("<no interface>");
}

// The named controls of `form` that assistive technology reads without a proper name, as
// "component name: what it reads". A control is a named widget the form shows (menus,
// which pop up, always count) that takes the keyboard focus or shows a text of its own:
// a label, a button or box, a group with a caption, a menu. A proper name is not empty
// and is no "?key?" placeholder of a missing language text; the control's description is
// its component name.
inline QStringList ControlsWithoutAProperName(QWidget* form)
{
    static const QRegularExpression missingKey(QStringLiteral("\\?\\w+\\?"));
    QStringList found;
    for (QWidget* w : form->findChildren<QWidget*>()) {
        const QString component = w->objectName();
        if (component.isEmpty() || component.startsWith(QLatin1String("qt_")))
            continue;
        const auto* group = qobject_cast<const QGroupBox*>(w);
        const bool menu = qobject_cast<const QMenu*>(w) != nullptr;
        const bool showsText = qobject_cast<const QLabel*>(w) || qobject_cast<const QAbstractButton*>(w) ||
                               (group && !group->title().isEmpty()) || menu;
        if (!(showsText || (w->focusPolicy() & Qt::TabFocus)) || (!menu && !w->isVisibleTo(form)))
            continue;
        const QString name = ReadAccessible(w, QAccessible::Name);
        if (name.trimmed().isEmpty() || name.contains(missingKey) || w->accessibleName().contains(missingKey))
            found << component + QStringLiteral(": \"") + name + QLatin1Char('"');
        else if (ReadAccessible(w, QAccessible::Description) != component)
            found << component + QStringLiteral(": described as ") + ReadAccessible(w, QAccessible::Description);
    }
    return found;
}

} // namespace tarvo::testsupport
