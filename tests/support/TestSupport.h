#pragma once

#include <functional>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QtGlobal>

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

// A loopback port where nothing listens, held for the object's lifetime: a connect to it is
// refused at once, and no other socket, of this process or another, is given the port meanwhile.
// A port that was only freed may go to the next listener on the machine, such as the simulated
// gateway of this test or of a test running alongside, which then takes the connect meant to fail
// for a client of its own. Port() is 0, and the test has failed, when no port could be had.
class ClosedPort
{
public:
    ClosedPort();
    ~ClosedPort();

    Q_DISABLE_COPY(ClosedPort)

    quint16 Port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};

} // namespace dvtest
