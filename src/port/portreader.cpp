#include "port/portreader.h"

#include "port/linedevice.h"

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

namespace {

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

bool full(const PortReader::Batch &batch)
{
    // Below kMostBytes a whole read still fits in what was reserved.
    return qsizetype(batch.bytes.size()) >= kMostBytes || batch.pieces.size() >= kMostPieces;
}

// A time long past: the timer goes off at once (a zero time would disarm it).
constexpr timespec kAtOnce{0, 1};

timespec monotonicNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

timespec later(timespec time, std::chrono::milliseconds by)
{
    const auto nanoseconds = std::chrono::nanoseconds(by).count() + time.tv_nsec;
    time.tv_sec += time_t(nanoseconds / 1000000000);
    time.tv_nsec = long(nanoseconds % 1000000000);
    return time;
}

// The owner is woken at `due` on the monotonic clock, once.
void wakeOwnerAt(int timer, timespec due)
{
    const itimerspec once{{0, 0}, due};
    ::timerfd_settime(timer, TFD_TIMER_ABSTIME, &once, nullptr);
}

} // namespace

PortReader::PortReader(std::unique_ptr<PortSource> source, std::chrono::milliseconds interval)
    : m_source(std::move(source)), m_interval(interval)
{
    reserve(m_batch);
    m_timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_timer < 0)
        throw std::system_error(errno, std::generic_category(), "no timer for the port's reader");
    try {
        m_thread = std::thread([this] {
            // Named for top -H, perf and debuggers, and for the bench's share of each thread.
            pthread_setname_np(pthread_self(), "port reader");
            run();
        });
    } catch (...) {
        ::close(m_timer);
        throw;
    }
}

PortReader::~PortReader()
{
    stop();
    ::close(m_timer);
}

void PortReader::clearHandOver()
{
    std::uint64_t expirations = 0;
    (void)!::read(m_timer, &expirations, sizeof expirations);
}

void PortReader::stop() noexcept
{
    if (!m_thread.joinable())
        return;
    {
        const std::lock_guard lock(m_lock);
        m_stop = true;
    }
    m_room.notify_one();
    m_source->wake();
    m_thread.join();
}

std::optional<PortReader::Failure> PortReader::take(Batch &batch)
{
    // The batch given goes to the reader, which must not have to grow it.
    reserve(batch);
    batch.bytes.clear();
    batch.pieces.clear();
    std::optional<Failure> failure;
    {
        const std::lock_guard lock(m_lock);
        std::swap(batch, m_batch);
        failure = std::exchange(m_failure, std::nullopt);
    }
    m_room.notify_one();
    return failure;
}

bool PortReader::keep(const char *bytes, qsizetype size)
{
    const qint64 readMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    std::unique_lock lock(m_lock);
    const qsizetype offset = qsizetype(m_batch.bytes.size());
    if (offset < kEarlyBytes && offset + size >= kEarlyBytes)
        wakeOwnerAt(m_timer, kAtOnce);
    else if (offset == 0)
        wakeOwnerAt(m_timer, later(monotonicNow(), m_interval));
    m_batch.bytes.insert(m_batch.bytes.end(), bytes, bytes + size);
    m_batch.pieces.push_back({offset, size, readMs});
    // Meanwhile what arrives waits in the driver.
    m_room.wait(lock, [this] { return m_stop || !full(m_batch); });
    return !m_stop;
}

void PortReader::fail(Failure failure)
{
    const std::lock_guard lock(m_lock);
    m_failure = failure;
    // The owner is told at once: after the bytes read before, nothing else comes.
    wakeOwnerAt(m_timer, kAtOnce);
}

void PortReader::run()
{
    char buffer[kReadSize];
    for (;;) {
        Failure failure{};
        const qsizetype n = m_source->read(buffer, sizeof buffer, failure);
        if (n < 0)
            fail(failure);
        // Bytes read after stop() was asked for are kept too, to be taken.
        if (n <= 0 || !keep(buffer, n))
            return;
    }
}

namespace {

class Terminal final : public PortSource {
public:
    explicit Terminal(int fd) : m_fd(fd) {}
    ~Terminal() override { ::close(m_fd); }

    qsizetype read(char *buffer, qsizetype size, PortReader::Failure &failure) override
    {
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, size_t(size));
            if (n > 0)
                return n;
            // EAGAIN: wake() made the descriptor non-blocking.
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                if (m_woken)
                    return 0;
                continue;
            }
            if (n < 0) {
                // The read stands in for the count query, so its failure is that
                // step's (a pseudo-terminal whose far end closed answers EIO).
                failure = {PortReader::Failure::Step::CountQuery, errno};
                return -1;
            }
            // With VMIN 1 a read returns no bytes only on a hung-up terminal. The
            // count is asked for then: a hung-up terminal refuses it with EIO, which
            // is the error the device's vanishing is reported with.
            int waiting = 0;
            failure = ::ioctl(m_fd, FIONREAD, &waiting) != 0 ? PortReader::Failure{PortReader::Failure::Step::CountQuery, errno}
                                                              : PortReader::Failure{PortReader::Failure::Step::Read, EIO};
            return -1;
        }
    }

    void wake() noexcept override
    {
        m_woken = true;
        // A read that waits is woken by a change of the terminal's settings, here to
        // what they are, and then finds the descriptor non-blocking and ends.
        // Non-blocking first: a read that starts after the wake-up does not wait either.
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
        WakeWaitingReads(m_fd);
    }

private:
    const int m_fd;
    std::atomic<bool> m_woken{false};
};

} // namespace

std::unique_ptr<PortSource> TerminalSource(int fd)
{
    return std::make_unique<Terminal>(fd);
}
