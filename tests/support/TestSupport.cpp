#include "support/TestSupport.h"

#include <QDir>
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
