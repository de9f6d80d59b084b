// Fuzz target of the data-packet reader: any input either opens as a table or is refused with a
// TableError. Anything else (another exception, a crash, a leak, a hang) is a finding, and so is
// a packet that the direct reading and the full XML parse read differently.
//
// Run: fuzz_datapacket -max_total_time=60 corpus-copy/ tests/platform/fuzz/corpus/

#include <cstddef>
#include <cstdint>

#include <QByteArray>

#include "platform/DataPacket.h"
#include "platform/Errors.h"
#include "platform/TClientDataSet.h"
#include "platform/TableStore.h"

namespace {

// The packet as the reader made it, written out; empty when it was refused.
std::string readAndWrite(const QByteArray &bytes, bool throughDom)
{
    try {
        const auto store = throughDom ? dvtable::readPacketThroughDom(bytes) : dvtable::readPacket(bytes);
        return dvtable::writePacket(*store);
    } catch (const TableError &) {
        return std::string();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (readAndWrite(bytes, false) != readAndWrite(bytes, true))
        __builtin_trap();

    TClientDataSet table;
    try {
        table.SetXMLData(bytes);
    } catch (const TableError &) {
        return 0;
    }
    // An accepted packet must survive being read, indexed, filtered and written again.
    for (table.First(); !table.Eof(); table.Next()) {
        for (int i = 0; i < table.FieldCount(); ++i) {
            TField &f = table.Field(i);
            (void)f.IsNull();
            (void)f.AsString();
            (void)f.Value();
        }
    }
    if (table.FieldCount() > 0) {
        table.SetIndexFieldNames(table.Field(0).FieldName());
        table.Last();
        try {
            table.SetFilter(QStringLiteral("[%1] >= 'a*'").arg(table.Field(0).FieldName()));
            table.SetFiltered(true);
        } catch (const TableError &) {
            // A field name the filter syntax cannot hold is refused, which is fine.
        }
        (void)table.RecordCount();
        table.SetFiltered(false);
    }
    const QByteArray written = table.XMLData();
    TClientDataSet again;
    again.SetXMLData(written);  // what we write, we must read: a TableError here is a finding
    if (again.RecordCount() != table.RecordCount())
        __builtin_trap();
    return 0;
}
