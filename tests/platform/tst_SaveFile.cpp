#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "TableTestData.h"
#include "platform/Errors.h"
#include "platform/SaveFile.h"
#include "support/FullDisk.h"
#include "support/SpecialFiles.h"
#include "support/TestSupport.h"

namespace {

QStringList temporaries(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*") + SaveFile::temporarySuffix() + QStringLiteral("*")},
                                  QDir::Files | QDir::Hidden | QDir::System);
}

TEST(SaveFileTest, AFullDiskIsAnErrorWithItsReasonAndKeepsTheOldFile)
{
    dvtest::FullDisk disk;
    DV_REQUIRE_FULL_DISK(disk);
    const QString target = disk.path() + QStringLiteral("/t.xml");
    const QByteArray original(3000, 'o');
    dvtest::writeFile(target, original);
    disk.fill();

    // Small writes stay in a buffer until the end, large ones fail at once: both must fail.
    for (const qsizetype size : {qsizetype(10), qsizetype(100000)}) {
        try {
            SaveFile::write(target, QByteArray(size, 'n'));
            ADD_FAILURE() << "a save of " << size << " bytes onto a full disk succeeded";
        } catch (const FileSystemError &e) {
            EXPECT_TRUE(e.message().contains("No space left on device")) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains("t.xml")) << e.message().toStdString();
        }
        EXPECT_EQ(dvtest::readFile(target), original);
        EXPECT_TRUE(temporaries(disk.path()).isEmpty()) << temporaries(disk.path()).join(' ').toStdString();
    }

    disk.release();
    SaveFile::write(target, "new");
    EXPECT_EQ(dvtest::readFile(target), "new");
}

TEST(SaveFileTest, ATableSaveOntoAFullDiskKeepsTheTableFile)
{
    dvtest::FullDisk disk;
    DV_REQUIRE_FULL_DISK(disk);
    const QString file = disk.path() + QStringLiteral("/Members.xml");
    TClientDataSet table;
    tabletest::defineMembers(table);
    table.CreateDataSet();
    tabletest::addMember(table, "M1", "Voordeur", 1, 10, "QUV_41");
    table.SaveToFile(file);
    const QByteArray saved = dvtest::readFile(file);
    ASSERT_FALSE(saved.isEmpty());

    disk.fill();
    tabletest::addMember(table, "M2", "Achterdeur", 1, 11, "QUV_41");
    EXPECT_THROW(table.SaveToFile(file), FileSystemError);
    EXPECT_EQ(dvtest::readFile(file), saved);
}

TEST(SaveFileTest, RemovesOnlyLeftoversOfItsTargetThatNoWriterHolds)
{
    QTemporaryDir dir;
    const auto at = [&dir](const char *name) { return dir.filePath(QString::fromLatin1(name)); };
    const char *leftover = "t.xml.dvsave-AbC123";
    const char *held = "t.xml.dvsave-Zz9Zz9";
    const char *survivors[] = {"t.xml.dvsave-notours", "t.xml.dvsave-AbC12", "t.xml.bak", "other.xml.dvsave-AbC123",
                               "t.xml.dvsave-AbC123.old", "xt.xml.dvsave-AbC123"};
    dvtest::writeFile(at(leftover), "half a file");
    dvtest::writeFile(at(held), "a save in progress");
    for (const char *name : survivors)
        dvtest::writeFile(at(name), "not ours");
    ASSERT_TRUE(QFile::link(at("t.xml.bak"), at("t.xml.dvsave-Link00")));

    const int writer = ::open(QFile::encodeName(at(held)).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);

    SaveFile::write(at("t.xml"), "saved");
    ::close(writer);

    EXPECT_EQ(dvtest::readFile(at("t.xml")), "saved");
    EXPECT_FALSE(QFile::exists(at(leftover)));
    EXPECT_TRUE(QFile::exists(at(held)));
    EXPECT_TRUE(QFileInfo(at("t.xml.dvsave-Link00")).isSymLink());
    for (const char *name : survivors)
        EXPECT_EQ(dvtest::readFile(at(name)), "not ours") << name;
}

TEST(SaveFileTest, KeepsPermissionsAndWritesThroughASymbolicLink)
{
    QTemporaryDir dir;
    const QString real = dir.filePath(QStringLiteral("real.ini"));
    const QString link = dir.filePath(QStringLiteral("link.ini"));
    dvtest::writeFile(real, "old");
    ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0640), 0);
    ASSERT_TRUE(QFile::link(real, link));

    SaveFile::write(link, "new");

    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(dvtest::readFile(real), "new");
    struct stat info{};
    ASSERT_EQ(::stat(QFile::encodeName(real).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_TRUE(temporaries(dir.path()).isEmpty());
}

// What is no regular file is not replaced by a save, whether it stands at the name or a link
// leads to it.
TEST(SaveFileTest, ATargetThatIsNoRegularFileIsRefusedAndLeftAsItIs)
{
    const struct
    {
        const char *what;
        dvtest::SpecialFile special;
        const char *reason;
    } cases[] = {
        {"a FIFO", dvtest::SpecialFile::Fifo, "het is een FIFO, geen gewoon bestand"},
        {"a socket", dvtest::SpecialFile::Socket, "het is een socket, geen gewoon bestand"},
        {"a link to a FIFO", dvtest::SpecialFile::LinkToFifo, "het is een FIFO, geen gewoon bestand"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("Codes.xml"));
        ASSERT_TRUE(dvtest::makeSpecialFile(c.special, target));
        const QString before = dvtest::entryKind(target);
        QString error;
        EXPECT_FALSE(SaveFile::tryWrite(target, "new", &error));
        EXPECT_TRUE(error.contains(c.reason) && error.contains(QStringLiteral("Codes.xml"))) << error.toStdString();
        EXPECT_EQ(dvtest::entryKind(target), before);
        if (c.special == dvtest::SpecialFile::LinkToFifo) {
            EXPECT_EQ(dvtest::entryKind(target + QStringLiteral(".fifo")), QStringLiteral("fifo"));
        }
        EXPECT_TRUE(temporaries(dir.path()).isEmpty()) << temporaries(dir.path()).join(' ').toStdString();
    }
}

// Makes the nth call of one system call of SaveFile fail with a given errno; every other call
// goes to the C library. Only one save runs at a time in this binary.
struct Injection
{
    const char *call = "";
    int nth = 1;
    int error = 0;
    bool root = false; // geteuid() answers 0, so the owner is handed back as the superuser does
    bool ordinary = false; // geteuid() answers an ordinary user's id, whoever runs the test
    int seen = 0;

    bool fails(const char *name)
    {
        if (std::strcmp(name, call) != 0 || ++seen != nth)
            return false;
        errno = error;
        return true;
    }
};
Injection injection;

const SaveFile::SystemCalls FailingCalls = {
    .statPath = [](const char *path, struct stat *info) {
        return injection.fails("stat") ? -1 : ::stat(path, info);
    },
    .lstatPath = [](const char *path, struct stat *info) {
        return injection.fails("lstat") ? -1 : ::lstat(path, info);
    },
    .access = [](const char *path, int mode) { return injection.fails("access") ? -1 : ::access(path, mode); },
    .open = [](const char *path, int flags, mode_t mode) {
        return injection.fails("open") ? -1 : ::open(path, flags, mode);
    },
    .flock = [](int fd, int operation) { return injection.fails("flock") ? -1 : ::flock(fd, operation); },
    .fstat = [](int fd, struct stat *info) { return injection.fails("fstat") ? -1 : ::fstat(fd, info); },
    .geteuid = []() { return injection.root ? uid_t(0) : injection.ordinary ? uid_t(65534) : ::geteuid(); },
    .fchown = [](int fd, uid_t owner, gid_t group) {
        return injection.fails("fchown") ? -1 : ::fchown(fd, owner, group);
    },
    .fchmod = [](int fd, mode_t mode) { return injection.fails("fchmod") ? -1 : ::fchmod(fd, mode); },
    .write = [](int fd, const void *data, size_t size) {
        return injection.fails("write") ? ssize_t(-1) : ::write(fd, data, size);
    },
    .fsync = [](int fd) { return injection.fails("fsync") ? -1 : ::fsync(fd); },
    .ftruncate = [](int fd, off_t size) { return injection.fails("ftruncate") ? -1 : ::ftruncate(fd, size); },
    .rename = [](const char *from, const char *to) { return injection.fails("rename") ? -1 : ::rename(from, to); },
    // As on Linux, a close that reports an error has still released the descriptor.
    .close = [](int fd) {
        const bool fail = injection.fails("close");
        const int result = ::close(fd);
        if (fail)
            errno = injection.error;
        return fail ? -1 : result;
    },
    .unlink = [](const char *path) { return injection.fails("unlink") ? -1 : ::unlink(path); },
    .listxattr = [](const char *path, char *list, size_t size) {
        return injection.fails("listxattr") ? ssize_t(-1) : ::listxattr(path, list, size);
    },
    .getxattr = [](const char *path, const char *name, void *value, size_t size) {
        return injection.fails("getxattr") ? ssize_t(-1) : ::getxattr(path, name, value, size);
    },
    .flistxattr = [](int fd, char *list, size_t size) {
        return injection.fails("flistxattr") ? ssize_t(-1) : ::flistxattr(fd, list, size);
    },
    .fgetxattr = [](int fd, const char *name, void *value, size_t size) {
        return injection.fails("fgetxattr") ? ssize_t(-1) : ::fgetxattr(fd, name, value, size);
    },
    .fsetxattr = [](int fd, const char *name, const void *value, size_t size, int flags) {
        return injection.fails("fsetxattr") ? -1 : ::fsetxattr(fd, name, value, size, flags);
    },
    .fremovexattr = [](int fd, const char *name) {
        return injection.fails("fremovexattr") ? -1 : ::fremovexattr(fd, name);
    },
};

class ScopedInjection
{
public:
    explicit ScopedInjection(const Injection &which)
        : m_umask(::umask(022)) // so a new file is made 0644, not the 0600 of the file it replaces
    {
        injection = which;
        SaveFile::setSystemCalls(&FailingCalls);
    }
    ~ScopedInjection()
    {
        SaveFile::setSystemCalls(nullptr);
        ::umask(m_umask);
    }

private:
    mode_t m_umask;
};

// Saves "new" over target with the system calls failing as which says; calls: how often the
// call named there was made.
bool saveInjected(const Injection &which, const QString &target, QString &error, int &calls)
{
    const ScopedInjection inject(which);
    const bool saved = SaveFile::tryWrite(target, "new", &error);
    calls = injection.seen;
    return saved;
}

enum class Outcome {
    Saved,
    FailedBeforeRename, // the old file is still there
    FailedAfterRename,  // the new text is in place, but the save is not known to be durable
};

struct FaultCase
{
    Injection injection;
    Outcome outcome;
    bool linked = false; // the target is a symbolic link to the file
};

TEST(SaveFileTest, EveryFailingSystemCallIsReportedAndLeavesAWholeFileWithItsModeAndNoTemporary)
{
    // The open, fsync and close calls are numbered in the order of a save without leftovers: the
    // first open makes the temporary file and the second opens the folder; the first fsync
    // syncs the file and the second the folder; the first close is the temporary file's.
    const FaultCase cases[] = {
        {{"stat", 1, EACCES}, Outcome::FailedBeforeRename},
        {{"stat", 1, EIO}, Outcome::FailedBeforeRename},
        {{"access", 1, EROFS}, Outcome::FailedBeforeRename},
        {{"open", 1, EACCES}, Outcome::FailedBeforeRename},
        {{"open", 1, EMFILE}, Outcome::FailedBeforeRename},
        {{"open", 1, EEXIST}, Outcome::Saved}, // the random name was taken: another one is made
        {{"flock", 1, EINTR}, Outcome::Saved},
        {{"flock", 1, ENOLCK}, Outcome::Saved}, // a file system without locks still saves
        {{"fstat", 1, EIO}, Outcome::FailedBeforeRename},
        {{"fchown", 1, EPERM, true}, Outcome::FailedBeforeRename},
        {{"fchmod", 1, EPERM}, Outcome::FailedBeforeRename},
        {{"fchmod", 1, EIO}, Outcome::FailedBeforeRename},
        {{"write", 1, EIO}, Outcome::FailedBeforeRename},
        {{"write", 1, EDQUOT}, Outcome::FailedBeforeRename},
        {{"write", 1, EINTR}, Outcome::Saved},
        {{"fsync", 1, EIO}, Outcome::FailedBeforeRename},
        {{"rename", 1, EXDEV}, Outcome::FailedBeforeRename},
        {{"rename", 1, EIO}, Outcome::FailedBeforeRename},
        {{"close", 1, EIO}, Outcome::FailedAfterRename},
        {{"open", 2, EACCES}, Outcome::FailedAfterRename},
        {{"fsync", 2, EIO}, Outcome::FailedAfterRename},
        {{"fsync", 2, EINVAL}, Outcome::Saved}, // the file system cannot sync a folder at all
        // A link that cannot be looked at must not be taken for the file and replaced.
        {{"lstat", 1, EIO}, Outcome::FailedBeforeRename, true},
    };

    for (const FaultCase &c : cases) {
        const std::string label = std::string(c.injection.call) + " #" + std::to_string(c.injection.nth) + " "
                                  + std::generic_category().message(c.injection.error)
                                  + (c.injection.root ? " as the superuser" : "") + (c.linked ? " through a link" : "");
        SCOPED_TRACE(label);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("Codes.xml"));
        if (c.linked) {
            ASSERT_TRUE(QFile::link(QStringLiteral("real.xml"), target));
        }
        dvtest::writeFile(target, "old");
        ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0600), 0);

        QString error;
        int calls = 0;
        const bool saved = saveInjected(c.injection, target, error, calls);

        EXPECT_GE(calls, c.injection.nth) << "the call was never made";
        EXPECT_EQ(saved, c.outcome == Outcome::Saved) << error.toStdString();
        if (!saved) {
            EXPECT_TRUE(error.contains(QStringLiteral("Codes.xml"))) << error.toStdString();
            EXPECT_TRUE(error.contains(QString::fromStdString(std::generic_category().message(c.injection.error))))
                << error.toStdString();
        }
        EXPECT_EQ(dvtest::readFile(target).toStdString(), c.outcome == Outcome::FailedBeforeRename ? "old" : "new");
        struct stat info{};
        ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(QFileInfo(target).isSymLink(), c.linked);
        EXPECT_TRUE(temporaries(dir.path()).isEmpty()) << temporaries(dir.path()).join(' ').toStdString();
    }
}

// Anyone but the superuser makes a file they save their own, but keeps its group when they belong
// to it, so the group's members may still do what they could.
TEST(SaveFileTest, AnOrdinaryUsersSaveKeepsTheGroupItMayGive)
{
    constexpr gid_t kOtherGroup = 4242;
    const struct
    {
        const char *what;
        Injection injection;
        bool saved;
        bool groupKept;
    } cases[] = {
        {"a group the user belongs to", {.ordinary = true}, true, true},
        {"a group the user may not give: the user's own, as with the owner", {"fchown", 1, EPERM, false, true}, true,
         false},
        {"a failure of another kind", {"fchown", 1, EIO, false, true}, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("QUV.xml"));
        dvtest::writeFile(target, "old");
        const QByteArray name = QFile::encodeName(target);
        ASSERT_EQ(::chmod(name.constData(), 0664), 0);
        if (::chown(name.constData(), uid_t(-1), kOtherGroup) != 0)
            GTEST_SKIP() << "this user cannot give a file another group";

        QString error;
        int calls = 0;
        EXPECT_EQ(saveInjected(c.injection, target, error, calls), c.saved) << error.toStdString();

        EXPECT_EQ(dvtest::readFile(target), c.saved ? "new" : "old");
        struct stat info{};
        ASSERT_EQ(::stat(name.constData(), &info), 0);
        EXPECT_EQ(info.st_gid == kOtherGroup, c.groupKept);
        EXPECT_EQ(info.st_mode & 07777, 0664u);
        EXPECT_TRUE(temporaries(dir.path()).isEmpty());
    }
}

// --- What a file carries beside its text ---------------------------------------------------

// The extended attributes of a file, the system's security labels left out (the system gives
// every new file its own).
std::map<std::string, QByteArray> attributes(const QString &path)
{
    std::map<std::string, QByteArray> found;
    const QByteArray name = QFile::encodeName(path);
    QByteArray list(4096, '\0');
    const ssize_t size = ::listxattr(name.constData(), list.data(), std::size_t(list.size()));
    if (size <= 0)
        return found;
    for (const QByteArray &attribute : list.left(size).split('\0')) {
        if (attribute.isEmpty() || attribute.startsWith("security."))
            continue;
        QByteArray value(4096, '\0');
        const ssize_t n = ::getxattr(name.constData(), attribute.constData(), value.data(), std::size_t(value.size()));
        found[attribute.toStdString()] = n < 0 ? QByteArray("unreadable") : value.left(n);
    }
    return found;
}

bool setAttribute(const QString &path, const char *name, const QByteArray &value)
{
    return ::setxattr(QFile::encodeName(path).constData(), name, value.constData(), std::size_t(value.size()), 0) == 0;
}

// An access list as the kernel stores it: the owner, the named user 4242 and the mask with read
// and write, the owning group with read, others nothing.
QByteArray aclGivingASecondUserWrite()
{
    QByteArray acl;
    const auto put = [&acl](auto value) { acl.append(reinterpret_cast<const char *>(&value), sizeof value); };
    const auto entry = [&put](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
        put(tag);
        put(perm);
        put(id);
    };
    constexpr std::uint32_t none = 0xffffffff;
    put(std::uint32_t(2)); // the format's version
    entry(0x01, 6, none);  // owner
    entry(0x02, 6, 4242);  // a second user
    entry(0x04, 4, none);  // owning group
    entry(0x10, 6, none);  // mask
    entry(0x20, 0, none);  // others
    return acl;
}

const char *const AccessList = "system.posix_acl_access";
const char *const DefaultList = "system.posix_acl_default";

struct CarriedCase
{
    const char *what;
    enum { UserAttributes, AccessLists } needs;
    void (*folder)(const QString &folder); // before the file is written
    void (*file)(const QString &file);     // after
    Injection injection;
    const char *refusal = nullptr; // what the error says; nullptr when the save succeeds
};

// A save keeps the attributes and access lists of the file, and the file's other names, or it
// fails with the reason and leaves the file, its attributes and its names as they were.
TEST(SaveFileTest, WhatTheFileCarriesBesideItsTextIsKeptOrTheSaveFails)
{
    const auto noFolder = [](const QString &) {};
    const auto peer = [](const QString &file) { ASSERT_TRUE(setAttribute(file, "user.peer", "2")); };
    const auto secondUser = [](const QString &file) {
        ASSERT_TRUE(setAttribute(file, AccessList, aclGivingASecondUserWrite()));
    };
    const auto handsDown = [](const QString &folder) {
        ASSERT_TRUE(setAttribute(folder, DefaultList, aclGivingASecondUserWrite()));
    };
    const auto handedDown = [](const QString &file) { ASSERT_TRUE(attributes(file).count(AccessList)); };
    const auto noneOfItsOwn = [](const QString &file) {
        ASSERT_EQ(::removexattr(QFile::encodeName(file).constData(), AccessList), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0600), 0);
    };
    const CarriedCase cases[] = {
        {"a user attribute", CarriedCase::UserAttributes, noFolder, peer, {}},
        {"an access list that lets a second user write", CarriedCase::AccessLists, noFolder, secondUser, {}},
        // What the new file already got needs no copy, which a user might not be allowed to make.
        {"the access list the folder hands down", CarriedCase::AccessLists, handsDown, handedDown,
         {"fsetxattr", 1, EPERM}},
        {"no access list where the folder hands one down", CarriedCase::AccessLists, handsDown, noneOfItsOwn, {}},
        {"a second name", CarriedCase::UserAttributes, noFolder,
         [](const QString &file) { ASSERT_EQ(::link(QFile::encodeName(file).constData(),
                                                    QFile::encodeName(file + QStringLiteral(".other")).constData()), 0); },
         {}, "heeft nog een andere naam (een harde koppeling)"},
        {"attributes that cannot be listed", CarriedCase::UserAttributes, noFolder, peer, {"listxattr", 1, EIO},
         "Input/output error"},
        {"an attribute that cannot be read", CarriedCase::UserAttributes, noFolder, peer, {"getxattr", 1, EIO},
         "Input/output error"},
        {"an attribute the new file may not take", CarriedCase::UserAttributes, noFolder, peer,
         {"fsetxattr", 1, EPERM}, "Operation not permitted"},
        {"a handed-down access list that cannot come off", CarriedCase::AccessLists, handsDown, noneOfItsOwn,
         {"fremovexattr", 1, EPERM}, "Operation not permitted"},
    };

    QTemporaryDir probe;
    const QString probeFile = probe.filePath(QStringLiteral("probe"));
    dvtest::writeFile(probeFile, "x");
    const bool takes[] = {setAttribute(probeFile, "user.probe", "1"),
                          setAttribute(probeFile, AccessList, aclGivingASecondUserWrite())};
    QStringList notRun;

    for (const CarriedCase &c : cases) {
        if (!takes[c.needs]) {
            notRun << QString::fromLatin1(c.what);
            continue;
        }
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("QUV.xml"));
        c.folder(dir.path());
        dvtest::writeFile(target, "old");
        c.file(target);
        if (::testing::Test::HasFatalFailure())
            return;
        const auto carried = attributes(target);
        struct stat before{};
        ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &before), 0);

        QString error;
        int calls = 0;
        const bool saved = saveInjected(c.injection, target, error, calls);

        if (c.refusal && *c.injection.call) {
            EXPECT_GE(calls, c.injection.nth) << "the call was never made";
        }
        if (!c.refusal) {
            EXPECT_EQ(calls, 0) << "what the new file already held was set again";
        }
        EXPECT_EQ(saved, c.refusal == nullptr) << error.toStdString();
        if (c.refusal) {
            EXPECT_TRUE(error.contains(QString::fromUtf8(c.refusal)) && error.contains(QStringLiteral("QUV.xml")))
                << error.toStdString();
        }
        EXPECT_EQ(dvtest::readFile(target), saved ? "new" : "old");
        EXPECT_EQ(attributes(target), carried);
        struct stat after{};
        ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
        EXPECT_EQ(after.st_nlink, before.st_nlink);
        if (before.st_nlink > 1) {
            EXPECT_EQ(dvtest::readFile(target + QStringLiteral(".other")), dvtest::readFile(target));
        }
        EXPECT_TRUE(temporaries(dir.path()).isEmpty()) << temporaries(dir.path()).join(' ').toStdString();
    }
    if (!notRun.isEmpty())
        GTEST_SKIP() << "the temporary folder's file system takes no user attributes or no access lists; not run: "
                     << notRun.join(QStringLiteral(", ")).toStdString();
}

} // namespace
