#include "app/sessionfiles.h"

#include "formats/timetext.h"
#include "logview/logtext.h"

#include <QDeadlineTimer>
#include <QSocketNotifier>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Written when the event loop comes round: the port hands its chunks to the window
// in batches, about one a frame, so a batch of many reads costs one write, and a
// line reaches the file no later than the frame after its bytes were read.
constexpr auto kWriteDelay = std::chrono::milliseconds(0);

// What may wait before it is written without waiting for the event loop: a flood
// brings megabytes a second.
constexpr qsizetype kMostWaiting = qsizetype(1) << 20;

// What may wait for a pipe or terminal that takes no more for now (a pager held on
// a page, a terminal stopped with Ctrl+S): at 115200 baud, ten minutes of capture.
// A reader that has not taken it up by then has stopped.
constexpr qsizetype kMostBuffered = qsizetype(8) << 20;

// At the end, how long a reader that takes nothing is waited for: the program must
// end whatever the reader does.
constexpr auto kLastWait = std::chrono::seconds(2);

std::optional<struct stat> fileOf(int fd)
{
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0)
        return std::nullopt;
    return info;
}

// One file whatever its names: a device by its number (its node may have several
// names, a serial adapter its by-id link), anything else by its inode (a pipe named
// /dev/stdout and by its FIFO's path alike).
bool sameFile(const struct stat &a, const struct stat &b)
{
    if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode))
        return a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

QString reasonOf(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

int OpenSessionFile(const QByteArray &path)
{
    int fd;
    do {
        // O_NONBLOCK belongs to this open's own description: /dev/stdout is opened
        // anew, so a terminal or pipe shared with other programs keeps its mode.
        fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

QByteArray SessionFileOpenError(const QByteArray &path, int error)
{
    QByteArray line = path + ": " + std::strerror(error);
    struct stat info {};
    if (error == ENXIO && ::stat(path.constData(), &info) == 0 && S_ISFIFO(info.st_mode))
        line += " (nothing reads the pipe: start its reader first)";
    return line;
}

QByteArray RefuseSessionFiles(const QByteArray &device, int logFd, int captureFd)
{
    const std::optional<struct stat> log = fileOf(logFd), capture = fileOf(captureFd);
    if (log && capture && sameFile(*log, *capture))
        return "--log and --capture name the same file";
    struct stat port {};
    if (device.isEmpty() || ::stat(device.constData(), &port) != 0)
        return {};
    for (const auto &[file, option] : {std::pair{log, "--log"}, std::pair{capture, "--capture"}}) {
        if (file && sameFile(*file, port))
            return SessionFileIsTheDevice(option, device);
    }
    return {};
}

QByteArray SessionFileIsTheDevice(const char *option, const QByteArray &device)
{
    return option + QByteArray(" names the port's device ") + device
           + ": what the port receives would be written back onto the line";
}

SessionFile::SessionFile(int fd, const QString &name, Holds holds, QObject *parent)
    : QObject(parent), m_fd(fd), m_name(name), m_holds(holds)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(kWriteDelay);
    connect(&m_timer, &QTimer::timeout, this, &SessionFile::flush);
}

SessionFile::~SessionFile()
{
    m_closing = true;
    delete m_writable; // before its descriptor closes
    m_writable = nullptr;
    flush();
    writeLastBytes();
    if (::close(m_fd) != 0 && errno != EINTR && !m_failed)
        fail(reasonOf(errno));
}

void SessionFile::append(QByteArrayView bytes)
{
    if (m_failed)
        return;
    m_waiting.append(bytes);
    // While the file takes nothing, it is tried again when it can take more, or
    // once more when the bound is passed.
    if (m_writable && m_writable->isEnabled()) {
        if (m_waiting.size() > kMostBuffered)
            flush();
    } else if (m_waiting.size() >= kMostWaiting) {
        flush();
    } else if (!m_timer.isActive()) {
        m_timer.start();
    }
}

void SessionFile::flush()
{
    m_timer.stop();
    qsizetype done = 0;
    int error = 0;
    while (done < m_waiting.size()) {
        const ssize_t n = ::write(m_fd, m_waiting.constData() + done, size_t(m_waiting.size() - done));
        if (n > 0) {
            wrote(done, n);
            done += n;
        } else if (n == 0 || errno != EINTR) {
            error = n < 0 ? errno : ENOSPC; // a file that takes no byte of a write is full
            break;
        }
    }
    m_waiting.remove(0, done);
    const bool full = error == EAGAIN || error == EWOULDBLOCK;
    if (error && !full) {
        if (m_failed)
            m_waiting.clear(); // the end of a line begun before the failure: lost with the reader
        else
            failWriting(error);
    } else if (full && !m_failed && !m_closing && m_waiting.size() > kMostBuffered) {
        failStopped();
    }
    if (m_closing)
        return;
    if (!m_writable && !m_waiting.isEmpty()) {
        m_writable = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
        connect(m_writable, &QSocketNotifier::activated, this, &SessionFile::flush);
    }
    if (m_writable)
        m_writable->setEnabled(!m_waiting.isEmpty());
}

bool SessionFile::isFile(const QByteArray &path) const
{
    struct stat named {};
    const std::optional<struct stat> file = fileOf(m_fd);
    return file && ::stat(path.constData(), &named) == 0 && sameFile(named, *file);
}

void SessionFile::wrote(qsizetype from, qsizetype count)
{
    if (m_holds != Holds::Lines)
        return;
    const qsizetype lastEnd = m_waiting.lastIndexOf('\n', from + count - 1);
    m_lineWritten = lastEnd >= from ? from + count - lastEnd - 1 : m_lineWritten + count;
}

void SessionFile::failWriting(int error)
{
    // A file of lines is cut back to its last whole line, where it can be: a tool
    // reading it line by line would take the part for a line. After an appending
    // write the offset is the end of what was written.
    const std::optional<struct stat> file = fileOf(m_fd);
    if (m_lineWritten > 0 && file && S_ISREG(file->st_mode)) {
        const off_t end = ::lseek(m_fd, 0, SEEK_CUR);
        if (end >= m_lineWritten && ::ftruncate(m_fd, end - m_lineWritten) == 0)
            m_lineWritten = 0;
    }
    m_waiting.clear();
    fail(reasonOf(error));
}

void SessionFile::failStopped()
{
    // What the reader has not taken is dropped; of a line begun, the rest stays, so
    // that a reader that comes back does not end on part of a line.
    m_waiting.truncate(m_lineWritten > 0 ? m_waiting.indexOf('\n') + 1 : 0);
    fail(QStringLiteral("the reader stopped taking data (%1 MiB waiting)").arg(kMostBuffered >> 20));
}

void SessionFile::fail(const QString &reason)
{
    m_failed = true;
    report(QStringLiteral("Could not write to %1: %2. Nothing more is written to it.").arg(m_name, reason));
}

void SessionFile::report(const QString &message)
{
    if (m_closing)
        std::fprintf(stderr, "quorvel: %s\n", qPrintable(message));
    else
        emit failed(message);
}

void SessionFile::writeLastBytes()
{
    const QDeadlineTimer deadline(kLastWait);
    while (!m_waiting.isEmpty() && !deadline.hasExpired()) {
        pollfd writable{m_fd, POLLOUT, 0};
        const int ready = ::poll(&writable, 1, int(deadline.remainingTime()));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready > 0)
            flush();
    }
    if (m_waiting.isEmpty())
        return;
    report(QStringLiteral("Could not write to %1: the reader stopped taking data; the last %2 bytes were not written.")
               .arg(m_name)
               .arg(m_waiting.size()));
    m_waiting.clear();
}

QByteArray SessionLogLine(std::int64_t msSinceEpoch, SessionLogKind log, QStringView line)
{
    QByteArray out = LocalTimeText(msSinceEpoch).toLatin1();
    out += log == SessionLogKind::Send ? "\tsend\t" : "\treceive\t";
    out += LogShownText(line).toUtf8();
    out += '\n';
    return out;
}
