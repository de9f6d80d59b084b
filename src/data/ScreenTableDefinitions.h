#pragma once

#include <QString>

#include "data/TableDefinitions.h"

// The built-in definitions of the touch-screen designer's tables (pages, buttons, actions,
// reactions, settings, added members, their scratch mirrors and the status table) and of the
// audio-player, wake-on-LAN, reaction and external-message tables.
//
// Where a table's field declares another width than its stored column, the field takes the stored
// width: the file's definition is what the family's other programs read, so no value may outgrow it.

// The definition of a table by component name ("cdsMTBut"); std::out_of_range for a table not
// defined here.
const TableDefinition &ScreenTableDefinition(const QString &table);
