/*
 * Provides the Qt Widgets implementation of the configurator's ui interface, plus two helpers it
 * uses. Message and Beep first check HasWindowSystem, which tests whether the running application
 * object is a QApplication; without one the message goes to the log category and the beep is
 * dropped. ConfiguratorBoxTitle gives each box the title of the window named MainFormFrm when the
 * parent chain reaches it.
 */
#include "configurator/ConfiguratorUi.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QWidget>

Q_LOGGING_CATEGORY(lcConfiguratorUi, "tarvo.configurator.ui")

namespace tarvo::configurator {

namespace {

class TQtConfiguratorUi final : public IConfiguratorUi {
public:
    void Message(QWidget* parent, const QString& text) override
    {
        if (!HasWindowSystem()) {
            qCWarning(lcConfiguratorUi).noquote() << "no window to show:" << text;
            return;
        }
        QMessageBox box(QMessageBox::NoIcon, ConfiguratorBoxTitle(parent), text, QMessageBox::Ok, parent);
        // Plain text keeps texts that contain markup-like characters from being shown as rich
        // text.
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }

    void Beep() override
    {
        if (HasWindowSystem())
            QApplication::beep();
    }
};

} // namespace

std::unique_ptr<IConfiguratorUi> CreateQtConfiguratorUi()
{
    return std::make_unique<TQtConfiguratorUi>();
}

bool HasWindowSystem()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

QString ConfiguratorBoxTitle(const QWidget* parent)
{
    for (const QWidget* w = parent; w; w = w->parentWidget()) {
        if (w->objectName() == QLatin1String("MainFormFrm"))
            return w->windowTitle();
    }
    // With no parent at all, the application's display name becomes the title.
    return parent ? parent->window()->windowTitle() : QApplication::applicationDisplayName();
}

} // namespace tarvo::configurator
