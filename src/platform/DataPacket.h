#pragma once

// The XML data-packet form of the product family's table files.
//
// Written: a header line `<?xml version="1.0" standalone="yes"?>`, then on one line
// `<DATAPACKET Version="2.0"><METADATA><FIELDS>` with one FIELD element per stored column
// (`<FIELD attrname="MemberID" fieldtype="string" WIDTH="20"/>`, `fieldtype="i4"`, `"i2"`,
// `"boolean"`, `"bin.hex" SUBTYPE="Text"` for memo text, `"date"`, `"time"`, `"dateTime"`,
// `"i4" SUBTYPE="Autoinc"`), `</FIELDS><PARAMS .../></METADATA><ROWDATA>` with one ROW per row
// whose attributes hold the non-empty values, `</ROWDATA></DATAPACKET>`. UTF-8; &, <, >, " and
// control characters escaped. A column read from a file is written back with the fieldtype and
// extra attributes it had (an "i2" stays "i2"), and unknown PARAMS attributes survive, as do the
// attributes of a ROW that name no field: they stay with their row, after its values. So do a
// WIDTH="0" and a DOCTYPE that declares nothing (written on its own line after the header).
//
// Values: integers in decimal, Booleans TRUE/FALSE, dates YYYYMMDD, times HH:MM:SSmmm,
// date-times YYYYMMDDTHH:MM:SSmmm (the readers also take ISO forms). An empty attribute value,
// or a missing attribute, is an empty value.
//
// The change log (written when changes are pending, read from any packet): PARAMS CHANGE_LOG holds
// triples "row original kind" (rows numbered from 1 in ROWDATA order, original 0 for none); ROW
// carries RowState (4 inserted, 8 modified, 2 deleted, 1 the original of a modified row, 64
// detail updates; bit flags, the RowState attribute wins over the triple's kind). A change log
// that cannot be applied exactly is refused: a row or an original that does not exist, a row that
// changes itself or is changed by two, rows that change each other in a loop, a row listed twice
// with different changes, and RowState given twice in a row.
// - A modified row names its original (or an earlier modification of it) in its triple and stands
//   in its place; in a modified row a missing attribute keeps the value of the row it modifies,
//   and an empty attribute value empties the field.
// - A deleted row is pending deletion: it is not shown, and its values are those it carries.
// - An inserted row is shown as a pending insert (inserted and then modified: still an insert).
// - An original (1) that nothing modifies is an ordinary row. Detail updates (64) are ignored.
// The rows read in this way come out in the order of their originals, with their changes pending.
//
// Reading takes any well-formed packet: UTF-8, UTF-16/32 with a byte-order mark, a declaration
// of Latin-1, windows-1252 or US-ASCII (each decoded as itself; a byte that is no character of it,
// such as windows-1252's undefined 0x81, is refused), or, without a declaration, bytes that hold
// no UTF-8 character of more than one byte and are no valid UTF-8: read as windows-1252, with its
// five undefined bytes refused. Refused too, since any reading of them would change characters at
// the next save: bytes that are no valid UTF-8 under a declaration of UTF-8 or a UTF-8 byte-order
// mark, and, without a declaration, UTF-8 characters beside bytes that are no UTF-8. Any other
// declared encoding, and anything else, is a TableError.
// A packet is one DATAPACKET root holding one METADATA (one FIELDS, at most one PARAMS) and at
// most one ROWDATA of ROW elements. A second root, an element anywhere else, a second of them,
// or text among them is refused, since the next save would drop it; blanks, comments and
// processing instructions are passed over. So is a DOCTYPE, unless it declares anything; a
// reference to an entity other than XML's five, or a character reference to no character, is
// refused, since the next save would write it back as text.

#include <memory>
#include <string>

#include <QByteArray>

namespace dvtable {

class TableStore;

// Parses the packet; bytes may be changed (the parse works in place). Throws TableError, whose
// message is "Ongeldig tabelbestand: " and the reason in Dutch. The time of every check grows
// with the size of the packet, never with its square: an element may carry any number of
// attributes and a packet any number of fields.
// Packets in the usual form are read straight from the bytes; any other goes through a full
// XML parse.
std::shared_ptr<TableStore> readPacket(QByteArray bytes);
// Always the full XML parse: the tests and the fuzz target hold the two readings to each other.
std::shared_ptr<TableStore> readPacketThroughDom(QByteArray bytes);
std::string writePacket(const TableStore &store);

} // namespace dvtable
