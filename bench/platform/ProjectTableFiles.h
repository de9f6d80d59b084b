#pragma once

// Table files shaped like the ones real projects hold, for the open benchmarks: every column
// filled, about one value in ten with a character the file must escape (&, " or <), about 200
// bytes a keypad line, written by the program's own packet writer.
//
// Keypads were added one after the other, each with its lines in ActionNr order, and their member
// ids are not handed out in order: the file's order is not the order of the keypad index, so
// opening it sorts for real.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <QString>

#include "platform/DataPacket.h"
#include "platform/TClientDataSet.h"
#include "platform/TableStore.h"

namespace projectfiles {

using dvtable::Cell;
using dvtable::NullCell;

constexpr int kLinesPerKeypad = 110;

// Member ids spread over the id space in no particular order (6007 and 100000 are coprime).
inline std::string memberId(int member)
{
    const int n = int((std::int64_t(member) * 6007 + 1234) % 100000);
    std::string id = std::to_string(n);
    return "KP" + std::string(5 - id.size(), '0') + id;
}

namespace detail {

inline const char *pick(std::mt19937 &random, const std::vector<const char *> &from)
{
    return from[random() % from.size()];
}

// Names people give rooms, scenes and functions; the second list has the characters to escape.
inline std::string nameValue(std::mt19937 &random, bool escaped)
{
    static const std::vector<const char *> plain = {"Hall",    "Kitchen", "Garage", "Office", "Bath",
                                                    "Stairs",  "Porch",   "Attic",  "Garden", "Den"};
    static const std::vector<const char *> marked = {"Bed & bath", "Spot \"A\"", "Zone <2", "Tom & Ann",
                                                     "\"Main\"", "Hi & lo"};
    std::string out = escaped ? pick(random, marked) : pick(random, plain);
    if (!escaped && random() % 8 == 0) {
        out += ' ';
        out += std::to_string(1 + random() % 20);
    }
    return out;
}

inline std::string functionValue(std::mt19937 &random, bool escaped)
{
    static const std::vector<const char *> plain = {"Toggle", "On", "Off", "Dim up", "Dim down", "Scene", "Pulse"};
    static const std::vector<const char *> marked = {"Up & down", "On<Off", "\"All\" off"};
    return escaped ? pick(random, marked) : pick(random, plain);
}

inline Cell numberOr(std::mt19937 &random, int below)
{
    return Cell(random() % unsigned(below));
}

// A value for a column no rule below names, by its type.
inline Cell genericCell(dvtable::TableStore &store, std::mt19937 &random, FieldType type, bool escaped)
{
    switch (type) {
    case FieldType::String:
    case FieldType::Memo: {
        const std::string text = nameValue(random, escaped);
        return store.textCell(text.data(), text.size());
    }
    case FieldType::Boolean:
        return Cell(random() % 2);
    default:
        return numberOr(random, 256);
    }
}

inline void addColumns(dvtable::TableStore &store, const std::vector<FieldDef> &stored)
{
    for (const FieldDef &def : stored) {
        dvtable::Column column;
        column.name = def.name;
        column.type = def.type;
        column.size = def.type == FieldType::String ? def.size : 0;
        store.addColumn(std::move(column));
    }
}

} // namespace detail

// A keypad-line table of the given layout (the common action-line layout: QUvModuleID, MemberID,
// ActionID, Function, On_Off, ActionNr, Aad, Agr, Afct, AName, DataAd, DataGr, DataName) with
// rows lines over rows / kLinesPerKeypad keypads; ActionID names one of targets members that
// follow the keypads in the member table, or DATAW.
inline std::string keypadPacket(const std::vector<FieldDef> &stored, int rows, int targets)
{
    dvtable::TableStore store;
    detail::addColumns(store, stored);
    const int keypads = (rows + kLinesPerKeypad - 1) / kLinesPerKeypad;
    std::mt19937 random(7);
    for (int i = 0; i < rows; ++i) {
        const int keypad = i / kLinesPerKeypad;
        const int nr = 1 + i % kLinesPerKeypad;
        const bool data = nr >= 23;
        const std::uint32_t row = store.appendLoadedRow(dvtable::RowUnchanged);
        for (int c = 0; c < store.columnCount(); ++c) {
            const dvtable::Column &column = store.columns()[std::size_t(c)];
            const std::string &name = column.nameUtf8;
            // One value in ten escapes: all of them fall on the three free texts of a row.
            const bool escaped = random() % 100 < 43;
            std::string text;
            Cell cell = NullCell;
            if (name.ends_with("ModuleID")) {
                if (column.type == FieldType::String)
                    text = std::to_string(200 + keypad % 1000 + nr);
                else
                    cell = 200 + keypad % 1000 + nr;
            } else if (name == "MemberID") {
                text = memberId(keypad);
            } else if (name == "ActionID") {
                text = data ? "DATAW" : memberId(keypads + int(random() % unsigned(targets)));
            } else if (name == "ActionNr") {
                cell = nr;
            } else if (name == "Function") {
                cell = detail::numberOr(random, 64);
            } else if (name == "Agr" || name == "DataGr") {
                cell = detail::numberOr(random, 16);
            } else if (name == "Afct") {
                text = detail::functionValue(random, escaped);
            } else if (name == "AName" || name == "DataName") {
                text = detail::nameValue(random, escaped);
            } else {
                cell = detail::genericCell(store, random, column.type, escaped);
            }
            if (!text.empty())
                cell = store.textCell(text.data(), text.size());
            store.setCell(row, c, cell);
        }
    }
    store.finishLoading();
    return dvtable::writePacket(store);
}

// A member table of the given layout: keypads keypads (the members keypadPacket's lines belong
// to), then others targets of keypad lines.
inline std::string memberPacket(const std::vector<FieldDef> &stored, int keypads, int others)
{
    dvtable::TableStore store;
    detail::addColumns(store, stored);
    std::mt19937 random(11);
    for (int i = 0; i < keypads + others; ++i) {
        const bool keypad = i < keypads;
        const std::uint32_t row = store.appendLoadedRow(dvtable::RowUnchanged);
        for (int c = 0; c < store.columnCount(); ++c) {
            const dvtable::Column &column = store.columns()[std::size_t(c)];
            const std::string &name = column.nameUtf8;
            const bool escaped = random() % 100 < 10;
            std::string text;
            Cell cell = NullCell;
            if (name == "MemberID") {
                text = memberId(i);
            } else if (name == "Version") {
                text = keypad ? "QUV_45" : "QWT_5";
            } else if (name == "MemberType") {
                cell = keypad ? 6 : 1;
            } else if (name == "Group") {
                cell = i / 256 % 16;
            } else if (name == "Address") {
                cell = i % 256;
            } else {
                cell = detail::genericCell(store, random, column.type, escaped);
            }
            if (!text.empty())
                cell = store.textCell(text.data(), text.size());
            store.setCell(row, c, cell);
        }
    }
    store.finishLoading();
    return dvtable::writePacket(store);
}

} // namespace projectfiles
