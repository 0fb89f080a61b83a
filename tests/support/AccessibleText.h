// What a screen reader or an AT-SPI script reads of a widget: one text of its accessible
// interface. Window thread only.
#pragma once

#include <QAccessible>
#include <QString>
#include <QWidget>

namespace tarvo::testsupport {

inline QString ReadAccessible(QWidget* widget, QAccessible::Text text)
{
    QAccessibleInterface* face = widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
    return face ? face->text(text) : QStringLiteral("<no interface>");
}

} // namespace tarvo::testsupport
