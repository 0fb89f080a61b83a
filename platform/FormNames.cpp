#include "platform/FormNames.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSet>
#include <QTextEdit>
#include <QWidget>

namespace tarvo::platform {

namespace {

// Controls that show or take text but carry no caption of their own.
bool HasNoCaption(const QWidget* widget)
{
    return qobject_cast<const QAbstractItemView*>(widget) || qobject_cast<const QPlainTextEdit*>(widget) ||
           qobject_cast<const QTextEdit*>(widget) || qobject_cast<const QLineEdit*>(widget) ||
           qobject_cast<const QAbstractSpinBox*>(widget) || qobject_cast<const QComboBox*>(widget);
}

// Controls that a label of the form names (its buddy), which the screen reader announces.
QSet<const QWidget*> LabelledBy(const QWidget* form)
{
    QSet<const QWidget*> labelled;
    for (const QLabel* label : form->findChildren<QLabel*>())
        if (label->buddy())
            labelled.insert(label->buddy());
    return labelled;
}

} // namespace

void NameForAccessibility(QWidget* form, const TNameText& textOf)
{
    if (!form)
        return;
    QList<QWidget*> widgets = form->findChildren<QWidget*>();
    widgets.prepend(form);
    const QSet<const QWidget*> labelled = LabelledBy(form);
    for (QWidget* widget : widgets) {
        const QString name = widget->objectName();
        // Qt's own inner widgets (viewports, scroll bars) are unnamed or named "qt_...".
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_")))
            continue;
        widget->setAccessibleDescription(name);
        // A menu that pops up reads by its title, as its item in the menu bar does.
        if (const auto* menu = qobject_cast<const QMenu*>(widget); menu && widget->accessibleName().isEmpty()) {
            widget->setAccessibleName(menu->title());
            continue;
        }
        if (!HasNoCaption(widget) || labelled.contains(widget) || !widget->accessibleName().isEmpty())
            continue;
        const QString text = textOf ? textOf(name) : QString();
        widget->setAccessibleName(text.isEmpty() ? name : text);
    }
}

QLabel* NamedLabel(const QString& name, const QString& text, const QRect& geometry, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(geometry);
    return label;
}

QWidget* NamedPicture(const QString& name, const QRect& geometry, QWidget* parent)
{
    auto* picture = new QWidget(parent);
    picture->setObjectName(name);
    picture->setGeometry(geometry);
    return picture;
}

} // namespace tarvo::platform
