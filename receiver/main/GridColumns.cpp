#include "receiver/main/GridColumns.h"

#include <QHeaderView>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QTableView>

#include <algorithm>

namespace tarvo::receiver {

QString TwoLineCaption(const QString& caption, const QFontMetrics& metrics)
{
    QString best = caption;
    int bestWidth = metrics.horizontalAdvance(caption);
    for (qsizetype blank = caption.indexOf(QLatin1Char(' ')); blank >= 0;
         blank = caption.indexOf(QLatin1Char(' '), blank + 1)) {
        const int width = std::max(metrics.horizontalAdvance(caption.left(blank)),
                                   metrics.horizontalAdvance(caption.mid(blank + 1)));
        if (width < bestWidth) {
            bestWidth = width;
            best = caption.left(blank) + QLatin1Char('\n') + caption.mid(blank + 1);
        }
    }
    return best;
}

TGridColumns::TGridColumns(QTableView& view, std::function<QModelIndexList(int)> widestCells)
    : QObject(&view)
    , m_view(view)
    , m_widestCells(std::move(widestCells))
{
    QHeaderView* header = view.horizontalHeader();
    // A caption on two lines cannot be shortened with "…" line by line: a narrowed column
    // cuts it instead, and its tool tip shows it whole.
    header->setTextElideMode(Qt::ElideNone);
    connect(header, &QHeaderView::sectionResized, this, [this](int column, int, int) {
        if (!m_fitting)
            m_sizedByOperator.insert(column);
    });
    // The sort mark takes room only in the sorted column.
    connect(header, &QHeaderView::sortIndicatorChanged, this, &TGridColumns::Fit);
}

int TGridColumns::CaptionWidth(int column) const
{
    const QHeaderView* header = m_view.horizontalHeader();
    const QAbstractItemModel* model = m_view.model();
    if (!model)
        return 0;
    // As the header measures a section, but without the room for a sort mark that only
    // the sorted column shows.
    QStyleOptionHeader option;
    option.initFrom(header);
    option.orientation = Qt::Horizontal;
    option.section = column;
    option.textAlignment = header->defaultAlignment();
    QFont bold = header->font();
    bold.setBold(true);
    option.fontMetrics = QFontMetrics(bold);
    option.text = model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    QSize size = header->style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), header);
    if (header->isSortIndicatorShown() && header->sortIndicatorSection() == column)
        size.rwidth() += size.height() + header->style()->pixelMetric(QStyle::PM_HeaderMargin, &option, header);
    return size.width();
}

int TGridColumns::NeededWidth(int column) const
{
    int cells = 0;
    for (const QModelIndex& cell : m_widestCells(column))
        cells = std::max(cells, m_view.sizeHintForIndex(cell).width());
    // A cell shares its column with the grid line, as the view measures it.
    if (cells > 0 && m_view.showGrid())
        ++cells;
    return std::max(CaptionWidth(column), cells);
}

void TGridColumns::Fit()
{
    const QAbstractItemModel* model = m_view.model();
    if (!model)
        return;
    m_fitting = true;
    for (int column = 0; column < model->columnCount(); ++column)
        if (!m_sizedByOperator.contains(column))
            m_view.setColumnWidth(column, NeededWidth(column));
    m_fitting = false;
}

} // namespace tarvo::receiver
