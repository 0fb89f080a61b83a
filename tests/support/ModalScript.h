// Scripts a modal flow: a modal loop blocks the test's own code, so what the operator
// does is queued before the loop starts and runs inside it on the modal widget.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tarvo::testsupport {

// Call right before the call that runs the modal loop: `act` gets the modal widget. The
// widget is shown before its loop processes the timer, so it is there when `act` runs.
inline void OnModal(std::function<void(QWidget*)> act)
{
    QTimer::singleShot(0, [act = std::move(act)] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) {
            ADD_FAILURE() << "no modal widget is up";
            return;
        }
        act(modal);
    });
}

// Runs `act`; when it brings up a modal widget, that widget is closed again. The modal
// widget's object name, or empty when none came up.
inline QString ModalOpenedBy(const std::function<void()>& act)
{
    QString opened;
    QTimer::singleShot(0, [&opened] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            opened = modal->objectName();
            modal->close();
        }
    });
    act();
    QApplication::processEvents();
    return opened;
}

// While the returned timer lives, each dialog that comes up modally but the one named
// `expected` (a box, also one a configurator plug-in shows with Qt's own boxes, or a
// prompt) is closed, its text (a prompt: its name) kept in `texts`, so an unexpected
// dialog fails a test instead of holding it up.
inline std::unique_ptr<QTimer> CloseEachDialogBut(const QString& expected, QStringList& texts)
{
    auto timer = std::make_unique<QTimer>();
    QObject::connect(timer.get(), &QTimer::timeout, [expected, &texts] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog->objectName() == expected)
            return;
        auto* box = qobject_cast<QMessageBox*>(dialog);
        texts << (box ? box->text() : dialog->objectName());
        dialog->reject();
    });
    timer->start(50);
    return timer;
}

// Opens the options dialog of a receiver's main window, sets the forwarding TCP port and
// presses OK.
inline void OptionsOkWithForwardingPort(QWidget& window, quint16 port)
{
    OnModal([port](QWidget* dialog) {
        dialog->findChild<QLineEdit*>("ExternalTCPPortEdt")->setText(QString::number(port));
        QTest::mouseClick(dialog->findChild<QPushButton*>("OkBtn"), Qt::LeftButton);
    });
    QTest::mouseClick(window.findChild<QPushButton*>("OptionsBtn"), Qt::LeftButton);
}

} // namespace tarvo::testsupport
