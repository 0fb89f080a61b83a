// The object grid's columns sized to what they show: each column as wide as its widest cell
// or its caption, whichever needs more, with multi-word captions on two lines so that a
// short value ("60", "N/A") does not take the room of a long caption. A column the operator
// has sized by hand keeps its width. Window thread only.
#pragma once

#include <QFontMetrics>
#include <QModelIndexList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

class QTableView;

namespace tarvo::receiver {

// The caption broken at the blank that leaves its wider line narrowest; a caption without
// a blank as it is.
QString TwoLineCaption(const QString& caption, const QFontMetrics& metrics);

class TGridColumns : public QObject {
    Q_OBJECT

public:
    // `widestCells(column)`: the cells of the view's model worth measuring in that column
    // (the ones with the longest texts); the view outlives this object.
    TGridColumns(QTableView& view, std::function<QModelIndexList(int column)> widestCells);

    // Every column the operator has not sized by hand, to its caption and its cells.
    void Fit();
    // What the column needs: its caption (with the sort mark when it is the sorted
    // column) or its widest cell.
    int NeededWidth(int column) const;

private:
    int CaptionWidth(int column) const;

    QTableView& m_view;
    std::function<QModelIndexList(int)> m_widestCells;
    QSet<int> m_sizedByOperator;
    bool m_fitting = false;
};

} // namespace tarvo::receiver
