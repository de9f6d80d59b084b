#pragma once

// Small tables shaped like the project's: a member table and a keypad (action-line) table.

#include <ostream>

#include <QString>

#include "platform/TClientDataSet.h"

// Readable QString values in test failures.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace tabletest {

inline QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// The stored definition of a cut-down member table.
inline void defineMembers(TClientDataSet &t)
{
    t.AddFieldDef(s("MemberID"), FieldType::String, 20);
    t.AddFieldDef(s("Name"), FieldType::String, 100);
    t.AddFieldDef(s("Group"), FieldType::Integer);
    t.AddFieldDef(s("Address"), FieldType::Integer);
    t.AddFieldDef(s("Version"), FieldType::String, 20);
    t.AddFieldDef(s("On_Off"), FieldType::Boolean);
}

// The keypad table's stored columns, in order.
inline void defineKeypad(TClientDataSet &t)
{
    t.AddFieldDef(s("QUvModuleID"), FieldType::String, 20);
    t.AddFieldDef(s("MemberID"), FieldType::String, 20);
    t.AddFieldDef(s("ActionID"), FieldType::String, 20);
    t.AddFieldDef(s("Function"), FieldType::Integer);
    t.AddFieldDef(s("On_Off"), FieldType::Boolean);
    t.AddFieldDef(s("ActionNr"), FieldType::Integer);
    t.AddFieldDef(s("Aad"), FieldType::Integer);
    t.AddFieldDef(s("Agr"), FieldType::Integer);
    t.AddFieldDef(s("Afct"), FieldType::String, 20);
    t.AddFieldDef(s("AName"), FieldType::String, 40);
    t.AddFieldDef(s("DataAd"), FieldType::Integer);
    t.AddFieldDef(s("DataGr"), FieldType::Integer);
    t.AddFieldDef(s("DataName"), FieldType::String, 40);
}

inline void addMember(TClientDataSet &t, const char *id, const char *name, int group, int address, const char *version)
{
    t.Append();
    t.FieldByName(s("MemberID")).SetAsString(s(id));
    t.FieldByName(s("Name")).SetAsString(s(name));
    t.FieldByName(s("Group")).SetAsInteger(group);
    t.FieldByName(s("Address")).SetAsInteger(address);
    t.FieldByName(s("Version")).SetAsString(s(version));
    t.Post();
}

inline void addLine(TClientDataSet &t, const char *member, int actionNr, const char *actionId, const char *dataName)
{
    t.Append();
    t.FieldByName(s("MemberID")).SetAsString(s(member));
    t.FieldByName(s("ActionNr")).SetAsInteger(actionNr);
    if (*actionId)
        t.FieldByName(s("ActionID")).SetAsString(s(actionId));
    if (*dataName)
        t.FieldByName(s("DataName")).SetAsString(s(dataName));
    t.Post();
}

// The values of one field over the cursor's view, joined by commas; leaves the cursor on the last row.
inline QString column(TClientDataSet &t, const char *field)
{
    QStringList out;
    for (t.First(); !t.Eof(); t.Next())
        out.append(t.FieldByName(s(field)).AsString());
    return out.join(QLatin1Char(','));
}

} // namespace tabletest
