#pragma once

#include <QFont>
#include <QStyledItemDelegate>

class BusMonitorModel;

// Draws the bus monitor's lines whole, never shortened, and gives every row the width of the
// widest line so far, so the monitor scrolls sideways to the end of any line while its view keeps
// uniform rows (BusMonitorView: nothing to lay out, however many lines it holds). A line the
// view's edge cuts gets its whole text as a tool tip.
//
// Each line is measured once, when a view first asks for sizes after it arrived; emptying the
// model starts the measure anew. User-interface thread only.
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

    const BusMonitorModel &m_model;
    mutable QFont m_measuredFont;
    mutable int m_measured = 0;
    mutable int m_widest = 0;
};
