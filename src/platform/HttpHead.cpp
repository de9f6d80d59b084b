/*
 * Reads HTTP/1.x response heads: end finds where the head stops in the received bytes, and parse
 * turns those bytes into a status, a list of fields and a checked Content-Length. value and has
 * then search those fields, ignoring letter case.
 */
#include "platform/HttpHead.h"

#include <algorithm>

namespace {

bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

qsizetype HttpHead::end(QByteArrayView bytes)
{
    // Returns -1 until the blank line arrives; for "HTTP/1.1 200 OK\r\n\r\n" it gives 19.
    const qsizetype blank = bytes.indexOf(QByteArrayView("\r\n\r\n"));
    return blank < 0 ? -1 : blank + 4;
}

std::optional<HttpHead> HttpHead::parse(QByteArrayView head)
{
    // Splits on LF alone; trimmed then drops each line's CR.
    const QList<QByteArray> lines = head.toByteArray().split('\n');
    const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
    HttpHead result;
    bool statusOk = false;
    // The status is the second space-separated token of the first line, so "HTTP/1.1 200 OK" gives
    // 200.
    result.m_status = statusLine.value(1).toInt(&statusOk);
    if (!statusLine.value(0).startsWith("HTTP/1.") || !statusOk)
        return std::nullopt;

    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // Lines without a colon, or with the colon first, are skipped.
        if (colon <= 0)
            continue;
        QByteArray name = line.left(colon).trimmed();
        QByteArray value = line.mid(colon + 1).trimmed();
        if (sameName(name, "content-length")) {
            bool ok = false;
            const qint64 length = value.toLongLong(&ok);
            // A repeated Content-Length with the same value is accepted; a different value, a
            // negative one or one that is not a number marks the length as bad.
            if (!ok || length < 0 || (result.m_contentLength && *result.m_contentLength != length))
                result.m_badContentLength = true;
            else
                result.m_contentLength = length;
        }
        result.m_fields.append({std::move(name), std::move(value)});
    }
    // Once the length is marked bad, no length is reported, even one that was accepted from an
    // earlier field.
    if (result.m_badContentLength)
        result.m_contentLength.reset();
    return result;
}

QByteArray HttpHead::value(QByteArrayView name) const
{
    // Searches from the end so that the last of several same-named fields wins.
    const auto found = std::find_if(m_fields.crbegin(), m_fields.crend(),
                                    [name](const auto &field) { return sameName(field.first, name); });
    return found == m_fields.crend() ? QByteArray() : found->second;
}

bool HttpHead::has(QByteArrayView name) const
{
    return std::any_of(m_fields.cbegin(), m_fields.cend(),
                       [name](const auto &field) { return sameName(field.first, name); });
}
