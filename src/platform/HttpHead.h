#pragma once

#include <optional>
#include <utility>

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QtGlobal>

// The head of an HTTP/1.x answer, read from bytes already received. Both HTTP clients of the
// program (the update check and the project-server link) read their answers through it; how long
// each waits, how large a head or body it takes, and what it makes of a missing or bad field stay
// with the client, and so do its error texts.
//
// Lines end in CR LF; a line loses the white space around it, and a field line without a name
// before its colon is passed over. Field names match in any letter case; values lose the white
// space around them. A plain value: copy it freely and use it on any thread.
class HttpHead
{
public:
    // The index just past the blank line that ends the head at the start of bytes, or -1 while
    // that line has not arrived.
    static qsizetype end(QByteArrayView bytes);

    // The head in head, the bytes up to the blank line (with or without it); nothing when its
    // first line is not a status line of HTTP/1.x with a whole-number status ("HTTP/1.1 200 OK").
    static std::optional<HttpHead> parse(QByteArrayView head);

    int status() const { return m_status; }

    // The value of the field name; of the last one when the field comes more than once, empty
    // when it does not come.
    QByteArray value(QByteArrayView name) const;
    bool has(QByteArrayView name) const;

    // The body length that Content-Length announces; nothing without that field. A value that is
    // not a whole number of 0 or more, or two such fields that differ, make the length bad, and
    // then it is nothing as well.
    std::optional<qint64> contentLength() const { return m_contentLength; }
    bool badContentLength() const { return m_badContentLength; }

    // The answer names a transfer coding (chunked, for one): its body is framed, not plain.
    bool transferEncoded() const { return has("transfer-encoding"); }

private:
    HttpHead() = default;

    int m_status = 0;
    QList<std::pair<QByteArray, QByteArray>> m_fields;
    std::optional<qint64> m_contentLength;
    bool m_badContentLength = false;
};
