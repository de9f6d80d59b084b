/*
 * Mounts a tmpfs of the given size on a temporary folder, recording in m_reason why when the
 * folder or the mount fails. fill and release take and give back its free room through one hidden
 * filler file, setReadOnly remounts it, and the destructor detaches it.
 */
#include "support/FullDisk.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QFile>

namespace dvtest {

namespace {
QString fillerName(const QString &folder)
{
    return folder + QStringLiteral("/.filler");
}
} // namespace

FullDisk::FullDisk(int kilobytes)
{
    if (!m_dir.isValid()) {
        m_reason = QStringLiteral("no temporary folder");
        return;
    }
    // For the default 256 this gives "size=256k,mode=0777"; the mode lets any user write into the
    // mount's root.
    const QByteArray options = "size=" + QByteArray::number(kilobytes) + "k,mode=0777";
    if (::mount("dvtest", QFile::encodeName(m_dir.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.constData())
        != 0) {
        m_reason = QStringLiteral("cannot mount a tmpfs (%1); it needs the superuser").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    m_mounted = true;
}

FullDisk::~FullDisk()
{
    if (m_mounted)
        ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
}

void FullDisk::fill()
{
    const int fd = ::open(QFile::encodeName(fillerName(path())).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // When the filler cannot be opened, the disk is left with its room free.
    if (fd < 0)
        return;
    static const char block[4096] = {};
    // Whole blocks first, then single bytes into the last partial block.
    while (::write(fd, block, sizeof block) > 0) {
    }
    while (::write(fd, block, 1) > 0) {
    }
    ::close(fd);
}

bool FullDisk::setReadOnly(bool readOnly)
{
    const QByteArray options = "mode=0777";
    return m_mounted
        && ::mount("dvtest", QFile::encodeName(m_dir.path()).constData(), "tmpfs",
                   MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0), options.constData())
        == 0;
}

void FullDisk::release()
{
    QFile::remove(fillerName(path()));
}

} // namespace dvtest
