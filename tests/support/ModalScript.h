// Scripts a modal flow: a modal loop blocks the test's own code, so what the operator
// does is queued before the loop starts and runs inside it on the modal widget.
#pragma once

#include <QApplication>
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

} // namespace tarvo::testsupport
