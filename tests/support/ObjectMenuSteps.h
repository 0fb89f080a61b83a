// The object menu of a receiver's main window, for the end-to-end tests of every build that
// has one: the object's row in the grid once it is in a state, and an item of the menu
// that the row asks for. Test thread only.
#pragma once

#include "receiver/main/MainUnit.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

namespace tarvo::testsupport {

constexpr int kObjectRowBoundMs = 20000;

inline QTableView* ObjectGrid(receiver::TMainFrm& window)
{
    return window.findChild<QTableView*>("ObjectGrd");
}

// The grid's row of an object number once the object list shows it in `state` (a state
// text of the window's language), asking for the list again meanwhile; -1 when it does not
// within the bound. The refresh is a click in code, so it also works under a modal window.
inline int RowInState(receiver::TMainFrm& window, const QString& objectNumber, const QString& state)
{
    int found = -1;
    const bool shown = QTest::qWaitFor(
        [&] {
            const QAbstractItemModel* model = ObjectGrid(window)->model();
            for (int row = 0; row < model->rowCount(); ++row) {
                if (model->index(row, 0).data().toString() == objectNumber &&
                    model->index(row, 3).data().toString() == state) {
                    found = row;
                    return true;
                }
            }
            window.findChild<QPushButton*>("RefreshBtn")->click();
            return false;
        },
        kObjectRowBoundMs);
    return shown ? found : -1;
}

// Selects the object's row, once it waits for GPRS messages, and asks for the object menu:
// its item of that name.
inline QAction* ObjectMenuItem(receiver::TMainFrm& window, const QString& objectNumber, const char* itemName)
{
    const int row = RowInState(window, objectNumber, window.Core().Texts().WaitingForGPRSmessage);
    EXPECT_GE(row, 0) << "object " << objectNumber.toStdString() << " in the grid";
    if (row < 0)
        return nullptr;
    QTableView* grid = ObjectGrid(window);
    grid->selectionModel()->setCurrentIndex(grid->model()->index(row, 0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    emit grid->customContextMenuRequested({1, 1});
    window.findChild<QMenu*>("ObjectListPopupMenu")->hide();
    return window.findChild<QAction*>(itemName);
}

} // namespace tarvo::testsupport
