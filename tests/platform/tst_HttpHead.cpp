/*
 * Checks HttpHead on raw response heads. parse accepts only an HTTP/1.x status line with one space
 * before a numeric status, takes field names in any case and lines ended by CRLF or LF alone, and
 * sums up Content-Length and Transfer-Encoding. value and has look fields up by name, the last one
 * counting. end finds where the head stops.
 */
#include <optional>
#include <utility>

#include <QByteArray>

#include <gtest/gtest.h>

#include "platform/HttpHead.h"

namespace {

// Stands for an absent length, so the optional contentLength compares as one number through
// value_or.
constexpr qint64 kNone = -1;

struct HeadCase
{
    const char *name;
    QByteArray head;
    std::optional<int> status; // nothing: not an HTTP/1.x answer
    qint64 contentLength = kNone;
    // Expected when a length is given but unusable: not a number, negative, empty, or two that
    // differ; contentLength is then empty.
    bool badContentLength = false;
    // Expected for any Transfer-Encoding, chunked or another coding.
    bool transferEncoded = false;
};

TEST(HttpHeadTest, StatusLineAndBodyFields)
{
    const HeadCase cases[] = {
        {"plain answer", "HTTP/1.1 200 OK\r\nContent-Length: 12", 200, 12},
        {"no reason text", "HTTP/1.0 404", 404},
        {"with its blank line", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n", 200, 3},
        {"line ends of LF alone", "HTTP/1.1 500 Oops\nContent-Length: 0\n", 500, 0},
        {"field name in any case", "HTTP/1.1 200 OK\r\ncOnTeNt-LeNgTh:\t 7 ", 200, 7},
        {"same length twice", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\ncontent-length: 5", 200, 5},
        {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: 5x", 200, kNone, true},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1", 200, kNone, true},
        {"empty length", "HTTP/1.1 200 OK\r\nContent-Length:", 200, kNone, true},
        {"two lengths that differ", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6", 200, kNone, true},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked", 200, kNone, false, true},
        {"another transfer coding", "HTTP/1.1 200 OK\r\ntransfer-encoding: gzip", 200, kNone, false, true},
        {"line without a name", "HTTP/1.1 200 OK\r\n: 5\r\nno colon here\r\nContent-Length: 2", 200, 2},
        {"HTTP/2", "HTTP/2 200 OK", std::nullopt},
        {"not HTTP", "ICY 200 OK", std::nullopt},
        {"status not a number", "HTTP/1.1 OK", std::nullopt},
        {"two spaces before the status", "HTTP/1.1  200 OK", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const HeadCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<HttpHead> head = HttpHead::parse(c.head);
        // A head comes back exactly when a status is expected, so the fields below are checked
        // only for HTTP/1.x answers.
        ASSERT_EQ(head.has_value(), c.status.has_value());
        if (!head)
            continue;
        EXPECT_EQ(head->status(), *c.status);
        EXPECT_EQ(head->contentLength().value_or(kNone), c.contentLength);
        EXPECT_EQ(head->badContentLength(), c.badContentLength);
        EXPECT_EQ(head->transferEncoded(), c.transferEncoded);
    }
}

TEST(HttpHeadTest, FieldValuesByNameInAnyCaseTheLastOneCounting)
{
    // Spaces around a value are dropped, as text/plain shows, and the later connection field
    // overrides the earlier one.
    const std::optional<HttpHead> head = HttpHead::parse("HTTP/1.1 200 OK\r\n"
                                                         "Content-Type:  text/plain \r\n"
                                                         "Connection: keep-alive\r\n"
                                                         "connection: Close\r\n"
                                                         "X-Empty:\r\n");
    ASSERT_TRUE(head);
    // A field's name as asked for, and its value; nothing for a field that does not come.
    const std::pair<const char *, std::optional<QByteArray>> fields[] = {
        {"content-type", "text/plain"}, {"CONNECTION", "Close"}, {"x-empty", ""},
        {"content-length", std::nullopt}, {"Content", std::nullopt},
    };
    for (const auto &[name, value] : fields) {
        SCOPED_TRACE(name);
        EXPECT_EQ(head->has(name), value.has_value());
        // value gives an empty array both for an absent field and for an empty one, so only has
        // tells them apart.
        EXPECT_EQ(head->value(name), value.value_or(QByteArray()));
    }
}

TEST(HttpHeadTest, EndIsJustPastTheBlankLine)
{
    // end gives the index just past the first CRLF CRLF, or -1 without one; LF alone never ends a
    // head. The status line is 15 bytes, so 15 + 4 gives 19; with "A: b" it is 15 + 2 + 4 + 2 + 2
    // = 25, the later blank line ignored.
    const std::pair<QByteArray, qsizetype> cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\nbody", 19},
        {"HTTP/1.1 200 OK\r\nA: b\r\n\r\n\r\n", 25},
        {"HTTP/1.1 200 OK\r\nA: b\r\n", -1},
        {"HTTP/1.1 200 OK\n\n", -1},
        {"", -1},
    };
    for (const auto &[bytes, end] : cases) {
        SCOPED_TRACE(bytes.toStdString());
        EXPECT_EQ(HttpHead::end(bytes), end);
    }
}

} // namespace
