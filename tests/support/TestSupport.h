#pragma once

#include <functional>

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace dvtest {

// The temporary folder that holds home, documents and shared folders of this test run.
QString sandboxRoot();
void setSandboxRoot(const QString &root);

// Runs the event loop until done() holds or timeoutMs have passed; returns done().
bool waitFor(const std::function<bool()> &done, int timeoutMs = 30000);

QByteArray readFile(const QString &path);
void writeFile(const QString &path, const QByteArray &bytes);

// Sets the program's clock to a fixed moment (or a function) for its lifetime.
class ScopedClock
{
public:
    explicit ScopedClock(const QDateTime &fixed);
    explicit ScopedClock(std::function<QDateTime()> source);
    ~ScopedClock();
    void set(const QDateTime &fixed);

private:
    QDateTime m_fixed;
};

} // namespace dvtest
