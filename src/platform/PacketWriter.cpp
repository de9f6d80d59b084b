// The writing half of the data packet (DataPacket.h); the reading half is DataPacket.cpp.

#include "platform/DataPacket.h"

#include "platform/PacketValues.h"
#include "platform/TableStore.h"

namespace dvtable {

using namespace packet;

namespace {

// Maps a column's type to the packet's fieldtype text. Integer and AutoInc both give "i4" and are
// told apart only by the SUBTYPE that writePacket adds.
const char *canonicalType(FieldType type)
{
    switch (type) {
    case FieldType::String: return "string";
    case FieldType::Integer: return "i4";
    case FieldType::SmallInt: return "i2";
    case FieldType::Boolean: return "boolean";
    case FieldType::Memo: return "bin.hex";
    case FieldType::Time: return "time";
    case FieldType::Date: return "date";
    case FieldType::DateTime: return "dateTime";
    case FieldType::AutoInc: return "i4";
    }
    // Reached only for a value outside the listed cases, which is then written as a string.
    return "string";
}

// extras: the row's attributes that name no column, written after its values as they were read.
template<typename Cells>
void writeRow(std::string &out, const TableStore &store, const Cells &cells, int rowState, const std::string *extras,
              const Cell *compareWith = nullptr)
{
    // `cells` maps a column index to that row's cell. With `compareWith`, only columns whose cell
    // differs from the same index there are written. Two non-null cells of a text column with
    // equal text count as the same. For example, a column changed from a value to NullCell is
    // written as an empty attribute. Without `compareWith`, null cells are left out.
    out += "<ROW";
    // A state of 0, used for unchanged rows, gets no RowState attribute.
    if (rowState) {
        out += " RowState=\"";
        appendNumber(out, rowState);
        out += '"';
    }
    const int n = store.columnCount();
    for (int c = 0; c < n; ++c) {
        const Cell cell = cells(c);
        if (compareWith) {
            // A modification carries only what changed; an emptied value is written empty.
            const Cell was = compareWith[c];
            const bool same = cell == was
                || (cell != NullCell && was != NullCell && isTextType(store.columns()[c].type)
                    && store.text(cell) == store.text(was));
            if (same)
                continue;
        } else if (cell == NullCell) {
            continue;
        }
        out += ' ';
        out += store.columns()[c].nameUtf8;
        out += "=\"";
        if (cell != NullCell)
            appendValue(out, store, c, cell);
        out += '"';
    }
    // Extra attributes are appended exactly as stored, after all column values.
    if (extras)
        out += *extras;
    out += "/>";
}


} // namespace

// Builds the whole packet as one string: XML header, optional DOCTYPE, FIELDS, then PARAMS with
// change log and autoinc value, then ROWDATA. The reserve is only a size estimate.
std::string writePacket(const TableStore &store)
{
    std::string out;
    const std::size_t rows = store.liveRows().size();
    out.reserve(256 + store.columnCount() * 64 + rows * (store.columnCount() * 16 + 16));
    out += "<?xml version=\"1.0\" standalone=\"yes\"?>\n";
    if (!store.doctype().empty()) {
        out += "<!DOCTYPE ";
        out += store.doctype();
        out += ">\n";
    }
    out += "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>";
    bool hasAutoInc = false;
    for (const Column &c : store.columns()) {
        out += "<FIELD attrname=\"";
        escapeInto(out, c.nameUtf8);
        out += "\" fieldtype=\"";
        // A column with no stored fieldType gets the canonical type and subtype; one with a stored
        // fieldType keeps it, with its extra attributes written verbatim.
        if (c.fieldType.empty()) {
            out += canonicalType(c.type);
            out += '"';
            if (c.type == FieldType::String && c.size > 0) {
                out += " WIDTH=\"";
                appendNumber(out, c.size);
                out += '"';
            }
            if (c.type == FieldType::Memo)
                out += " SUBTYPE=\"Text\"";
            if (c.type == FieldType::AutoInc)
                out += " SUBTYPE=\"Autoinc\"";
        } else {
            escapeInto(out, c.fieldType);
            out += '"';
            if (c.size > 0) {
                out += " WIDTH=\"";
                appendNumber(out, c.size);
                out += '"';
            }
            out += c.extraAttributes;
        }
        out += "/>";
        hasAutoInc = hasAutoInc || c.type == FieldType::AutoInc;
    }
    out += "</FIELDS><PARAMS";
    out += store.paramsAttributes();

    // Rows first, into a second buffer, so that the change log can go into PARAMS.
    std::string rowsOut;
    // The rows are built in their own buffer because CHANGE_LOG must be written inside PARAMS,
    // which comes before ROWDATA.
    rowsOut.reserve(rows * (store.columnCount() * 16 + 16));
    std::string log;
    // The 1-based position of each written ROW; dead rows take none. For unchanged, modified,
    // inserted, the modified row's original is 2 and its change 3, logging "3 2" and the kind; the
    // inserted row is 4, logging "4 0" and its kind.
    std::uint32_t number = 0;
    auto addLog = [&log](std::uint32_t row, std::uint32_t original, int kind) {
        if (!log.empty())
            log += ' ';
        appendNumber(log, row);
        log += ' ';
        appendNumber(log, original);
        log += ' ';
        appendNumber(log, kind);
    };
    for (std::uint32_t row = 0; row < store.rowSlots(); ++row) {
        const std::uint8_t state = store.state(row);
        const std::string *extras = store.extraAttributes(row);
        const auto cells = [&store, row](int c) { return store.cell(row, c); };
        const auto originalCells = [&store, row](int c) { return (*store.original(row))[std::size_t(c)]; };
        switch (state) {
        case RowDead:
            break;
        case RowUnchanged:
            writeRow(rowsOut, store, cells, 0, extras);
            // Unchanged rows take a position but no log entry.
            ++number;
            break;
        case RowInserted:
            writeRow(rowsOut, store, cells, RowInserted, extras);
            addLog(++number, 0, RowInserted);
            break;
        case RowModified: {
            const std::vector<Cell> *original = store.original(row);
            // A modified row is written twice: first all its original values as RowOriginal, then
            // only the changed columns.
            writeRow(rowsOut, store, originalCells, RowOriginal, extras);
            const std::uint32_t originalNumber = ++number;
            writeRow(rowsOut, store, cells, RowModified, extras, original->data());
            addLog(++number, originalNumber, RowModified);
            break;
        }
        case RowDeleted: {
            const std::vector<Cell> *original = store.original(row);
            // A deleted row is written with its original values when it has them, else with its
            // current ones.
            if (original)
                writeRow(rowsOut, store, originalCells, RowDeleted, extras);
            else
                writeRow(rowsOut, store, cells, RowDeleted, extras);
            addLog(++number, 0, RowDeleted);
            break;
        }
        default:
            break;
        }
    }
    if (!log.empty()) {
        out += " CHANGE_LOG=\"";
        out += log;
        out += '"';
    }
    // AUTOINCVALUE appears only when some column is AutoInc.
    if (hasAutoInc) {
        out += " AUTOINCVALUE=\"";
        appendNumber(out, store.peekAutoInc());
        out += '"';
    }
    out += "/></METADATA><ROWDATA>";
    out += rowsOut;
    out += "</ROWDATA></DATAPACKET>\n";
    return out;
}


} // namespace dvtable
