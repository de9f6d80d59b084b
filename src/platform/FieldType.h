#pragma once

// The kinds of value a table column holds. The cursor (TClientDataSet.h) declares fields with
// them and the row store (TableStore.h) lays its columns out by them; this header lets the store
// know the kinds without knowing the cursor.
//
// Errors: none. Lifetime and threads: a plain enumeration.

enum class FieldType {
    String,    // text with a width ("string")
    Integer,   // 32-bit signed integer ("i4")
    SmallInt,  // 16-bit signed integer ("i2"); matches Integer when a file is bound
    Boolean,   // "boolean", values TRUE/FALSE
    Memo,      // memo text ("bin.hex" SUBTYPE="Text")
    Time,      // time of day ("time")
    Date,      // date ("date")
    DateTime,  // date and time ("dateTime")
    AutoInc,   // auto-numbered integer ("i4" SUBTYPE="Autoinc"); numbered at the post of a new row
};
