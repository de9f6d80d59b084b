#pragma once

#include <initializer_list>

#include <QStringList>

// A fixed, ordered list of texts read by index. Stored data is used as an index, so a position
// outside the list gives an empty text instead of undefined behaviour.
class StringList
{
public:
    StringList() = default;
    StringList(std::initializer_list<QString> items)
        : m_items(items)
    {
    }
    explicit StringList(QStringList items)
        : m_items(std::move(items))
    {
    }

    int count() const { return int(m_items.size()); }
    bool isEmpty() const { return m_items.isEmpty(); }

    QString operator[](qsizetype index) const
    {
        return index >= 0 && index < m_items.size() ? m_items.at(index) : QString();
    }

    // Position of the first entry equal to text without regard to case, -1 when none is.
    int indexOf(const QString &text) const
    {
        for (qsizetype i = 0; i < m_items.size(); ++i) {
            if (m_items.at(i).compare(text, Qt::CaseInsensitive) == 0)
                return int(i);
        }
        return -1;
    }

    void append(const QString &text) { m_items.append(text); }
    void clear() { m_items.clear(); }

    const QStringList &items() const { return m_items; }
    auto begin() const { return m_items.cbegin(); }
    auto end() const { return m_items.cend(); }

private:
    QStringList m_items;
};
