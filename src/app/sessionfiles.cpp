#include "app/sessionfiles.h"

#include "formats/timetext.h"
#include "logview/logtext.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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

} // namespace

int OpenSessionFile(const QByteArray &path)
{
    int fd;
    do {
        fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool SameRegularFile(int fd1, int fd2)
{
    struct stat a {}, b {};
    return fd1 >= 0 && fd2 >= 0 && ::fstat(fd1, &a) == 0 && ::fstat(fd2, &b) == 0 && S_ISREG(a.st_mode)
        && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

SessionFile::SessionFile(int fd, const QString &name, QObject *parent) : QObject(parent), m_fd(fd), m_name(name)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(kWriteDelay);
    connect(&m_timer, &QTimer::timeout, this, &SessionFile::flush);
}

SessionFile::~SessionFile()
{
    m_closing = true;
    flush();
    if (::close(m_fd) != 0 && errno != EINTR && !m_failed)
        fail(errno);
}

void SessionFile::append(QByteArrayView bytes)
{
    if (m_failed)
        return;
    m_waiting.append(bytes);
    if (m_waiting.size() >= kMostWaiting)
        flush();
    else if (!m_timer.isActive())
        m_timer.start();
}

void SessionFile::flush()
{
    m_timer.stop();
    qsizetype done = 0;
    while (!m_failed && done < m_waiting.size()) {
        const ssize_t n = ::write(m_fd, m_waiting.constData() + done, size_t(m_waiting.size() - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            fail(n < 0 ? errno : ENOSPC); // a file that takes no byte of a write is full
    }
    m_waiting.clear();
}

void SessionFile::fail(int error)
{
    m_failed = true;
    const QString message = QStringLiteral("Could not write to %1: %2. Nothing more is written to it.")
                                .arg(m_name, QString::fromLocal8Bit(std::strerror(error)));
    if (m_closing)
        std::fprintf(stderr, "quorvel: %s\n", qPrintable(message));
    else
        emit failed(message);
}

QByteArray SessionLogLine(std::int64_t msSinceEpoch, SessionLogKind log, QStringView line)
{
    QByteArray out = LocalTimeText(msSinceEpoch).toLatin1();
    out += log == SessionLogKind::Send ? "\tsend\t" : "\treceive\t";
    out += LogShownText(line).toUtf8();
    out += '\n';
    return out;
}
