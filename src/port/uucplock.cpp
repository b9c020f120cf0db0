#include "port/uucplock.h"

#include <QFile>
#include <QSet>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray &chosenFolder()
{
    static QByteArray folder;
    return folder;
}

// The lock files this process holds. A lock naming our own process id that is not
// among them was left by an earlier process that had the same id: it is stale.
std::mutex heldMutex;
QSet<QByteArray> &heldHere()
{
    static QSet<QByteArray> files;
    return files;
}

bool isHeldHere(const QByteArray &file)
{
    const std::lock_guard<std::mutex> guard(heldMutex);
    return heldHere().contains(file);
}

void noteUnwritable(const QByteArray &folder, int code)
{
    static std::atomic<bool> said{false};
    if (said.exchange(true))
        return;
    std::fprintf(stderr, "%s: no lock file in %s (%s): programs that look for one will not see the port in use\n",
                 program_invocation_short_name, folder.constData(), std::strerror(code));
}

// What a lock file holds: the process id in any of the forms found in practice.
//   HDB: the id in ten characters and a newline ("%10d\n");
//   a first line of just a decimal id, maybe followed by lines with the program and user;
//   the old binary form: the id as the writer's native int, four bytes.
// Anything else is unreadable: nothing says whose it is.
struct LockContent {
    pid_t pid = 0;
    QString program;
};

std::optional<LockContent> parseLock(const QByteArray &content)
{
    const qsizetype end = content.indexOf('\n');
    const QByteArray firstLine = content.first(end < 0 ? content.size() : end).trimmed();
    bool decimal = !firstLine.isEmpty() && firstLine.size() <= 10;
    for (const char c : firstLine)
        decimal = decimal && c >= '0' && c <= '9';
    long long pid = 0;
    QString program;
    if (decimal) {
        pid = firstLine.toLongLong();
        if (end >= 0)
            program = QString::fromLocal8Bit(content.sliced(end + 1).split('\n').first().trimmed());
    } else if (content.size() == sizeof(int)) {
        int binary = 0;
        std::memcpy(&binary, content.constData(), sizeof binary);
        pid = binary;
    }
    // 0 or a negative id would make kill() address a process group, not a process.
    if (pid <= 0 || pid > INT_MAX)
        return std::nullopt;
    return LockContent{pid_t(pid), program};
}

struct FoundLock {
    bool readable = false; // a regular file whose content names a process
    LockContent content;
    dev_t device = 0;
    ino_t inode = 0;
};

// Reads the lock at `file` without following a link there and without blocking on a
// pipe planted in its place.
FoundLock readLock(const QByteArray &file)
{
    FoundLock found;
    const int fd = ::open(file.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return found;
    struct stat info {};
    char buffer[256];
    ssize_t n = -1;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        found.device = info.st_dev;
        found.inode = info.st_ino;
        n = ::read(fd, buffer, sizeof buffer);
    }
    ::close(fd);
    if (n < 0)
        return found;
    if (const std::optional<LockContent> content = parseLock(QByteArray(buffer, n))) {
        found.readable = true;
        found.content = *content;
    }
    return found;
}

bool isAlive(pid_t pid)
{
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Writes our lock, whole, under a name of its own in the folder, ready to be linked
// to the lock's name: a reader never sees it half written. 0 or the errno.
int writeTemporary(const QByteArray &file)
{
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%10d\n", int(::getpid()));
    // Readable by every program that checks the lock, whatever our umask.
    int code = 0;
    if (::fchmod(fd, 0644) != 0 || ::write(fd, text, size_t(length)) != length)
        code = errno ? errno : EIO;
    if (::close(fd) != 0 && code == 0)
        code = errno;
    if (code != 0)
        ::unlink(file.constData());
    return code;
}

bool sameFile(const QByteArray &file, dev_t device, ino_t inode)
{
    struct stat info {};
    return ::lstat(file.constData(), &info) == 0 && info.st_dev == device && info.st_ino == inode;
}

} // namespace

QByteArray UucpLockFolder()
{
    if (!chosenFolder().isEmpty())
        return chosenFolder();
    struct stat info {};
    if (::stat("/run/lock", &info) == 0 && S_ISDIR(info.st_mode))
        return QByteArrayLiteral("/run/lock");
    return QByteArrayLiteral("/var/lock");
}

void SetUucpLockFolder(const QByteArray &folder)
{
    chosenFolder() = folder;
}

QByteArray UucpLockName(const QByteArray &devicePath)
{
    char *resolved = ::realpath(devicePath.constData(), nullptr);
    if (!resolved)
        return {};
    QByteArray device(resolved);
    std::free(resolved);
    if (device.startsWith("/dev/"))
        device = device.sliced(5).replace('/', '_');
    else
        device = device.sliced(device.lastIndexOf('/') + 1);
    return device.isEmpty() ? QByteArray() : "LCK.." + device;
}

UucpLock::Result UucpLock::take(const QByteArray &devicePath, const QByteArray &folder)
{
    release();
    m_holder = {};
    const QByteArray name = UucpLockName(devicePath);
    if (name.isEmpty())
        return Result::NotTaken;
    const QByteArray file = folder + '/' + name;
    const QByteArray temporary = folder + "/LTMP." + QByteArray::number(::getpid()) + '.' + name;

    if (const int code = writeTemporary(temporary); code != 0) {
        noteUnwritable(folder, code);
        return Result::NotTaken;
    }
    // link() does not replace a lock that is there, however it came: of two programs
    // that find a stale lock and remove it, only one gets the device.
    Result result = Result::NotTaken;
    int attempts = 3;
    while (result == Result::NotTaken && attempts-- > 0) {
        if (::link(temporary.constData(), file.constData()) == 0) {
            struct stat info {};
            ::lstat(file.constData(), &info);
            m_file = file;
            m_device = info.st_dev;
            m_inode = info.st_ino;
            const std::lock_guard<std::mutex> guard(heldMutex);
            heldHere().insert(file);
            result = Result::Taken;
        } else if (errno != EEXIST) {
            noteUnwritable(folder, errno);
            break;
        } else {
            result = examine(file);
        }
    }
    // A lock that came back after every removal: some program keeps putting it there.
    if (result == Result::NotTaken && attempts < 0) {
        m_holder.lockFile = file;
        result = Result::Held;
    }
    ::unlink(temporary.constData());
    return result;
}

UucpLock::Result UucpLock::examine(const QByteArray &file)
{
    const FoundLock found = readLock(file);
    const pid_t pid = found.content.pid;
    if (!found.readable || (isAlive(pid) && (pid != ::getpid() || isHeldHere(file)))) {
        // A lock that names no process is left alone: it may be one being written by a
        // program that does not write whole, and its removal is the user's to decide.
        m_holder = {pid, found.readable ? ProcessName(pid) : QString(), file};
        if (m_holder.program.isEmpty())
            m_holder.program = found.content.program;
        return Result::Held;
    }
    // Stale: its process is gone. Removed only if it is still the file just read.
    if (sameFile(file, found.device, found.inode))
        ::unlink(file.constData());
    return Result::NotTaken;
}

void UucpLock::release() noexcept
{
    if (m_file.isEmpty())
        return;
    const FoundLock found = readLock(m_file);
    if (found.readable && found.content.pid == ::getpid() && found.device == m_device && found.inode == m_inode)
        ::unlink(m_file.constData());
    {
        const std::lock_guard<std::mutex> guard(heldMutex);
        heldHere().remove(m_file);
    }
    m_file.clear();
}
