/*
 * Keeps each telegram as a packed Entry in a deque and builds its text only when asked. Append
 * stores the entry and arms a single-shot timer, Publish later announces every row added since,
 * and data builds lines from their pieces. Views see m_published rows while Count covers every
 * stored one; Clear empties the entries and the sender table together inside one reset.
 */
#include "app/BusMonitorModel.h"

#include <QTimer>

namespace {

// Rows reach the view at most this often: a busy bus repaints the monitor ten times a second, not
// once per telegram.
constexpr int kPublishMs = 100;

} // namespace

BusMonitorModel::BusMonitorModel(const QStringList &functionNames, QObject *parent)
    : QAbstractListModel(parent)
    , m_functionNames(functionNames)
    , m_publishTimer(new QTimer(this))
{
    m_publishTimer->setSingleShot(true);
    m_publishTimer->setInterval(kPublishMs);
    connect(m_publishTimer, &QTimer::timeout, this, &BusMonitorModel::Publish);
}

void BusMonitorModel::Append(quint8 lsb, quint8 msb, const QString &senderName, const QTime &time)
{
    Entry entry;
    entry.lsb = lsb;
    entry.msb = msb;
    // Seconds of the day run from 0 to 86399 and fit the 17-bit field; an invalid time gives 0,
    // which shows as " (0:0:0)".
    entry.second = quint64(time.isValid() ? time.msecsSinceStartOfDay() / 1000 : 0);
    entry.sender = senderNumber(senderName);
    m_entries.push_back(entry);
    // Only the first Append after a quiet spell starts the timer, so one batch covers everything
    // appended in the next 100 ms.
    if (!m_publishTimer->isActive())
        m_publishTimer->start();
}

void BusMonitorModel::Clear()
{
    // Stopped first, so a pending Publish cannot announce rows after the reset. Sender numbers
    // restart here too.
    m_publishTimer->stop();
    beginResetModel();
    m_entries.clear();
    m_published = 0;
    m_senderNames.clear();
    m_senderNumbers.clear();
    endResetModel();
}

void BusMonitorModel::Publish()
{
    const int count = Count();
    if (count == m_published)
        return;
    // Example: with 3 rows published and 7 kept, rows 3 to 6 are announced together.
    beginInsertRows(QModelIndex(), m_published, count - 1);
    m_published = count;
    endInsertRows();
}

QString BusMonitorModel::Line(int row) const
{
    if (row < 0 || row >= Count())
        return QString();
    const Pieces pieces = LinePieces(row);
    return Head(pieces.head) + SenderName(pieces.sender) + Tail(pieces.second);
}

BusMonitorModel::Pieces BusMonitorModel::LinePieces(int row) const
{
    if (row < 0 || row >= Count())
        return {};
    const Entry &e = m_entries[std::size_t(row)];
    return {int(e.msb) << 8 | int(e.lsb), int(e.sender), int(e.second)};
}

QString BusMonitorModel::Head(int head) const
{
    const int lsb = head & 0xFF;
    const int msb = head >> 8 & 0xFF;
    // The function is the high nibble of msb. Head 0x2105 gives function 2, then 1 and 5. A code
    // past the names list shows as its number.
    const int function = msb >> 4;
    const QString functionName =
        function < m_functionNames.size() ? m_functionNames.at(function) : QString::number(function);
    return functionName + QLatin1Char(' ') + QString::number(msb & 0x0F) + QLatin1Char(' ') + QString::number(lsb)
           + QLatin1String(" - ");
}

QString BusMonitorModel::SenderName(int sender) const
{
    return sender >= 0 && sender < m_senderNames.size() ? m_senderNames.at(sender) : QString();
}

QString BusMonitorModel::Tail(int second) const
{
    // Second 32707 gives " (9:5:7)", with no zero padding.
    return QLatin1String(" (") + QString::number(second / 3600) + QLatin1Char(':') + QString::number(second / 60 % 60)
           + QLatin1Char(':') + QString::number(second % 60) + QLatin1Char(')');
}

int BusMonitorModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_published;
}

QVariant BusMonitorModel::data(const QModelIndex &index, int role) const
{
    // Rows stored but not yet published stay invisible to views.
    if (!index.isValid() || index.row() >= m_published)
        return {};
    if (role == Qt::DisplayRole)
        return Line(index.row());
    return {};
}

quint32 BusMonitorModel::senderNumber(const QString &name)
{
    const auto it = m_senderNumbers.constFind(name);
    if (it != m_senderNumbers.constEnd())
        return it.value();
    // A new name gets the next number in order of arrival; a repeated name keeps its old one.
    const quint32 number = quint32(m_senderNames.size());
    m_senderNames.append(name);
    m_senderNumbers.insert(name, number);
    return number;
}
