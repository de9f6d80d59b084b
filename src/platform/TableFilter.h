#pragma once

// Filter texts of TClientDataSet.
//
// Grammar (keywords in any case, tokens need no blanks between them):
//   expr       := term { OR term }
//   term       := factor { AND factor }
//   factor     := NOT factor | '(' expr ')' | comparison
//   comparison := operand op operand | operand IS [NOT] NULL
//   op         := = | <> | != | < | > | <= | >=
//   operand    := field name (letters, digits, _; or [any name]) | integer | 'quoted text' | NULL
//                 | TRUE | FALSE
// A quote inside a quoted literal is doubled. Against a text field, a literal ending in * matches
// any text that begins with the rest (unless the filter options say NoPartialCompare); texts
// compare without regard to case unless the options say otherwise; an empty text field compares
// as ''. Against a numeric field a quoted literal is read as a number. An empty numeric, Boolean
// or date field fails every comparison except "= NULL" and "IS NULL". Field names are the stored
// columns, matched without regard to case.

#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "platform/TableStore.h"

namespace dvtable {

class TableFilter
{
public:
    // Throws TableError with the position and reason when the text does not parse.
    explicit TableFilter(const QString &text);
    ~TableFilter();

    // Resolves field names and literals against a store's columns; throws TableError for an
    // unknown field or a literal that does not fit its field.
    void bind(const TableStore &store, bool caseInsensitive, bool partialCompare);
    bool matches(const TableStore &store, std::uint32_t row) const;

private:
    bool evaluate(const TableStore &store, std::uint32_t row, int index) const;

public:
    struct Node;

private:
    std::vector<Node> m_nodes;
    int m_root = -1;
    QString m_text;
    bool m_caseInsensitive = true;
};

} // namespace dvtable
