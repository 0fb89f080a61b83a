/*
 * Keeps the window's copy of the object list and the grid rows built from it. Between
 * BeginObjectList and EndObjectList, MergeObject fills m_objects and m_index without touching
 * m_rows. EndObjectList runs RefreshGrid, whose four steps bring m_rows in line with the copy and
 * emit the model signals a view needs. Each row holds its own copy of the object and its
 * precomputed texts, so data() only reads. The free functions at the end map a selection through
 * proxy chains to this model and back, so the selection can follow its object across a refresh.
 */
#include "receiver/ObjectGridModel.h"

#include <QAbstractProxyModel>

#include <algorithm>

namespace tarvo::receiver {

// The object number is not copied, so the m_index key that found `into` stays valid.
void MergeObjectFields(TMyObject& into, const TMyObject& from)
{
    into.IP = from.IP;
    into.PhoneNumber = from.PhoneNumber;
    into.GPRSPingInterval = from.GPRSPingInterval;
    into.GSMPingInterval = from.GSMPingInterval;
    into.LastGPRSTime = from.LastGPRSTime;
    into.LastGSMTime = from.LastGSMTime;
    into.Path = from.Path;
    into.State = from.State;
    into.DeviceType = from.DeviceType;
    into.DeviceVer = from.DeviceVer;
    into.DeviceIMEI = from.DeviceIMEI;
}

TObjectGridModel::TObjectGridModel(TObjectCellContext context, QObject* parent)
    : QAbstractTableModel(parent)
    , m_context(std::move(context))
{
}

// ---- the object copy ----

void TObjectGridModel::BeginObjectList()
{
    // Both are cleared together because m_index holds positions in m_objects; m_rows keeps showing
    // the old list until the refresh.
    m_objects.clear();
    m_index.clear();
}

void TObjectGridModel::MergeObject(const TMyObject& object)
{
    // A number seen twice in one list merges into its first entry and keeps that position. For
    // example, numbers 5, 7, 5 give the copy [5, 7], with 5 holding the second row's fields.
    const auto known = m_index.find(object.ObjectID);
    if (known != m_index.end()) {
        MergeObjectFields(m_objects[known->second], object);
        return;
    }
    // size() read before the push_back is the position the new object takes.
    m_index.emplace(object.ObjectID, m_objects.size());
    m_objects.push_back(object);
}

void TObjectGridModel::EndObjectList()
{
    RefreshGrid();
}

int TObjectGridModel::CountObjectsInState(std::int32_t state) const
{
    return static_cast<int>(
        std::count_if(m_objects.begin(), m_objects.end(), [state](const TMyObject& o) { return o.State == state; }));
}

TStateCounts TObjectGridModel::StateCounts() const
{
    // Only these three states are counted; an object in any other state, such as configuration
    // mode, adds to none of them.
    return {CountObjectsInState(codec::kStateGPRS), CountObjectsInState(codec::kStateGSM),
            CountObjectsInState(codec::kStateLost)};
}

// ---- the rows ----

void TObjectGridModel::RefreshGrid()
{
    // The order matters. Removal comes first, so that UpdateKnownRows' m_index.at finds every
    // remaining row's object. Updating comes before inserting, so new rows are not computed twice.
    // Reordering comes last, once the rows hold exactly the objects of the copy.
    RemoveRowsOfGoneObjects();
    UpdateKnownRows();
    InsertNewObjects();
    PutRowsInListOrder();
}

void TObjectGridModel::RemoveRowsOfGoneObjects()
{
    // A row is gone when the copy no longer has its object number.
    const auto gone = [this](int row) { return !m_index.contains(m_rows[row].Object.ObjectID); };
    // From the end, one removal per run of neighbouring rows.
    for (int last = rowCount() - 1; last >= 0; --last) {
        if (!gone(last))
            continue;
        // Widens the run downwards. For example, with rows 2, 3 and 4 gone out of rows 0 to 5, it
        // starts at last = 4, stops at first = 2, and makes one removal of rows 2 to 4.
        int first = last;
        while (first > 0 && gone(first - 1))
            --first;
        beginRemoveRows({}, first, last);
        m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
        endRemoveRows();
        // After --last the loop goes on at first - 1, which is known not to be gone.
        last = first;
    }
}

void TObjectGridModel::UpdateKnownRows()
{
    int firstChanged = -1;
    int lastChanged = -1;
    for (int row = 0; row < rowCount(); ++row) {
        TRow& r = m_rows[row];
        // The row takes the fresh values from the copy. at() finds each row here because the rows
        // of gone objects were removed before.
        r.Object = m_objects[m_index.at(r.Object.ObjectID)];
        // The row's old texts are passed in so that an object in configuration mode keeps its
        // interval texts.
        TObjectRowTexts texts = ObjectRowTexts(r.Object, m_context, &r.Texts);
        if (texts == r.Texts)
            continue;
        r.Texts = std::move(texts);
        if (firstChanged < 0)
            firstChanged = row;
        lastChanged = row;
    }
    // A single dataChanged spans every row from the first change to the last, including the
    // unchanged rows between them.
    if (firstChanged >= 0)
        emit dataChanged(index(firstChanged, 0), index(lastChanged, kObjectColumnCount - 1));
}

void TObjectGridModel::InsertNewObjects()
{
    // The object numbers that already have a row, so only objects new to the grid are added.
    std::unordered_map<std::string, int> shown;
    for (int row = 0; row < rowCount(); ++row)
        shown.emplace(m_rows[row].Object.ObjectID, row);
    std::vector<const TMyObject*> added;
    for (const TMyObject& o : m_objects)
        if (!shown.contains(o.ObjectID))
            added.push_back(&o);
    if (added.empty())
        return;
    // New rows go at the end in copy order; PutRowsInListOrder moves them to their places.
    beginInsertRows({}, rowCount(), rowCount() + static_cast<int>(added.size()) - 1);
    for (const TMyObject* o : added)
        m_rows.push_back({*o, ObjectRowTexts(*o, m_context)});
    endInsertRows();
}

void TObjectGridModel::PutRowsInListOrder()
{
    // After the steps before, the rows are exactly the objects of the copy.
    std::vector<int> newRowOf(m_rows.size());
    bool inOrder = true;
    for (std::size_t row = 0; row < m_rows.size(); ++row) {
        // A row's target position is its object's position in the copy; this mapping is a
        // permutation because the rows are exactly the copy's objects.
        newRowOf[row] = static_cast<int>(m_index.at(m_rows[row].Object.ObjectID));
        inOrder = inOrder && newRowOf[row] == static_cast<int>(row);
    }
    if (inOrder)
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Each row is moved into its target slot, and every slot is filled once.
    std::vector<TRow> ordered(m_rows.size());
    for (std::size_t row = 0; row < m_rows.size(); ++row)
        ordered[static_cast<std::size_t>(newRowOf[row])] = std::move(m_rows[row]);
    m_rows = std::move(ordered);
    // The persistent indexes still carry the old row numbers. For example, a persistent index at
    // row 0 whose object is now third moves to (2, column).
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& i : before)
        after.push_back(index(newRowOf[static_cast<std::size_t>(i.row())], i.column()));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

QString TObjectGridModel::ObjectIDOfRow(int row) const
{
    const TMyObject* o = ObjectOfRow(row);
    return o ? QString::fromStdString(o->ObjectID) : QString();
}

int TObjectGridModel::RowOfObjectID(const QString& objectId) const
{
    const std::string key = objectId.toStdString();
    // A linear scan; the first row with the number wins.
    for (int row = 0; row < rowCount(); ++row)
        if (m_rows[row].Object.ObjectID == key)
            return row;
    return -1;
}

const TMyObject* TObjectGridModel::ObjectOfRow(int row) const
{
    return row >= 0 && row < rowCount() ? &m_rows[row].Object : nullptr;
}

QString TObjectGridModel::CellText(int row, int column) const
{
    // Out-of-range cells give an empty text rather than failing.
    if (row < 0 || row >= rowCount() || column < 0 || column >= kObjectColumnCount)
        return {};
    return m_rows[row].Texts[column];
}

std::vector<int> TObjectGridModel::RowsOfLongestTexts(int column, std::size_t count) const
{
    std::vector<int> rows;
    if (column < 0 || column >= kObjectColumnCount || count == 0)
        return rows;
    const auto longer = [this, column](int a, int b) {
        return m_rows[a].Texts[column].size() > m_rows[b].Texts[column].size();
    };
    // A few rows kept in order, longest first: one pass, however many rows there are.
    for (int row = 0; row < rowCount(); ++row) {
        // Once `count` rows are kept, a row that is not longer than the shortest of them is
        // skipped.
        if (rows.size() == count && !longer(row, rows.back()))
            continue;
        // upper_bound places a row after those of equal length, so on ties the earlier rows come
        // first. For example, with count 2 and lengths 3, 5, 5, 1 the result is rows 1 and 2.
        rows.insert(std::upper_bound(rows.begin(), rows.end(), row, longer), row);
        if (rows.size() > count)
            rows.pop_back();
    }
    return rows;
}

int TObjectGridModel::rowCount(const QModelIndex& parent) const
{
    // The model is flat: a valid parent has no rows.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int TObjectGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kObjectColumnCount;
}

QVariant TObjectGridModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const QString& text = m_rows[index.row()].Texts[index.column()];
    switch (role) {
    case Qt::DisplayRole: return text;
    case Qt::BackgroundRole:
        // Only the state cell gets a colour; every other cell uses the view's default background.
        if (index.column() == kColObjectState)
            if (const auto colour = StateCellColour(text, m_context.Texts))
                return *colour;
        return {};
    }
    return {};
}

QVariant TObjectGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The vertical header and the other roles are left to the base class.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kObjectColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    return QString::fromLatin1(kObjectColumns[section].Header);
}

// ---- selection by object ----

namespace {

QModelIndex ToGrid(QModelIndex index)
{
    // Maps down through each proxy until the index belongs to a model that is not a proxy.
    while (const auto* proxy = qobject_cast<const QAbstractProxyModel*>(index.model()))
        index = proxy->mapToSource(index);
    return index;
}

QModelIndex FromGrid(const QAbstractItemModel* viewModel, const QModelIndex& gridIndex)
{
    // Recurses to the bottom model first, then maps up through each proxy on the way back.
    if (const auto* proxy = qobject_cast<const QAbstractProxyModel*>(viewModel))
        return proxy->mapFromSource(FromGrid(proxy->sourceModel(), gridIndex));
    return gridIndex;
}

void SelectRow(QItemSelectionModel& selection, const QModelIndex& index)
{
    // Clears the old selection, then selects the whole row and makes it current.
    selection.setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

} // namespace

const TObjectGridModel* GridModelOf(const QAbstractItemModel* viewModel)
{
    while (const auto* proxy = qobject_cast<const QAbstractProxyModel*>(viewModel))
        viewModel = proxy->sourceModel();
    return qobject_cast<const TObjectGridModel*>(viewModel);
}

int SelectedGridRow(const QItemSelectionModel& selection)
{
    const QModelIndex current = selection.currentIndex();
    // A row that is current but not selected counts as no selection.
    if (!current.isValid() || !selection.isRowSelected(current.row(), current.parent()))
        return -1;
    const QModelIndex grid = ToGrid(current);
    // The bottom of the index's proxy chain must be this view's grid model; otherwise -1.
    return GridModelOf(selection.model()) == grid.model() ? grid.row() : -1;
}

TGridSelection RememberSelection(const QItemSelectionModel& selection)
{
    const TObjectGridModel* grid = GridModelOf(selection.model());
    const int gridRow = SelectedGridRow(selection);
    if (!grid || gridRow < 0)
        return {};
    // Row is the view's own row, which may be a proxy row; RestoreSelection falls back to it.
    return {grid->ObjectIDOfRow(gridRow), selection.currentIndex().row()};
}

int RestoreSelection(QItemSelectionModel& selection, const TGridSelection& remembered)
{
    const QAbstractItemModel* view = selection.model();
    const TObjectGridModel* grid = GridModelOf(view);
    if (!grid || remembered.Row < 0 || view->rowCount() == 0)
        return -1;
    const int gridRow = grid->RowOfObjectID(remembered.ObjectID);
    // The object's grid row is mapped up to the view; an object filtered out by a proxy maps to an
    // invalid index.
    QModelIndex target = gridRow >= 0 ? FromGrid(view, grid->index(gridRow, 0)) : QModelIndex();
    // The object is gone (or filtered out): the row of the same index.
    if (!target.isValid())
        target = view->index(std::min(remembered.Row, view->rowCount() - 1), 0);
    // For example, a remembered row 9 with five rows left selects and returns row 4.
    SelectRow(selection, target);
    return target.row();
}

} // namespace tarvo::receiver
