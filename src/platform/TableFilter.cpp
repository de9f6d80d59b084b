/*
 * Turns a filter text such as "[Name] = 'Ab*' AND Qty > -5" into a tree of comparison, And, Or and
 * Not nodes and tests table rows against it. The Lexer cuts the text into tokens; the Parser
 * appends nodes to the shared vector m_nodes, children before their parent, so m_root is the last
 * node added. bind must run before matches: it finds each field's column in a TableStore, puts the
 * field operand first and converts each literal to its field's kind. evaluate then walks the nodes
 * for one row, reading cells from the store. Parse and bind errors throw TableError quoting the
 * filter text.
 */
#include "platform/TableFilter.h"

#include <QDateTime>

#include "platform/Errors.h"

namespace dvtable {

namespace {

// The words and, or, not, is and null get their own kinds in any case; every other word is a Name.
enum class Tok { End, Name, Number, Text, LParen, RParen, Op, And, Or, Not, Is, Null };

struct Token
{
    Tok kind = Tok::End;
    QString text;
    // One-based position of the token's first character, for error messages; End carries the
    // position just past the text.
    int position = 0;
};

enum class Rel { Eq, Ne, Lt, Gt, Le, Ge };

// Text literals are shown in single quotes, all other tokens in double quotes.
QString describe(const Token &t)
{
    switch (t.kind) {
    case Tok::End: return QStringLiteral("the end of the text");
    case Tok::Text: return QStringLiteral("'%1'").arg(t.text);
    default: return QStringLiteral("\"%1\"").arg(t.text);
    }
}

class Lexer
{
public:
    explicit Lexer(const QString &text)
        : m_text(text)
    {
    }

    // The result always ends with exactly one End token, which the parser relies on to stop.
    std::vector<Token> run()
    {
        std::vector<Token> tokens;
        const qsizetype n = m_text.size();
        qsizetype i = 0;
        while (true) {
            while (i < n && m_text.at(i).isSpace())
                ++i;
            Token t;
            t.position = int(i) + 1;
            if (i >= n) {
                tokens.push_back(t);
                return tokens;
            }
            const QChar c = m_text.at(i);
            if (c == QLatin1Char('(') || c == QLatin1Char(')')) {
                t.kind = c == QLatin1Char('(') ? Tok::LParen : Tok::RParen;
                t.text = c;
                ++i;
            } else if (c == QLatin1Char('\'')) {
                ++i;
                QString value;
                bool closed = false;
                while (i < n) {
                    if (m_text.at(i) == QLatin1Char('\'')) {
                        if (i + 1 < n && m_text.at(i + 1) == QLatin1Char('\'')) {
                            value += QLatin1Char('\'');
                            i += 2;
                            continue;
                        }
                        closed = true;
                        ++i;
                        break;
                    }
                    value += m_text.at(i++);
                }
                if (!closed)
                    error(t.position, QStringLiteral("a quoted text is not closed"));
                t.kind = Tok::Text;
                t.text = value;
            } else if (c == QLatin1Char('[')) {
                // A bracketed name may hold spaces or keywords; nothing lets it hold ']'.
                const qsizetype close = m_text.indexOf(QLatin1Char(']'), i + 1);
                if (close < 0)
                    error(t.position, QStringLiteral("a field name in [ ] is not closed"));
                t.kind = Tok::Name;
                t.text = m_text.mid(i + 1, close - i - 1);
                i = close + 1;
            } else if (c.isDigit() || (c == QLatin1Char('-') && i + 1 < n && m_text.at(i + 1).isDigit()
                                       && (tokens.empty() || tokens.back().kind == Tok::Op
                                           || tokens.back().kind == Tok::LParen))) {
                // A '-' starts a number only at the start or after an operator or '(', so "Qty>-5"
                // gives Qty, >, -5. Numbers are digits only: "1.5" yields 1, then '.' is an
                // unexpected character.
                const qsizetype start = i++;
                while (i < n && m_text.at(i).isDigit())
                    ++i;
                t.kind = Tok::Number;
                t.text = m_text.mid(start, i - start);
            } else if (c.isLetter() || c == QLatin1Char('_')) {
                const qsizetype start = i++;
                while (i < n && (m_text.at(i).isLetterOrNumber() || m_text.at(i) == QLatin1Char('_')))
                    ++i;
                t.text = m_text.mid(start, i - start);
                // Keywords match in any case, so "AND" and "and" are the same token.
                const QString lower = t.text.toLower();
                if (lower == QLatin1String("and"))
                    t.kind = Tok::And;
                else if (lower == QLatin1String("or"))
                    t.kind = Tok::Or;
                else if (lower == QLatin1String("not"))
                    t.kind = Tok::Not;
                else if (lower == QLatin1String("is"))
                    t.kind = Tok::Is;
                else if (lower == QLatin1String("null"))
                    t.kind = Tok::Null;
                else
                    t.kind = Tok::Name;
            } else if (c == QLatin1Char('=') || c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char('!')) {
                t.kind = Tok::Op;
                const QChar next = i + 1 < n ? m_text.at(i + 1) : QChar();
                // Two-character operators are taken first; a '!' not followed by '=' is refused.
                if ((c == QLatin1Char('<') && (next == QLatin1Char('>') || next == QLatin1Char('=')))
                    || (c == QLatin1Char('>') && next == QLatin1Char('='))
                    || (c == QLatin1Char('!') && next == QLatin1Char('='))) {
                    t.text = m_text.mid(i, 2);
                    i += 2;
                } else if (c == QLatin1Char('!')) {
                    error(t.position, QStringLiteral("\"!\" is no operator"));
                } else {
                    t.text = c;
                    ++i;
                }
            } else {
                error(t.position, QStringLiteral("unexpected character \"%1\"").arg(c));
            }
            tokens.push_back(t);
        }
    }

    // Always throws, so callers need no value after it.
    [[noreturn]] void error(int position, const QString &why) const
    {
        throw TableError(QStringLiteral("Filter \"%1\": %2 at position %3").arg(m_text, why).arg(position));
    }

private:
    // A reference to the caller's text, so a Lexer must not outlive that string; here it lives
    // only inside a Parser built during the TableFilter constructor.
    const QString &m_text;
};

} // namespace

// Nodes refer to each other by index into m_nodes.
struct TableFilter::Node
{
    enum Kind { And, Or, Not, Compare } kind = Compare;
    std::vector<int> children;  // And, Or: the terms; Not: one

    // Compare: two operands, each a field or a literal.
    struct Operand
    {
        enum Kind { Field, Number, Text, Null, True, False } kind = Null;
        QString text;  // field name or literal text
        // Column of a field in the store; -1 until bind resolves it.
        int column = -1;
        bool prefix = false;  // a text literal that ends in *, bound with partial compare
        Value value;          // the literal, converted to the other side's field kind
    };
    Operand a, b;
    // When bind swaps the operands, the relation is mirrored so it still reads from a's side.
    Rel rel = Rel::Eq;
    bool isNullTest = false;  // IS [NOT] NULL; rel Eq or Ne
};

namespace {

class Parser
{
public:
    using Node = TableFilter::Node;

    Parser(const QString &text, std::vector<Node> &nodes)
        : m_lexer(text)
        , m_nodes(nodes)
    {
        // All tokens are made up front, so a lexical error anywhere throws before any parsing.
        m_tokens = m_lexer.run();
    }

    int parseAll()
    {
        // Empty or blank text is refused at position 1.
        if (peek().kind == Tok::End)
            m_lexer.error(1, QStringLiteral("the filter is empty"));
        const int root = orExpr();
        // Leftover tokens after a complete expression, such as a stray ")", are an error.
        if (peek().kind != Tok::End)
            m_lexer.error(peek().position, QStringLiteral("unexpected %1").arg(describe(peek())));
        return root;
    }

private:
    const Token &peek() const { return m_tokens[m_pos]; }
    // take never moves past End, so reading on at the end of the text keeps returning End instead
    // of leaving the vector.
    const Token &take() { return m_tokens[m_pos < m_tokens.size() - 1 ? m_pos++ : m_pos]; }

    // Children are added before their parent, so every child index is smaller than its parent's.
    int add(Node node)
    {
        m_nodes.push_back(std::move(node));
        return int(m_nodes.size() - 1);
    }

    // OR binds loosest: "a=1 OR b=2 AND c=3" groups as a=1 OR (b=2 AND c=3). A chain of ORs
    // becomes one node holding every term, not nested pairs.
    int orExpr()
    {
        const int first = andExpr();
        if (peek().kind != Tok::Or)
            return first;
        Node node;
        node.kind = Node::Or;
        node.children.push_back(first);
        while (peek().kind == Tok::Or) {
            take();
            node.children.push_back(andExpr());
        }
        return add(std::move(node));
    }

    // A single term is returned as it is, without a wrapper node.
    int andExpr()
    {
        const int first = factor();
        if (peek().kind != Tok::And)
            return first;
        Node node;
        node.kind = Node::And;
        node.children.push_back(first);
        while (peek().kind == Tok::And) {
            take();
            node.children.push_back(factor());
        }
        return add(std::move(node));
    }

    int factor()
    {
        // Each NOT and each parenthesis adds a level; more than 200 are refused, which bounds
        // recursion in parsing and in evaluate.
        if (++m_depth > 200)
            m_lexer.error(peek().position, QStringLiteral("too deeply nested"));
        int result;
        // NOT applies to one factor: "NOT a=1 AND b=2" negates a=1 alone.
        if (peek().kind == Tok::Not) {
            take();
            Node node;
            node.kind = Node::Not;
            node.children.push_back(factor());
            result = add(std::move(node));
        } else if (peek().kind == Tok::LParen) {
            take();
            result = orExpr();
            if (peek().kind != Tok::RParen)
                m_lexer.error(peek().position, QStringLiteral("expected \")\" instead of %1").arg(describe(peek())));
            take();
        } else {
            result = comparison();
        }
        --m_depth;
        return result;
    }

    Node::Operand operand()
    {
        // The token is taken even when wrong, so the error reports its position.
        const Token t = take();
        Node::Operand o;
        o.text = t.text;
        switch (t.kind) {
        case Tok::Name: {
            const QString lower = t.text.toLower();
            o.kind = Node::Operand::Field;
            // Plain and bracketed words spelled true or false in any case both become Boolean
            // literals here.
            if (lower == QLatin1String("true"))
                o.kind = Node::Operand::True;  // a field of that name wins at binding
            else if (lower == QLatin1String("false"))
                o.kind = Node::Operand::False;
            break;
        }
        case Tok::Number: o.kind = Node::Operand::Number; break;
        case Tok::Text: o.kind = Node::Operand::Text; break;
        case Tok::Null: o.kind = Node::Operand::Null; break;
        default:
            m_lexer.error(t.position, QStringLiteral("expected a field name or a value instead of %1").arg(describe(t)));
        }
        return o;
    }

    // A comparison always has two operands; a bare field such as "Active" fails at the missing
    // operator.
    int comparison()
    {
        Node node;
        node.kind = Node::Compare;
        node.a = operand();
        // IS [NOT] NULL is stored as Eq or Ne against a Null operand.
        if (peek().kind == Tok::Is) {
            take();
            node.isNullTest = true;
            node.rel = Rel::Eq;
            if (peek().kind == Tok::Not) {
                take();
                node.rel = Rel::Ne;
            }
            if (peek().kind != Tok::Null)
                m_lexer.error(peek().position, QStringLiteral("expected NULL after IS"));
            take();
            node.b.kind = Node::Operand::Null;
            return add(std::move(node));
        }
        const Token op = take();
        if (op.kind != Tok::Op)
            m_lexer.error(op.position, QStringLiteral("expected a comparison operator instead of %1").arg(describe(op)));
        // Op tokens can only be =, <, >, <>, <=, >= or !=, so the final else is >=.
        if (op.text == QLatin1String("="))
            node.rel = Rel::Eq;
        else if (op.text == QLatin1String("<>") || op.text == QLatin1String("!="))
            node.rel = Rel::Ne;
        else if (op.text == QLatin1String("<"))
            node.rel = Rel::Lt;
        else if (op.text == QLatin1String(">"))
            node.rel = Rel::Gt;
        else if (op.text == QLatin1String("<="))
            node.rel = Rel::Le;
        else
            node.rel = Rel::Ge;
        node.b = operand();
        return add(std::move(node));
    }

    Lexer m_lexer;
    std::vector<Node> &m_nodes;
    std::vector<Token> m_tokens;
    std::size_t m_pos = 0;
    int m_depth = 0;
};

// Used when bind swaps operands: 5 < Qty becomes Qty > 5.
Rel mirrored(Rel r)
{
    switch (r) {
    case Rel::Lt: return Rel::Gt;
    case Rel::Gt: return Rel::Lt;
    case Rel::Le: return Rel::Ge;
    case Rel::Ge: return Rel::Le;
    default: return r;
    }
}

// c is a three-way comparison result: negative, zero or positive.
bool holds(Rel r, int c)
{
    switch (r) {
    case Rel::Eq: return c == 0;
    case Rel::Ne: return c != 0;
    case Rel::Lt: return c < 0;
    case Rel::Gt: return c > 0;
    case Rel::Le: return c <= 0;
    case Rel::Ge: return c >= 0;
    }
    return false;
}

} // namespace

// The filter cannot test rows until bind has given each field a column.
TableFilter::TableFilter(const QString &text)
    : m_text(text)
{
    Parser parser(text, m_nodes);
    m_root = parser.parseAll();
}

TableFilter::~TableFilter() = default;

void TableFilter::bind(const TableStore &store, bool caseInsensitive, bool partialCompare)
{
    // Kept for evaluate's text comparisons.
    m_caseInsensitive = caseInsensitive;
    auto fail = [this](const QString &why) {
        throw TableError(QStringLiteral("Filter \"%1\": %2").arg(m_text, why));
    };
    // A name that is no field is an error, but true and false fall back to Boolean literals when
    // no column carries that name.
    auto resolve = [&](Node::Operand &o) {
        o.column = -1;
        if (o.kind == Node::Operand::Field || o.kind == Node::Operand::True || o.kind == Node::Operand::False) {
            const int column = store.findColumn(o.text);
            if (column >= 0) {
                o.kind = Node::Operand::Field;
                o.column = column;
            } else if (o.kind == Node::Operand::Field) {
                fail(QStringLiteral("Field '%1' not found").arg(o.text));
            }
        }
    };
    // Converts a literal to the form of the field it is compared with, so evaluate compares like
    // with like; a NULL literal stays null.
    auto convert = [&](Node::Operand &literal, int column) {
        const Column &col = store.columns()[column];
        literal.prefix = false;
        literal.value = Value::null();
        if (literal.kind == Node::Operand::Null)
            return;
        const QString text = literal.kind == Node::Operand::True ? QStringLiteral("1")
            : literal.kind == Node::Operand::False              ? QStringLiteral("0")
                                                                : literal.text;
        // For text fields true and false become the words "True" and "False", not "1" and "0".
        if (isTextType(col.type)) {
            QString t = literal.kind == Node::Operand::True ? QStringLiteral("True")
                : literal.kind == Node::Operand::False       ? QStringLiteral("False")
                                                             : literal.text;
            // With partial compare, 'Ab*' becomes the prefix "Ab"; only a quoted text gets this.
            if (partialCompare && literal.kind == Node::Operand::Text && t.endsWith(QLatin1Char('*'))) {
                t.chop(1);
                literal.prefix = true;
            }
            literal.value = Value::ofText(t.toStdString());
            return;
        }
        bool ok = false;
        std::int64_t number = 0;
        switch (col.type) {
        case FieldType::Integer:
        case FieldType::SmallInt:
        case FieldType::AutoInc:
            // A quoted '12' is accepted for a number field as well as a bare 12, since both reach
            // here as text.
            number = text.trimmed().toLongLong(&ok);
            break;
        case FieldType::Boolean: {
            const QString t = text.trimmed().toLower();
            // Boolean fields take true, false, 1 or 0 in any case; "yes" fails.
            if (t == QLatin1String("true") || t == QLatin1String("1")) {
                number = 1;
                ok = true;
            } else if (t == QLatin1String("false") || t == QLatin1String("0")) {
                number = 0;
                ok = true;
            }
            break;
        }
        case FieldType::Date: {
            const QDate d = QDate::fromString(text.trimmed(), Qt::ISODate);
            ok = d.isValid();
            number = conv::dateToCell(d);
            break;
        }
        case FieldType::Time: {
            // A time is tried with milliseconds first, then without.
            QTime t = QTime::fromString(text.trimmed(), Qt::ISODateWithMs);
            if (!t.isValid())
                t = QTime::fromString(text.trimmed(), Qt::ISODate);
            ok = t.isValid();
            number = conv::timeToCell(t);
            break;
        }
        case FieldType::DateTime: {
            // A date-time is tried in ISO form with milliseconds, then with a space between date
            // and time.
            QDateTime dt = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
            if (!dt.isValid())
                dt = QDateTime::fromString(text.trimmed(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            ok = dt.isValid();
            number = conv::dateTimeToCell(dt);
            break;
        }
        // Other field types leave ok false, so any literal compared with them fails to bind.
        default:
            break;
        }
        if (!ok)
            fail(QStringLiteral("'%1' is not a valid %2 value for field %3").arg(text, typeName(col.type), col.name));
        literal.value = Value::ofNumber(number);
    };

    // Only Compare nodes hold operands; And, Or and Not need no binding.
    for (Node &node : m_nodes) {
        if (node.kind != Node::Compare)
            continue;
        resolve(node.a);
        resolve(node.b);
        const bool aField = node.a.kind == Node::Operand::Field;
        const bool bField = node.b.kind == Node::Operand::Field;
        // A literal left of a field is swapped so a is always the field: "5 < Qty" is checked as
        // "Qty > 5".
        if (!aField && bField) {
            std::swap(node.a, node.b);
            node.rel = mirrored(node.rel);
        }
        // Two literals, such as "1 = 1", have no field and are refused.
        if (node.a.kind != Node::Operand::Field)
            fail(QStringLiteral("a comparison needs a field: %1").arg(node.a.text));
        if (node.b.kind == Node::Operand::Field) {
            const FieldType ta = store.columns()[node.a.column].type;
            const FieldType tb = store.columns()[node.b.column].type;
            // Two fields are compared unconverted, so both must be text or both not.
            if (isTextType(ta) != isTextType(tb))
                fail(QStringLiteral("fields %1 and %2 cannot be compared").arg(node.a.text, node.b.text));
        } else {
            convert(node.b, node.a.column);
        }
    }
}

// bind must have run; before it, every column is -1.
bool TableFilter::matches(const TableStore &store, std::uint32_t row) const
{
    return evaluate(store, row, m_root);
}

// Recursion depth is bounded by the parser's nesting limit: And and Or chains are flat.
bool TableFilter::evaluate(const TableStore &store, std::uint32_t row, int index) const
{
    const Node &node = m_nodes[index];
    switch (node.kind) {
    case Node::And:
        // And stops at the first false term and Or at the first true one, so later terms are not
        // evaluated.
        for (int child : node.children) {
            if (!evaluate(store, row, child))
                return false;
        }
        return true;
    case Node::Or:
        for (int child : node.children) {
            if (evaluate(store, row, child))
                return true;
        }
        return false;
    case Node::Not:
        return !evaluate(store, row, node.children.front());
    case Node::Compare:
        break;
    }
    const Cell cell = store.cell(row, node.a.column);
    const bool text = isTextType(store.columns()[node.a.column].type);
    // Against NULL, Eq holds exactly when the cell is NullCell and every other relation exactly
    // when it is not, whether written with IS or with "=".
    if (node.b.kind == Node::Operand::Null)
        return (node.rel == Rel::Eq) == (cell == NullCell);
    if (node.b.kind == Node::Operand::Field) {
        const Cell other = store.cell(row, node.b.column);
        // Text fields compare their stored texts with no null check, so an empty cell takes part
        // instead of failing the test.
        if (text)
            return holds(node.rel, compareText(store.text(cell), store.text(other), m_caseInsensitive));
        // For other fields an empty cell on either side makes every relation false, Ne included.
        if (cell == NullCell || other == NullCell)
            return false;
        return holds(node.rel, cell < other ? -1 : (cell > other ? 1 : 0));
    }
    if (text) {
        const std::string_view value = store.text(cell);  // empty for an empty field
        const std::string &literal = node.b.value.text;
        // Only = and <> use the prefix: "Abc" = 'Ab*' holds, "A" = 'Ab*' does not since it is
        // shorter. With <, >, <= or >= the literal without its '*' is compared whole.
        if (node.b.prefix && (node.rel == Rel::Eq || node.rel == Rel::Ne)) {
            const bool starts = value.size() >= literal.size()
                && compareText(value.substr(0, literal.size()), literal, m_caseInsensitive) == 0;
            return (node.rel == Rel::Eq) == starts;
        }
        return holds(node.rel, compareText(value, literal, m_caseInsensitive));
    }
    // As with two fields, an empty number cell matches no relation.
    if (cell == NullCell || node.b.value.isNull())
        return false;
    const std::int64_t v = node.b.value.number;
    // Non-text cells compare as integers against the number the literal was converted to.
    return holds(node.rel, cell < v ? -1 : (cell > v ? 1 : 0));
}

} // namespace dvtable
