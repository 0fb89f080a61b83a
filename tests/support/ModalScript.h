// Scripts a modal flow: a modal loop blocks the test's own code, so what the operator
// does is queued before the loop starts and runs inside it on the modal widget.
#pragma once

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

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
