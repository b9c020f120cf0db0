#include "port/comport.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr const char *kOpenStep = "Unable to open com port";
constexpr const char *kLineStep = "SetCommState function failed";
constexpr const char *kTimeoutStep = "SetCommTimeouts failed";
constexpr const char *kCountStep = "ClearCommError function failed";
constexpr const char *kReadStep = "ReadFile function failed";
constexpr const char *kWriteStep = "WriteFile function failed";

// A raw 8N1 line without handshake: the input, output and local flags that must be
// off, and the control flags that matter with the values they must have. Applying
// the settings and checking what the driver kept share them, so the two cannot drift.
constexpr tcflag_t kInputOff = IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR
                               | IGNCR | ICRNL | IUCLC | IXON | IXOFF | IXANY | IMAXBEL;
constexpr tcflag_t kOutputOff = OPOST;
constexpr tcflag_t kLocalOff = ECHO | ECHONL | ICANON | ISIG | IEXTEN;
constexpr tcflag_t kControlMask = CSIZE | PARENB | CSTOPB | CRTSCTS | CLOCAL | CREAD;
constexpr tcflag_t kControlOn = CS8 | CLOCAL | CREAD;

// tcsetattr reports success when any part of the request was applied, so what the
// driver really kept is read back and compared. A driver that drops a setting gets
// EINVAL, as it would have for a request it refused outright.
void applyTermios(int fd, const termios &want, const char *step)
{
    if (::tcsetattr(fd, TCSANOW, &want) != 0)
        throw EComPort(step, errno);
    termios got{};
    if (::tcgetattr(fd, &got) != 0)
        throw EComPort(step, errno);
    const bool kept = (got.c_iflag & kInputOff) == (want.c_iflag & kInputOff)
                      && (got.c_oflag & kOutputOff) == (want.c_oflag & kOutputOff)
                      && (got.c_lflag & kLocalOff) == (want.c_lflag & kLocalOff)
                      && (got.c_cflag & kControlMask) == (want.c_cflag & kControlMask)
                      && ::cfgetispeed(&got) == ::cfgetispeed(&want)
                      && ::cfgetospeed(&got) == ::cfgetospeed(&want)
                      && got.c_cc[VMIN] == want.c_cc[VMIN] && got.c_cc[VTIME] == want.c_cc[VTIME];
    if (!kept)
        throw EComPort(step, EINVAL);
}

// Gives the device back. Every step may fail on a device that has vanished, and
// none of them may keep the descriptor from being closed. The exclusive flag is
// cleared only when this descriptor set it: a line kept open elsewhere (a loopback
// device, a getty) would otherwise stay barred to every later opener.
void releaseDevice(int fd, bool exclusive) noexcept
{
    if (exclusive)
        ::ioctl(fd, TIOCNXCL);
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

// Owns a descriptor while Open is still taking it into use.
class DeviceClaim {
public:
    explicit DeviceClaim(int fd) : m_fd(fd) {}
    ~DeviceClaim()
    {
        if (m_fd >= 0)
            releaseDevice(m_fd, m_exclusive);
    }
    DeviceClaim(const DeviceClaim &) = delete;
    DeviceClaim &operator=(const DeviceClaim &) = delete;

    int fd() const { return m_fd; }
    void markExclusive() { m_exclusive = true; }
    int keep()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
    bool m_exclusive = false;
};

} // namespace

EComPort::EComPort(const char *step, int code)
    : std::runtime_error(std::string(step) + " (win error code: " + std::to_string(code) + ")"),
      m_code(code)
{
}

TComPort::TComPort(QByteArray devicePath, QObject *parent)
    : QObject(parent), m_path(std::move(devicePath)), m_writeDeadline(new QTimer(this))
{
    m_writeDeadline->setSingleShot(true);
    m_writeDeadline->setTimerType(Qt::PreciseTimer);
    connect(m_writeDeadline, &QTimer::timeout, this, [this] { failWrite(ETIMEDOUT); });
}

TComPort::TComPort(const QString &devicePath, QObject *parent)
    : TComPort(QFile::encodeName(devicePath), parent)
{
}

TComPort::~TComPort()
{
    Close();
}

std::chrono::milliseconds TComPort::WriteTimeout(qsizetype bytes)
{
    using std::chrono::milliseconds;
    return milliseconds(1000) + milliseconds(100) * bytes;
}

void TComPort::Open()
{
    if (m_fd >= 0)
        return;

    DeviceClaim claim(::open(m_path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (claim.fd() < 0)
        throw EComPort(kOpenStep, errno);
    // flock holds against every other process, root included; TIOCEXCL also bars
    // programs that open the device without asking for a lock, except root.
    if (::flock(claim.fd(), LOCK_EX | LOCK_NB) != 0)
        throw EComPort(kOpenStep, errno);
    if (::ioctl(claim.fd(), TIOCEXCL) != 0)
        throw EComPort(kOpenStep, errno);
    claim.markExclusive();

    // The driver's queue sizes are its own on Linux: there is no call to request
    // them, so that step has nothing to do here.

    termios line{};
    if (::tcgetattr(claim.fd(), &line) != 0)
        throw EComPort(kLineStep, errno);
    line.c_iflag &= ~kInputOff;
    line.c_oflag &= ~kOutputOff;
    line.c_lflag &= ~kLocalOff;
    line.c_cflag = (line.c_cflag & ~kControlMask) | kControlOn;
    if (::cfsetispeed(&line, B9600) != 0 || ::cfsetospeed(&line, B9600) != 0)
        throw EComPort(kLineStep, errno);
    applyTermios(claim.fd(), line, kLineStep);

    // A pseudo-terminal has no modem lines and answers ENOTTY; anything else that
    // refuses to drop DTR and RTS leaves the far end believing we are ready.
    int modemLines = TIOCM_DTR | TIOCM_RTS;
    if (::ioctl(claim.fd(), TIOCMBIC, &modemLines) != 0 && errno != ENOTTY)
        throw EComPort(kLineStep, errno);

    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;
    applyTermios(claim.fd(), line, kTimeoutStep);

    m_fd = claim.keep();
    m_pending.clear();
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TComPort::onReadable);
    m_writeNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &TComPort::onWritable);
}

void TComPort::Close() noexcept
{
    if (m_fd < 0)
        return;
    AbortWrite();
    stopWatching();
    // Same as the read notifier: this may run inside its activation.
    m_writeNotifier->deleteLater();
    m_writeNotifier = nullptr;
    // Fails with EIO on a vanished device; the device is released all the same.
    ::tcflush(m_fd, TCIOFLUSH);
    releaseDevice(m_fd, true);
    m_fd = -1;
    m_pending.clear();
}

void TComPort::stopWatching()
{
    if (!m_notifier)
        return;
    // This may run inside the notifier's own activation (an Error or RxChar handler
    // that closes the port), so the notifier is only switched off here and freed
    // once control is back in the event loop.
    m_notifier->setEnabled(false);
    m_notifier->deleteLater();
    m_notifier = nullptr;
}

void TComPort::reportWatchError(const char *step, int code)
{
    // A descriptor that keeps reporting a failure stays ready for ever; left watched
    // it would wake the event loop hundreds of thousands of times a second.
    stopWatching();
    emit Error(QString::fromStdString(EComPort(step, code).what()));
}

void TComPort::onReadable()
{
    // One read both asks what waits and takes it: the count the window is given is
    // exactly what it will read, with one call into the driver per arrival instead
    // of a count query and a read. What the read takes waits in m_pending for
    // ReadStr. The terminal layer hands out at most 4 KiB at a time, so the buffer
    // takes all that waits.
    char buffer[16384];
    ssize_t n = 0;
    do {
        n = ::read(m_fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && errno != EAGAIN) {
        // The read stands in for the count query, so its failure is that step's.
        reportWatchError(kCountStep, errno);
        return;
    }
    if (n > 0) {
        m_pending.append(buffer, n);
    } else if (n == 0) {
        // With VMIN and VTIME at 0 an empty line reads as 0 bytes, the same answer a
        // hung-up one gives, so the poll flags are what tell a vanished device apart.
        // Only then is the count asked for: a hung-up terminal refuses it with EIO,
        // which is the error the device's vanishing is reported with.
        pollfd state{m_fd, POLLIN, 0};
        if (::poll(&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            int waiting = 0;
            if (::ioctl(m_fd, FIONREAD, &waiting) != 0)
                reportWatchError(kCountStep, errno);
            else
                reportWatchError(kReadStep, EIO);
            return;
        }
    }
    // Woken with nothing new (a spurious wake) and nothing left over: no event.
    if (!m_pending.isEmpty())
        emit RxChar(qint32(std::min<qsizetype>(m_pending.size(), INT_MAX)));
}

QByteArray TComPort::ReadStr(qint32 count)
{
    if (m_fd < 0)
        throw EComPort(kReadStep, EBADF);
    if (count <= 0)
        return {};

    // The usual case: the handler of an event reads just what the event found.
    if (count == m_pending.size())
        return std::exchange(m_pending, QByteArray());

    const qint32 fromPending = qMin(count, qint32(m_pending.size()));
    QByteArray data(count - fromPending, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < data.size()) {
        const ssize_t n = ::read(m_fd, data.data() + got, size_t(data.size() - got));
        if (n > 0) {
            got += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // 0 or EAGAIN: nothing more is waiting, and waiting for more is not ours.
        if (n == 0 || errno == EAGAIN)
            break;
        // Nothing is taken from the pending bytes, so a failed read loses none.
        throw EComPort(kReadStep, errno);
    }
    data.truncate(got);
    data.prepend(m_pending.first(fromPending));
    m_pending.remove(0, fromPending);
    return data;
}

qsizetype TComPort::writeSome(QByteArrayView data)
{
    if (m_fd < 0)
        throw EComPort(kWriteStep, EBADF);
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(m_fd, data.data() + done, size_t(data.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            throw EComPort(kWriteStep, errno);
        break; // the driver's queue is full
    }
    return done;
}

qint64 TComPort::WriteStr(QByteArrayView data)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + WriteTimeout(data.size());
    qsizetype done = writeSome(data);
    while (done < data.size()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            throw EComPort(kWriteStep, ETIMEDOUT);
        // A vanished device wakes the poll with POLLHUP or POLLERR; the next write
        // then fails with the device's own error.
        pollfd room{m_fd, POLLOUT, 0};
        const int waitMs = int(std::min<std::chrono::milliseconds::rep>(left.count(), INT_MAX));
        if (::poll(&room, 1, waitMs) < 0 && errno != EINTR)
            throw EComPort(kWriteStep, errno);
        done += writeSome(data.sliced(done));
    }
    return done;
}

bool TComPort::BeginWrite(QByteArray data)
{
    if (Writing())
        throw EComPort(kWriteStep, EBUSY);
    const qsizetype done = writeSome(data);
    if (done == data.size())
        return true;
    m_outgoing = std::move(data);
    m_written = done;
    // QTimer holds an int: a write of over 21 million bytes would overflow it, and
    // no send is that long.
    m_writeDeadline->start(int(std::min<qint64>(WriteTimeout(m_outgoing.size()).count(), INT_MAX)));
    m_writeNotifier->setEnabled(true);
    return false;
}

void TComPort::AbortWrite() noexcept
{
    m_outgoing.clear();
    m_written = 0;
    m_writeDeadline->stop();
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
}

void TComPort::failWrite(int code)
{
    AbortWrite();
    emit WriteFailed(QString::fromStdString(EComPort(kWriteStep, code).what()));
}

void TComPort::onWritable()
{
    if (!Writing())
        return;
    qsizetype n = 0;
    try {
        n = writeSome(QByteArrayView(m_outgoing).sliced(m_written));
    } catch (const EComPort &e) {
        failWrite(e.code());
        return;
    }
    if (n == 0) {
        // Woken with no room: a vanished device says so once and for good.
        pollfd state{m_fd, POLLOUT, 0};
        if (::poll(&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
            failWrite(EIO);
        return;
    }
    m_written += n;
    if (m_written < m_outgoing.size()) {
        emit WriteProgress(m_written);
        return;
    }
    AbortWrite(); // done: nothing is left to drop
    emit WriteDone();
}
