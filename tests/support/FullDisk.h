#pragma once

#include <QString>
#include <QTemporaryDir>

namespace dvtest {

// A small file system of its own (a tmpfs), for tests of what a full disk or a read-only medium
// does to a save.
// Mounting needs the superuser, as CI has; elsewhere mounted() is false and skipReason() says why,
// and the test skips with that text.
class FullDisk
{
public:
    explicit FullDisk(int kilobytes = 256);
    ~FullDisk();

    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;

    bool mounted() const { return m_mounted; }
    QString skipReason() const { return m_reason; }
    QString path() const { return m_dir.path(); }

    // Takes every byte still free with one filler file, so the next write fails for want of room.
    void fill();
    // Gives the room back.
    void release();
    // Mounts the disk read-only (or writable again): no write succeeds, not even the superuser's.
    bool setReadOnly(bool readOnly);

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
    QString m_reason;
};

} // namespace dvtest

// Skips the calling test when the disk could not be mounted.
#define DV_REQUIRE_FULL_DISK(disk)                                                                 \
    do {                                                                                           \
        if (!(disk).mounted())                                                                     \
            GTEST_SKIP() << "full-disk test skipped: " << (disk).skipReason().toStdString();       \
    } while (false)
