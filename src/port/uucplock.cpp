#include "port/uucplock.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray &chosenFolder()
{
    static QByteArray folder;
    return folder;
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

// Closes the descriptor it owns.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { reset(-1); }
    Descriptor(Descriptor &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor &operator=(Descriptor &&) = delete;

    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int get() const { return m_fd; }
    int keep() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

struct FoundLock {
    int error = 0; // why it could not be opened; ENOENT: it is gone
    bool readable = false; // a regular file whose content names a process
    LockContent content;
    uid_t owner = 0;
    Descriptor fd; // open on it while it is examined
};

// Reads the lock at `file` without following a link there and without blocking on a
// pipe planted in its place.
FoundLock readLock(const QByteArray &file)
{
    FoundLock found;
    found.fd.reset(::open(file.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (found.fd.get() < 0) {
        found.error = errno;
        return found;
    }
    struct stat info {};
    if (::fstat(found.fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return found;
    found.owner = info.st_uid;
    char buffer[256];
    const ssize_t n = ::read(found.fd.get(), buffer, sizeof buffer);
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

// Whether `file`, not followed, is the file open at `fd`. The open descriptor keeps
// the file's inode number from going to another file, so the comparison is sound.
bool stillNames(const QByteArray &file, int fd)
{
    struct stat there {};
    struct stat open {};
    return ::lstat(file.constData(), &there) == 0 && ::fstat(fd, &open) == 0 && there.st_dev == open.st_dev
           && there.st_ino == open.st_ino;
}

// How long a stale lock under another program's flock is waited for, in tries a
// millisecond apart: its removal takes far less, its keeping for ever far more.
constexpr int kRemoverPatience = 200;

// Flock on a lock in the way, waiting up to `patience` tries while another process has
// it. 0, or the errno (EWOULDBLOCK: it still has it).
int lockExclusively(int fd, int patience)
{
    for (;; --patience) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        if (errno != EWOULDBLOCK || patience <= 0)
            return errno;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Our lock before it has its name: written whole and under flock before any program
// can see it, so a reader never meets it half written and no remover can take it.
// It has no name at all (O_TMPFILE); where the file system has no such thing, a
// random one that O_EXCL made new. Nothing planted at a name we would choose can
// stand in our way or be taken for ours.
class Draft {
public:
    ~Draft()
    {
        if (!m_name.isEmpty())
            ::unlink(m_name.constData());
    }

    // 0 or the errno.
    int writeIn(const QByteArray &folder)
    {
        int fd = -1;
        if (!UucpLockTestSeams().withoutTmpfile)
            fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
        // EISDIR: a kernel without O_TMPFILE takes it for O_DIRECTORY.
        if (UucpLockTestSeams().withoutTmpfile || (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR))) {
            QByteArray name = folder + "/LTMP.XXXXXX";
            fd = ::mkostemp(name.data(), O_CLOEXEC);
            if (fd >= 0)
                m_name = name;
        }
        if (fd < 0)
            return errno;
        m_fd.reset(fd);
        // Readable by every program that checks the lock, whatever our umask.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fchmod(fd, 0644) != 0)
            return errno;
        char text[16];
        const int length = std::snprintf(text, sizeof text, "%10d\n", int(::getpid()));
        const ssize_t written = ::write(fd, text, size_t(length));
        return written == length ? 0 : written < 0 ? errno : EIO;
    }

    // Gives it the lock's name: fails with EEXIST if anything is there, however it came.
    // 0 or the errno.
    int linkAs(const QByteArray &file) const
    {
        if (!m_name.isEmpty())
            return ::link(m_name.constData(), file.constData()) == 0 ? 0 : errno;
        // Through the descriptor's entry in /proc, which every user may do; without /proc,
        // AT_EMPTY_PATH, which older kernels allow only with a privilege.
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_fd.get());
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, file.constData(), AT_SYMLINK_FOLLOW) == 0)
            return 0;
        if (errno != ENOENT)
            return errno;
        return ::linkat(m_fd.get(), "", AT_FDCWD, file.constData(), AT_EMPTY_PATH) == 0 ? 0 : errno;
    }

    // The descriptor, flock and all, for the lock's holder.
    int keep() { return m_fd.keep(); }

private:
    Descriptor m_fd;
    QByteArray m_name; // empty: it has none
};

} // namespace

UucpLockSeams &UucpLockTestSeams()
{
    static UucpLockSeams seams;
    return seams;
}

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

    Draft draft;
    if (const int code = draft.writeIn(folder); code != 0) {
        noteUnwritable(folder, code);
        return Result::NotTaken;
    }
    // Of two programs that find a lock gone, only one links theirs to its name.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int code = draft.linkAs(file);
        if (code == 0) {
            m_file = file;
            m_fd = draft.keep();
            return Result::Taken;
        }
        if (code != EEXIST) {
            noteUnwritable(folder, code);
            return Result::NotTaken;
        }
        if (UucpLockTestSeams().lockInTheWay)
            UucpLockTestSeams().lockInTheWay();
        if (examine(file) == Result::Held)
            return Result::Held;
    }
    // A lock that came back after every removal: some program keeps putting it there.
    m_holder = {};
    m_holder.lockFile = file;
    return Result::Held;
}

// Replacing a stale lock is safe against other programs doing the same at the same
// moment, because every lock this code writes keeps two rules:
//   - it is under flock from before it has its name until after its name is removed,
//     by the process that holds it (a process that dies lets go of it);
//   - a lock in the way is removed only by a process that holds flock on it and has
//     seen, with the flock held, that the name still leads to that very file.
// Between that check and the removal the name cannot come to lead elsewhere: only a
// remover takes a lock's name away, and any other remover of this file waits for its
// flock; while the name is there no lock can be linked to it. So the removal takes
// the stale file and nothing else: a remover that comes second finds the name gone or
// leading to a newer lock, and leaves it; a lock held this way is never removed,
// whatever process id it seems to name (ours, or one of another pid namespace).
// Programs that take no flock are outside this argument: against them the check of
// the file's identity only narrows the window, as it always did.
UucpLock::Result UucpLock::examine(const QByteArray &file)
{
    const FoundLock found = readLock(file);
    if (found.error == ENOENT) // its holder has just let it go
        return Result::NotTaken;
    const pid_t pid = found.content.pid;
    m_holder = {};
    m_holder.pid = pid;
    m_holder.lockFile = file;
    // A lock that names no process is left alone: it may be one being written by a
    // program that does not write whole, and its removal is the user's to decide.
    if (!found.readable)
        return Result::Held;
    const auto heldByItsProcess = [&] {
        m_holder.program = ProcessName(pid);
        if (m_holder.program.isEmpty())
            m_holder.program = found.content.program;
        return Result::Held;
    };
    const auto cannotRemove = [&](int code) {
        m_holder.removalError = code;
        m_holder.lockOwner = UserName(found.owner);
        return Result::Held;
    };
    const bool ours = pid == ::getpid();
    if (!ours && isAlive(pid))
        return heldByItsProcess();

    // Its process is gone; or it names ours, and is either another lock of this process
    // or one left by an earlier process with our id: only the first is under flock.
    // Flock on a lock of a dead process is another program removing it, for a moment.
    const int code = lockExclusively(found.fd.get(), ours ? 0 : kRemoverPatience);
    if (code == EWOULDBLOCK && ours)
        return heldByItsProcess();
    if (code == EWOULDBLOCK) {
        m_holder.pid = 0; // kept under flock by some process its holder left behind
        return Result::Held;
    }
    if (code != 0)
        return cannotRemove(code);
    if (!stillNames(file, found.fd.get())) // removed by another program meanwhile
        return Result::NotTaken;
    if (UucpLockTestSeams().beforeRemoval)
        UucpLockTestSeams().beforeRemoval();
    if (::unlink(file.constData()) != 0 && errno != ENOENT)
        return cannotRemove(errno);
    return Result::NotTaken;
}

void UucpLock::release() noexcept
{
    if (m_fd < 0)
        return;
    // Under our flock no program that takes locks this way removes ours; one that
    // does not may have, and what is at the name now is not ours to remove.
    if (stillNames(m_file, m_fd))
        ::unlink(m_file.constData());
    ::close(m_fd);
    m_fd = -1;
    m_file.clear();
}
