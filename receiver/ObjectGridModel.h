// The object grid's model: the window's copy of the object list (rebuilt from the link's
// object rows) and the rows the grid shows, which follow that copy only at a grid
// refresh (RefreshGrid), as the operator's view of it. Window thread only.
//
// A refresh updates the rows in place, keyed by object number: rows of objects that are
// gone are removed, the others change their texts, new objects are inserted, and the rows
// are put in list order by a layout change that moves persistent indexes along. So a view
// behind a sorting proxy keeps its sort, and its selection stays on the same object.
#pragma once

#include "receiver/ObjectGridCells.h"

#include <QAbstractTableModel>
#include <QItemSelectionModel>
#include <QString>

#include <string>
#include <unordered_map>
#include <vector>

namespace tarvo::receiver {

// Objects per summary state; configuration mode is counted nowhere.
struct TStateCounts {
    int WaitingGPRS = 0;
    int WaitingSMS = 0;
    int Lost = 0;
    bool operator==(const TStateCounts&) const = default;
};

// Copies into `into`, in this order, what an object row updates of a known object: IP,
// phone number, both ping intervals, both last times, path, link state, device type,
// device version and IMEI.
void MergeObjectFields(TMyObject& into, const TMyObject& from);

class TObjectGridModel : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit TObjectGridModel(TObjectCellContext context, QObject* parent = nullptr);

    // ---- The object copy; none of these changes the rows. ----
    // "ObjectListBegin": the copy is emptied; the rows stay until the refresh.
    void BeginObjectList();
    // "AddObject=": a new number is added at the end of the copy; a known one takes the
    // row's values (MergeObjectFields).
    void MergeObject(const TMyObject& object);
    // "ObjectListEnd": the grid refresh.
    void EndObjectList();
    const std::vector<TMyObject>& Objects() const { return m_objects; }
    int CountObjectsInState(std::int32_t state) const;
    TStateCounts StateCounts() const;

    // ---- The rows. ----
    // Rebuilds the rows from the copy, in its order (see the opening comment).
    void RefreshGrid();
    // The object number (decimal text, the list key) of a row; empty outside the rows.
    QString ObjectIDOfRow(int row) const;
    // The row of an object number; -1 when no row shows it.
    int RowOfObjectID(const QString& objectId) const;
    // What a row shows; null outside the rows.
    const TMyObject* ObjectOfRow(int row) const;
    QString CellText(int row, int column) const;
    // The rows of up to `count` of the longest texts of a column, longest first: the
    // cells a view measures to size the column, without measuring every row.
    std::vector<int> RowsOfLongestTexts(int column, std::size_t count) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct TRow {
        TMyObject Object;
        TObjectRowTexts Texts;
    };

    void RemoveRowsOfGoneObjects();
    void UpdateKnownRows();
    void InsertNewObjects();
    void PutRowsInListOrder();

    TObjectCellContext m_context;
    std::vector<TMyObject> m_objects;                  // the object copy, in list order
    std::unordered_map<std::string, std::size_t> m_index; // object number -> position in m_objects
    std::vector<TRow> m_rows;
};

// ---- Selection by object across a refresh ----------------------------------------------
//
// The selection of a view whose model is the grid model or a chain of proxies over it.
// Before a refresh the view remembers its selected object and row; afterwards it selects
// that object's row again wherever sorting put it, and only when the object is gone the
// row of the same index (the last row when fewer are left).

struct TGridSelection {
    QString ObjectID; // object number of the selected row
    int Row = -1;     // its row in the view's model; -1: nothing was selected
};

// The grid model behind a view's model; null when there is none.
const TObjectGridModel* GridModelOf(const QAbstractItemModel* viewModel);
// The grid model's row of the selected (current and selected) row; -1 when none.
int SelectedGridRow(const QItemSelectionModel& selection);
TGridSelection RememberSelection(const QItemSelectionModel& selection);
// Selects and makes current the row found; returns its row in the view's model, or -1
// when the view has no rows or nothing was selected.
int RestoreSelection(QItemSelectionModel& selection, const TGridSelection& remembered);

} // namespace tarvo::receiver
