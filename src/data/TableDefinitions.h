#pragma once

#include <vector>

#include <QString>

#include "platform/TClientDataSet.h"

// The built-in definition of every project table: the stored columns in file order (used to
// create a missing file), the fields the table presents, and its indexes. Creation, binding and
// the tests all take a table's layout from here.

struct PresentedField
{
    QString name;
    FieldType type;
    int size = 0;
    bool calculated = false;
};

struct TableDefinition
{
    QString name;
    std::vector<FieldDef> stored;
    std::vector<PresentedField> fields;
    std::vector<IndexDef> indexes;
    QString activeIndex;
};

// How an action-line table derives its module id before a post.
struct ActionTableInfo
{
    QString table;          // component name, "cdsQUV"
    QString stem;           // file stem, "QUV"
    QString moduleIdField;  // stored name of the module-id column, "QUvModuleID"
    bool moduleIdIsText;    // text column (the number's decimal text) or integer column
    bool switchRegisterForm;  // (Switch - 1) * 5 + Register + 1 + Group * 100 + Address
};

const TableDefinition &MembersDefinition();
const TableDefinition &ReadOutDefinition();
const TableDefinition &BusMonitorDefinition();
const TableDefinition &ReadBusMonitorDefinition();

// The twenty action-line tables, in the order of their components.
const std::vector<ActionTableInfo> &ActionTableInfos();
const ActionTableInfo &ActionTableInfoOf(const QString &table);
const TableDefinition &ActionTableDefinition(const QString &table);

// Declares def on a closed cursor: stored definition, presented and calculated fields, indexes.
void ApplyDefinition(TClientDataSet &dataSet, const TableDefinition &def);
