#pragma once

#include <atomic>

#include <QByteArray>
#include <QUrl>

// One plain HTTP GET (http or https) with the blocking socket calls, for a worker thread that runs
// no event loop of its own and must not be woken by other threads.
//
// It asks with HTTP/1.0 and "Connection: close", so the body is everything up to the close and
// no chunked encoding can come back. Only status 200 counts; redirects are no answer.
class HttpGet
{
public:
    HttpGet() = delete;

    // True with the body of a 200 answer. False when the server cannot be reached, answers
    // anything else, sends nothing for timeoutMs, sends more than maxBody bytes, cuts the body
    // short of its Content-Length, or stop becomes true (looked at every few dozen milliseconds).
    static bool Fetch(const QUrl &url, int timeoutMs, qint64 maxBody, const std::atomic_bool &stop, QByteArray &body);
};
