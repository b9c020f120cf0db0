#include "logview/logfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::int64_t kBlock = 4096;

// Moves all `size` bytes with pread or pwrite, however many calls that takes; a call
// that moves nothing counts as `none`.
template <class Byte, class Transfer>
bool whole(Transfer transfer, int fd, Byte *data, std::size_t size, std::int64_t offset, int none)
{
    while (size > 0) {
        const ssize_t moved = transfer(fd, data, size, offset);
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved <= 0) {
            if (moved == 0)
                errno = none;
            return false;
        }
        data += moved;
        size -= std::size_t(moved);
        offset += moved;
    }
    return true;
}

bool writeAll(int fd, const void *data, std::size_t size, std::int64_t offset)
{
    return whole(::pwrite, fd, static_cast<const char *>(data), size, offset, ENOSPC);
}

bool readAll(int fd, void *data, std::size_t size, std::int64_t offset)
{
    return whole(::pread, fd, static_cast<char *>(data), size, offset, EIO);
}

// Makes `folder` and the folders above it that are missing, private as a cache's
// are; false with errno as the call that failed set it.
bool makeFolder(const QByteArray &folder)
{
    if (::mkdir(folder.constData(), 0700) == 0 || errno == EEXIST)
        return true;
    const qsizetype slash = folder.lastIndexOf('/');
    if (errno != ENOENT || slash <= 0)
        return false;
    return makeFolder(folder.first(slash)) && (::mkdir(folder.constData(), 0700) == 0 || errno == EEXIST);
}

} // namespace

std::shared_ptr<LogFile> LogFile::in(const QString &folder)
{
    // Only the window's thread keeps logs.
    static std::map<QString, std::weak_ptr<LogFile>> files;
    std::weak_ptr<LogFile> &known = files[folder];
    std::shared_ptr<LogFile> file = known.lock();
    if (!file) {
        file.reset(new LogFile(folder));
        known = file;
    }
    return file;
}

LogFile::~LogFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool LogFile::open()
{
    const QByteArray folder = QFile::encodeName(m_folder);
    if (!makeFolder(folder)) {
        fail(errno);
        return false;
    }
    // A file with no name at all; where the file system cannot make one, a named one
    // unlinked at once.
    m_fd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (m_fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        QByteArray name = folder + "/quorvel-log-XXXXXX";
        m_fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (m_fd >= 0)
            ::unlink(name.constData());
    }
    if (m_fd < 0) {
        fail(errno);
        return false;
    }
    return true;
}

void LogFile::fail(int error)
{
    m_failure = QCoreApplication::translate("LogFile",
                                            "The logs cannot be kept in a file in %1 (%2); they are kept in memory "
                                            "from now on.")
                    .arg(QDir::toNativeSeparators(m_folder), QString::fromLocal8Bit(std::strerror(error)));
}

std::int64_t LogFile::append(const void *first, std::size_t firstSize, const void *second, std::size_t secondSize)
{
    if (hasFailed() || (m_fd < 0 && !open()))
        return -1;
    // Pages start on a block of the file system, so that the space of one given back
    // is whole blocks.
    const std::int64_t at = (m_end + kBlock - 1) / kBlock * kBlock;
    if (!writeAll(m_fd, first, firstSize, at) || !writeAll(m_fd, second, secondSize, at + std::int64_t(firstSize))) {
        fail(errno);
        return -1;
    }
    const auto size = std::int64_t(firstSize + secondSize);
    m_end = at + size;
    m_live += size;
    return at;
}

void LogFile::read(std::int64_t offset, void *first, std::size_t firstSize, void *second, std::size_t secondSize) const
{
    if (!readAll(m_fd, first, firstSize, offset) || !readAll(m_fd, second, secondSize, offset + std::int64_t(firstSize)))
        qFatal("The logs' file in %s cannot be read: %s", qPrintable(m_folder), std::strerror(errno));
}

void LogFile::release(std::int64_t offset, std::size_t size)
{
    m_live -= std::int64_t(size);
    if (m_live == 0) {
        // Nothing in it is wanted: start it again from its beginning.
        if (::ftruncate(m_fd, 0) == 0)
            m_end = 0;
    } else {
        // The rest of its last block is no other page's.
        const std::int64_t blocks = (std::int64_t(size) + kBlock - 1) / kBlock * kBlock;
        ::fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, blocks);
    }
}

std::optional<QString> LogFile::takeFailure()
{
    if (!hasFailed() || m_told)
        return std::nullopt;
    m_told = true;
    return m_failure;
}
