#include "port/portreader.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <utility>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The terminal layer hands out at most 4 KiB at a time; the buffer takes all that
// waits in one read.
constexpr qsizetype kReadSize = 16384;
// What a batch may hold. A flood fills 16 KiB in about a millisecond: then the owner
// is woken at once rather than at the frame, which keeps what waits small. A batch
// that the owner has not taken by 64 KiB (or by as many reads of a byte or two)
// stops the reading until it does.
constexpr qsizetype kEarlyBytes = 16 * 1024;
constexpr qsizetype kMostBytes = 64 * 1024;
constexpr std::size_t kMostPieces = 4096;

void reserve(PortReader::Batch &batch)
{
    batch.bytes.reserve(std::size_t(kMostBytes + kReadSize));
    batch.pieces.reserve(kMostPieces);
}

void signal(int eventFd)
{
    const std::uint64_t one = 1;
    while (::write(eventFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

} // namespace

PortReader::PortReader(int fd, std::chrono::milliseconds interval, std::function<void()> handOver)
    : m_fd(fd), m_interval(interval), m_handOver(std::move(handOver))
{
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0)
        throw std::runtime_error("no eventfd for the port's reader");
    reserve(m_batch);
    m_thread = std::thread([this] {
        // Named for top -H, perf and debuggers, and for the bench's share of each thread.
        pthread_setname_np(pthread_self(), "port reader");
        run();
    });
}

PortReader::~PortReader()
{
    stop();
    ::close(m_wake);
}

void PortReader::stop() noexcept
{
    if (!m_thread.joinable())
        return;
    m_stop.store(true);
    signal(m_wake);
    m_thread.join();
}

std::optional<PortReader::Failure> PortReader::take(Batch &batch)
{
    // The batch given goes to the reader, which must not have to grow it.
    reserve(batch);
    batch.bytes.clear();
    batch.pieces.clear();
    bool wakeReader = false;
    std::optional<Failure> failure;
    {
        const std::lock_guard lock(m_lock);
        std::swap(batch, m_batch);
        failure = std::exchange(m_failure, std::nullopt);
        m_handedOver = false;
        wakeReader = std::exchange(m_waitingForRoom, false);
    }
    if (wakeReader)
        signal(m_wake);
    return failure;
}

bool PortReader::full() const
{
    // Below kMostBytes a whole read still fits in what was reserved.
    return qsizetype(m_batch.bytes.size()) >= kMostBytes || m_batch.pieces.size() >= kMostPieces;
}

void PortReader::handOverLocked()
{
    if (m_handedOver)
        return;
    m_handedOver = true;
    m_handOver();
}

void PortReader::fail(Failure failure)
{
    const std::lock_guard lock(m_lock);
    m_failure = failure;
    // The owner is told at once: after the bytes read before, nothing else comes.
    m_handedOver = false;
    handOverLocked();
}

void PortReader::run()
{
    char buffer[kReadSize];
    for (;;) {
        int timeoutMs = -1;
        bool noRoom = false;
        {
            const std::lock_guard lock(m_lock);
            noRoom = full();
            m_waitingForRoom = noRoom;
            if (!m_batch.empty() && !m_handedOver) {
                const auto due = m_batch.pieces.front().readAt + m_interval;
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
                timeoutMs = int(std::max<std::chrono::milliseconds::rep>(0, left.count()));
                if (timeoutMs == 0) {
                    handOverLocked();
                    timeoutMs = -1;
                }
            }
        }
        // A full batch: only the owner's taking (or stop) wakes the reader; a
        // negative descriptor is left out of the poll, hang-up included.
        pollfd watched[2] = {{noRoom ? -1 : m_fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
        const int ready = ::poll(watched, 2, timeoutMs);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            fail({Failure::Step::CountQuery, errno});
            return;
        }
        if (watched[1].revents != 0) {
            std::uint64_t count = 0;
            (void)!::read(m_wake, &count, sizeof count);
            if (m_stop.load())
                return;
        }
        if (watched[0].revents == 0)
            continue;

        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n > 0) {
            const qint64 readMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count();
            const auto readAt = Clock::now();
            const std::lock_guard lock(m_lock);
            const qsizetype offset = qsizetype(m_batch.bytes.size());
            m_batch.bytes.insert(m_batch.bytes.end(), buffer, buffer + n);
            m_batch.pieces.push_back({offset, qsizetype(n), readMs, readAt});
            if (qsizetype(m_batch.bytes.size()) >= kEarlyBytes)
                handOverLocked();
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n < 0) {
            // The read stands in for the count query, so its failure is that step's.
            fail({Failure::Step::CountQuery, errno});
            return;
        }
        // With VMIN and VTIME at 0 an empty line reads as 0 bytes, the same answer a
        // hung-up one gives, so the poll flags are what tell a vanished device apart.
        // Only then is the count asked for: a hung-up terminal refuses it with EIO,
        // which is the error the device's vanishing is reported with.
        if ((watched[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            int waiting = 0;
            if (::ioctl(m_fd, FIONREAD, &waiting) != 0)
                fail({Failure::Step::CountQuery, errno});
            else
                fail({Failure::Step::Read, EIO});
            return;
        }
    }
}
