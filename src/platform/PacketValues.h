#pragma once

// The value forms of the data packet (see DataPacket.h), read and written, and the UTF-8 checks of
// the reader.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/TableStore.h"

namespace dvtable::packet {

bool isValidUtf8(const char *data, std::size_t size);
// The length of the valid UTF-8 sequence at p (whose first byte is 0x80 or above); 0 when the
// bytes there are no UTF-8.
std::size_t utf8SequenceLength(const unsigned char *p, const unsigned char *end);

// A decimal integer with an optional sign; false for anything else and for NullCell's value.
bool parseInteger(std::string_view text, std::int64_t &out);
// A non-empty value of a column of type type, in any form the readers take.
bool parseValue(FieldType type, std::string_view text, Cell &cell);

// text with &, <, >, " and control characters escaped.
void escapeInto(std::string &out, std::string_view text);
void appendNumber(std::string &out, std::int64_t v);
// The written form of a non-empty cell of the column.
void appendValue(std::string &out, const TableStore &store, int column, Cell cell);

} // namespace dvtable::packet
