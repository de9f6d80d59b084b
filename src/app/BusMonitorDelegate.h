#pragma once

#include <vector>

#include <QFont>
#include <QStyledItemDelegate>

class BusMonitorModel;
class QFontMetricsF;

// Draws the bus monitor's lines whole, never shortened, and gives every row the width of the
// widest line so far, so the monitor scrolls sideways to the end of any line while its view keeps
// uniform rows (BusMonitorView: nothing to lay out, however many lines it holds). A line the
// view's edge cuts gets its whole text as a tool tip.
//
// New lines are looked at when a view first asks for sizes after they arrived; emptying the model
// or another font starts anew. Measuring a line shapes its text, which a burst of telegrams cannot
// afford line by line, so the delegate keeps the width of each of a line's pieces (its head, its
// sender's name, its tail; BusMonitorModel::Pieces) and measures a line whole only when the sum of
// its pieces comes near the widest line so far: the widest line is always measured whole.
// User-interface thread only.
class BusMonitorDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    BusMonitorDelegate(const BusMonitorModel &model, QObject *parent);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

public slots:
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

private:
    int textMargin(const QStyleOptionViewItem &option) const;
    void startMeasure() const;
    // The pieces' widths of row, summed; unknown pieces are measured now.
    qreal piecesWidth(const QFontMetricsF &metrics, int row) const;

    const BusMonitorModel &m_model;
    mutable QFont m_measuredFont;
    mutable int m_measured = 0;
    mutable int m_widest = 0;
    // By piece number; below zero while not yet measured.
    mutable std::vector<float> m_headWidths;
    mutable std::vector<float> m_senderWidths;
    mutable std::vector<float> m_tailWidths;
};
