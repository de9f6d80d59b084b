#pragma once

#include <functional>

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace dvtest {

// The temporary folder that holds home, documents and shared folders of this test run.
QString sandboxRoot();
void setSandboxRoot(const QString &root);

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
