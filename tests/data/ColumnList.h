#pragma once

#include <regex>

#include <QByteArray>
#include <QRegularExpression>
#include <QStringList>

#include "platform/TClientDataSet.h"

// Expected column lists in a short form, one "Name:kind" per column, separated by blanks: kind
// s<width> is text of that width, i4 and i2 are 32- and 16-bit integers, b a Boolean, and
// "Param1-16:b" stands for Param1 to Param16. Each column comes back as one text,
// "Name string 20", "Group i4", "On_Off boolean", so a failed comparison shows the column.
inline QStringList ExpectedColumns(const QString &layout)
{
    static const QRegularExpression range(QStringLiteral("^(\\D+)(\\d+)-(\\d+)$"));
    QStringList columns;
    for (const QString &item : layout.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString name = item.section(QLatin1Char(':'), 0, 0);
        const QString kind = item.section(QLatin1Char(':'), 1);
        const QString type = kind.startsWith(QLatin1Char('s')) ? QLatin1String("string ") + kind.mid(1)
            : kind == QLatin1String("b")                        ? QStringLiteral("boolean")
                                                                : kind;
        const QRegularExpressionMatch m = range.match(name);
        if (!m.hasMatch()) {
            columns << name + QLatin1Char(' ') + type;
            continue;
        }
        for (int i = m.captured(2).toInt(); i <= m.captured(3).toInt(); ++i)
            columns << m.captured(1) + QString::number(i) + QLatin1Char(' ') + type;
    }
    return columns;
}

// The field definitions of a table file, in file order, in the form of ExpectedColumns.
inline QStringList FileColumns(const QByteArray &file)
{
    static const std::regex field(R"re(<FIELD attrname="([^"]+)" fieldtype="([^"]+)"(?: WIDTH="(\d+)")?)re");
    QStringList columns;
    const std::string text = file.toStdString();
    for (auto it = std::sregex_iterator(text.begin(), text.end(), field); it != std::sregex_iterator(); ++it) {
        QString column = QString::fromStdString((*it)[1].str()) + QLatin1Char(' ') + QString::fromStdString((*it)[2].str());
        if ((*it)[3].matched)
            column += QLatin1Char(' ') + QString::fromStdString((*it)[3].str());
        columns << column;
    }
    return columns;
}

// The fields a cursor presents, in order, in the form of ExpectedColumns.
inline QStringList CursorColumns(const TClientDataSet &cursor)
{
    QStringList columns;
    for (int i = 0; i < cursor.FieldCount(); ++i) {
        const TField &f = cursor.Field(i);
        switch (f.DataType()) {
        case FieldType::String: columns << f.FieldName() + QStringLiteral(" string ") + QString::number(f.Size()); break;
        case FieldType::Integer: columns << f.FieldName() + QStringLiteral(" i4"); break;
        case FieldType::SmallInt: columns << f.FieldName() + QStringLiteral(" i2"); break;
        case FieldType::Boolean: columns << f.FieldName() + QStringLiteral(" boolean"); break;
        default: columns << f.FieldName() + QStringLiteral(" other"); break;
        }
    }
    return columns;
}
