#include "support/TestSupport.h"

#include <chrono>
#include <thread>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include "platform/Clock.h"

namespace dvtest {

namespace {
QString g_sandboxRoot;
}

QString sandboxRoot()
{
    return g_sandboxRoot;
}

void setSandboxRoot(const QString &root)
{
    g_sandboxRoot = root;
}

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

ScopedClock::ScopedClock(const QDateTime &fixed)
    : m_fixed(fixed)
{
    Clock::setSource([this] { return m_fixed; });
}

ScopedClock::ScopedClock(std::function<QDateTime()> source)
{
    Clock::setSource(std::move(source));
}

ScopedClock::~ScopedClock()
{
    Clock::setSource({});
}

void ScopedClock::set(const QDateTime &fixed)
{
    m_fixed = fixed;
}

} // namespace dvtest
