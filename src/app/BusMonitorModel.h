#pragma once

#include <deque>

#include <QAbstractListModel>
#include <QHash>
#include <QStringList>
#include <QTime>

class QTimer;

// The bus monitor's lines. A telegram is kept in eight bytes (its two bytes, the second of the
// day and the sender's name as a number into a table of distinct names) and its line is made only
// when a view asks for it, so the monitor can run for days; its view (BusMonitorView) keeps
// nothing per row. New rows reach views in batches, so a burst of telegrams costs the view one
// update and one paint instead of one per telegram.
class BusMonitorModel : public QAbstractListModel
{
    Q_OBJECT

public:
    // functionNames: the sixteen function names, by function code.
    explicit BusMonitorModel(const QStringList &functionNames, QObject *parent = nullptr);

    // Adds the line of a telegram received at time from the named sender (one blank for none).
    void Append(quint8 lsb, quint8 msb, const QString &senderName, const QTime &time);
    void Clear();

    // Every telegram kept, including those not yet passed to views.
    int Count() const { return int(m_entries.size()); }
    // Head + SenderName + Tail of the row's pieces.
    QString Line(int row) const;

    // A line is three pieces, each known by a number: its head ("Set 1 5 - ", numbered by the
    // telegram's two bytes), the sender's name (numbered until the model is emptied) and its tail
    // (" (9:5:7)", numbered by the second of the day). A view can keep what it learnt of a piece
    // instead of looking at every line.
    struct Pieces
    {
        int head = 0;
        int sender = 0;
        int second = 0;
    };
    Pieces LinePieces(int row) const;
    QString Head(int head) const;
    QString SenderName(int sender) const;
    QString Tail(int second) const;
    static constexpr int Heads = 65536;
    static constexpr int Seconds = 86400;

    // Passes the rows added since the last batch to views now.
    void Publish();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // The height of a row; its width is the view's business (BusMonitorDelegate).
    static constexpr int RowHeight = 17;

private:
    struct Entry
    {
        quint64 lsb : 8;
        quint64 msb : 8;
        quint64 second : 17;
        quint64 sender : 31;
    };
    static_assert(sizeof(Entry) == 8);

    quint32 senderNumber(const QString &name);

    QStringList m_functionNames;
    std::deque<Entry> m_entries;
    int m_published = 0;
    QStringList m_senderNames;
    QHash<QString, quint32> m_senderNumbers;
    QTimer *m_publishTimer;
};
