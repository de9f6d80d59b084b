#pragma once

#include <QString>
#include <QStringList>

#include "data/TableDefinitions.h"

// The built-in definitions of the touch-screen designer's tables (pages, buttons, actions,
// reactions, settings, added members, their scratch mirrors and the status table) and of the
// audio-player, wake-on-LAN, reaction and external-message tables.
//
// Where a table's field declares another width than its stored column, the field takes the stored
// width: the file's definition is what the family's other programs read, so no value may outgrow it.

// Every table defined here, by component name ("cdsMTBut").
const QStringList &ScreenTableNames();
// The definition of one of them; std::out_of_range for any other name.
const TableDefinition &ScreenTableDefinition(const QString &table);
