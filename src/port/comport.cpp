#include "port/comport.h"

#include "port/connectattempt.h"
#include "port/linedevice.h"
#include "port/networkline.h"
#include "port/portreader.h"
#include "port/remoteaddress.h"

#include <QFile>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

using PortStep::kOpen;
using PortStep::kLine;
using PortStep::kTimeouts;
using PortStep::kCount;
using PortStep::kRead;
using PortStep::kWrite;

// What the user can do about a device they may not open.
QString noAccessHint(const QByteArray &path)
{
    struct stat info {};
    if (::stat(path.constData(), &info) != 0)
        return {};
    char buffer[4096];
    group entry{};
    group *owner = nullptr;
    ::getgrgid_r(info.st_gid, &entry, buffer, sizeof buffer, &owner);
    const bool groupMayUse = (info.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    // Membership of root's group would hand out far more than the device.
    if (!groupMayUse || info.st_gid == 0)
        return QStringLiteral("only the device's owner (%1) may use it: the administrator can give it to a "
                              "group such as `dialout` with a udev rule")
            .arg(UserName(info.st_uid));
    if (!owner)
        return QStringLiteral("the user must be in the group that owns the device (`dialout` on Debian): "
                              "sudo adduser $USER dialout, then log in again");
    const QString group = QString::fromLocal8Bit(owner->gr_name);
    return QStringLiteral("the user must be in the group that owns the device (`%1`): "
                          "sudo adduser $USER %1, then log in again")
        .arg(group);
}

QString noDeviceHint(const TComPort::PortLister &lister)
{
    if (!lister)
        return {};
    const QStringList ports = lister();
    if (ports.isEmpty())
        return QStringLiteral("no serial port was found");
    return QStringLiteral("the serial ports here: %1").arg(ports.join(QStringLiteral(", ")));
}

QString openHint(int code, const QByteArray &path, const TComPort::PortLister &lister)
{
    switch (code) {
    case EACCES:
    case EPERM:
        return noAccessHint(path);
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return noDeviceHint(lister);
    case EBUSY:
    case EWOULDBLOCK:
        return HeldHint(ProcessesUsingDevice(path));
    default:
        return {};
    }
}

QString notASerialPortHint(const QByteArray &path, const char *what)
{
    return QStringLiteral("%1 is not a serial port (%2): `quorvel --list` shows the serial ports here")
        .arg(QFile::decodeName(path), QLatin1StringView(what));
}

// Refuses a path that names no character device, before anything is taken for it;
// one that cannot be looked at is left to the open, which says why.
void refuseWhatIsNoDevice(const QByteArray &path)
{
    struct stat info {};
    if (::stat(path.constData(), &info) != 0 || S_ISCHR(info.st_mode))
        return;
    const auto [code, what] = S_ISDIR(info.st_mode)    ? std::pair{EISDIR, "a directory"}
                              : S_ISREG(info.st_mode)  ? std::pair{ENOTTY, "a regular file"}
                              : S_ISFIFO(info.st_mode) ? std::pair{ENOTTY, "a named pipe"}
                              : S_ISSOCK(info.st_mode) ? std::pair{ENOTTY, "a socket"}
                                                       : std::pair{ENOTTY, "a block device"};
    throw EComPort(kOpen, code, notASerialPortHint(path, what));
}

// Refuses an open device that is no serial line. The master side of a pseudo-terminal
// is a terminal, but a change of the line's settings, which is what wakes the
// reader's waiting read at Close, reaches only the other side.
void refuseWhatIsNoLine(int fd, const QByteArray &path)
{
    if (!::isatty(fd))
        throw EComPort(kOpen, ENOTTY, notASerialPortHint(path, "a character device that is not a terminal"));
    unsigned int number = 0;
    if (::ioctl(fd, TIOCGPTN, &number) == 0)
        throw EComPort(kOpen, ENOTTY, notASerialPortHint(path, "the master side of a pseudo-terminal"));
}

// Sets DTR and RTS as asked; with hardware flow control RTS is the driver's. What
// the driver kept is read back as the line settings are.
void setModemLines(int fd, const LineSettings &s, const char *step)
{
    int on = 0;
    int off = 0;
    (s.dtr ? on : off) |= TIOCM_DTR;
    if (s.flow != LineSettings::Flow::Hardware)
        (s.rts ? on : off) |= TIOCM_RTS;
    for (const auto &[request, lines] : {std::pair{TIOCMBIC, off}, std::pair{TIOCMBIS, on}}) {
        // A pseudo-terminal has no modem lines and answers ENOTTY; anything else that
        // refuses leaves the far end believing what we did not mean.
        if (lines != 0 && ::ioctl(fd, request, &lines) != 0) {
            if (errno == ENOTTY)
                return;
            throw EComPort(step, errno);
        }
    }
    int got = 0;
    if (::ioctl(fd, TIOCMGET, &got) != 0)
        return; // no way to read them back: what was set stands
    for (const auto &[line, name, wantOn] : {std::tuple{TIOCM_DTR, "DTR", s.dtr}, std::tuple{TIOCM_RTS, "RTS", s.rts}}) {
        if (((on | off) & line) != 0 && ((got & line) != 0) != wantOn)
            throw EComPort(step, EINVAL,
                           QStringLiteral("the driver refused %1 %2").arg(QLatin1StringView(name),
                                                                          wantOn ? QStringLiteral("on") : QStringLiteral("off")));
    }
}

void applyLine(LineOutcome outcome, const LineSettings &s, const char *step)
{
    if (outcome.error != 0)
        throw EComPort(step, outcome.error, RefusedHint(outcome.refused, s));
}

// Gives the device back, with the line settings it was found with. Every step may
// fail on a device that has vanished, and none of them may keep the descriptor from
// being closed. The exclusive flag is cleared only when this descriptor set it: a
// line kept open elsewhere (a loopback device, a getty) would otherwise stay barred
// to every later opener.
void releaseDevice(int fd, bool exclusive, FoundLine &found) noexcept
{
    found.restore(fd);
    if (exclusive)
        ::ioctl(fd, TIOCNXCL);
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

// The reader's own descriptor on the device behind `fd` (the same device even when the
// path is a link that has changed since), blocking, so that a read waits for the next
// arrival. Opened without waiting, as the first was: a blocking open of a line without
// CLOCAL waits for the carrier. -1 with errno on failure.
int openForReading(int fd)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int reading = ::open(self.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (reading < 0 || ::fcntl(reading, F_SETFL, ::fcntl(reading, F_GETFL) & ~O_NONBLOCK) == 0)
        return reading;
    const int code = errno;
    ::close(reading);
    errno = code;
    return -1;
}

// Owns a descriptor while Open is still taking it into use.
class DeviceClaim {
public:
    DeviceClaim(int fd, FoundLine &found) : m_fd(fd), m_found(found) {}
    ~DeviceClaim()
    {
        if (m_fd >= 0)
            releaseDevice(m_fd, m_exclusive, m_found);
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
    FoundLine &m_found;
    bool m_exclusive = false;
};

// The reader of an open port; its failure to start fails the open.
std::unique_ptr<PortReader> startReader(std::unique_ptr<PortSource> source)
{
    try {
        return std::make_unique<PortReader>(std::move(source), TComPort::kHandoverInterval);
    } catch (const std::system_error &e) {
        throw EComPort(kOpen, e.code().value());
    }
}

} // namespace

EComPort::EComPort(const char *step, int code, QString hint)
    : std::runtime_error(std::string(step) + " (win error code: " + std::to_string(code) + ")"),
      m_code(code),
      m_hint(std::move(hint))
{
}

TComPort::TComPort(QByteArray devicePath, LineSettings settings, QObject *parent)
    : QObject(parent), m_path(std::move(devicePath)), m_settings(settings), m_writeDeadline(new QTimer(this))
{
    m_writeDeadline->setSingleShot(true);
    m_writeDeadline->setTimerType(Qt::PreciseTimer);
    connect(m_writeDeadline, &QTimer::timeout, this, [this] { failWrite(ETIMEDOUT); });
}

TComPort::TComPort(const QString &devicePath, LineSettings settings, QObject *parent)
    : TComPort(QFile::encodeName(devicePath), settings, parent)
{
}

TComPort::~TComPort()
{
    // No signal now: whoever listened may be half gone.
    closeDevice(false);
}

std::optional<std::chrono::milliseconds> TComPort::WriteTimeout(qsizetype bytes) const
{
    return ::WriteTimeout(m_settings, bytes);
}

void TComPort::Open()
{
    if (m_fd >= 0)
        return;
    refuseUnusableSettings();
    if (!IsRemoteDevice(m_path)) {
        openTerminal();
        return;
    }
    openOn(std::make_unique<NetworkLine>(remoteAddress(), m_settings));
}

ConnectAttempt *TComPort::BeginOpen(QObject *parent) const
{
    if (m_fd >= 0 || !IsRemoteDevice(m_path))
        return nullptr;
    refuseUnusableSettings();
    return new ConnectAttempt(remoteAddress(), m_settings, parent);
}

void TComPort::OpenOn(ConnectAttempt &attempt)
{
    std::unique_ptr<NetworkLine> line = attempt.take();
    if (m_fd < 0)
        openOn(std::move(line));
}

void TComPort::refuseUnusableSettings() const
{
    if (const QString problem = LineSettingsProblem(m_settings); !problem.isEmpty())
        throw EComPort(kLine, EINVAL, problem);
}

RemoteAddress TComPort::remoteAddress() const
{
    const ParsedRemoteAddress parsed = ParseRemoteAddress(m_path);
    if (!parsed.address)
        throw EComPort(kOpen, EINVAL, parsed.problem);
    return *parsed.address;
}

void TComPort::openOn(std::unique_ptr<NetworkLine> line)
{
    // No lock file: the server guards its port.
    std::unique_ptr<PortReader> reader = startReader(line->source());
    m_network = std::move(line);
    started(m_network->fd(), std::move(reader));
}

void TComPort::openTerminal()
{
    refuseWhatIsNoDevice(m_path);
    // The lock file comes first: a program that honours only it must not see the
    // device opened (and its modem lines move) under its hands.
    if (m_lock.take(m_path) == UucpLock::Result::Held)
        throw EComPort(kOpen, EBUSY, HeldHint({m_lock.holder()}));
    auto unlock = qScopeGuard([this] { m_lock.release(); });

    DeviceClaim claim(::open(m_path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC), m_foundLine);
    const auto refuse = [this](int code) { throw EComPort(kOpen, code, openHint(code, m_path, m_portLister)); };
    if (claim.fd() < 0)
        refuse(errno);
    refuseWhatIsNoLine(claim.fd(), m_path);
    // flock holds against every other process, root included; TIOCEXCL also bars
    // programs that open the device without asking for a lock, except root.
    if (::flock(claim.fd(), LOCK_EX | LOCK_NB) != 0)
        refuse(errno);
    // Before the exclusive flag, which bars this process's own second open too.
    const int readFd = openForReading(claim.fd());
    if (readFd < 0)
        refuse(errno);
    auto closeReadFd = qScopeGuard([readFd] { ::close(readFd); });
    if (::ioctl(claim.fd(), TIOCEXCL) != 0)
        refuse(errno);
    claim.markExclusive();

    // The driver's queue sizes are its own on Linux: there is no call to request
    // them, so that step has nothing to do here.

    // Read before anything changes it, to be given back whichever way the device is
    // let go: by Close, or by this open failing from here on.
    if (const int code = m_foundLine.read(claim.fd()); code != 0)
        throw EComPort(kLine, code);
    applyLine(ApplyLineSettings(claim.fd(), m_settings), m_settings, kLine);
    setModemLines(claim.fd(), m_settings, kLine);
    // Our own descriptor is non-blocking: only the reader's waits.
    applyLine(ApplyReadsThatWaitForAByte(claim.fd()), m_settings, kTimeouts);

    closeReadFd.dismiss(); // the source's now
    std::unique_ptr<PortReader> reader = startReader(TerminalSource(readFd));

    unlock.dismiss();
    started(claim.keep(), std::move(reader));
}

void TComPort::started(int fd, std::unique_ptr<PortReader> reader)
{
    m_fd = fd;
    m_pending.clear();
    m_reader = std::move(reader);
    m_handOverNotifier = new QSocketNotifier(m_reader->handOverFd(), QSocketNotifier::Read, this);
    connect(m_handOverNotifier, &QSocketNotifier::activated, this, &TComPort::chunksRead);
    m_writeNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &TComPort::onWritable);
    if (m_network) {
        m_serverNotifier = new QSocketNotifier(m_network->eventFd(), QSocketNotifier::Read, this);
        connect(m_serverNotifier, &QSocketNotifier::activated, this, &TComPort::onServer);
    }
}

void TComPort::Close() noexcept
{
    closeDevice(true);
}

void TComPort::closeDevice(bool handOut) noexcept
{
    if (m_fd < 0 || m_closing)
        return;
    m_closing = true;
    AbortWrite();
    // This may run inside either notifier's activation: they are freed once control
    // is back in the event loop, and are off until then, since their descriptors go.
    for (QSocketNotifier **notifier : {&m_writeNotifier, &m_handOverNotifier, &m_serverNotifier}) {
        if (!*notifier)
            continue;
        (*notifier)->setEnabled(false);
        (*notifier)->deleteLater();
        *notifier = nullptr;
    }
    // Nothing is read after this; what was read is the user's, and is handed out
    // while the port still counts as open.
    m_reader->stop();
    if (handOut)
        deliver(false);
    m_reader.reset();
    m_batch = {};
    m_batchNext = 0;
    m_failure.reset();
    if (m_network) {
        m_network->purge();
        m_network.reset();
    } else {
        // Fails with EIO on a vanished device; the device is released all the same.
        ::tcflush(m_fd, TCIOFLUSH);
        releaseDevice(m_fd, true, m_foundLine);
        m_lock.release();
    }
    m_fd = -1;
    m_pending.clear();
    m_closing = false;
}

void TComPort::chunksRead()
{
    // Cleared before taking: a hand-over the reader asks for meanwhile comes as
    // another activation, which may find nothing left to take.
    m_reader->clearHandOver();
    deliver(true);
}

void TComPort::deliver(bool atHandOver)
{
    // State lives in members, not locals: a handler may close the port (which hands
    // out the rest itself) or close and open it again.
    // A hand-over takes one batch. Under a flood the reader always has another, and
    // the window must get back to its event loop (painting, clicks, signals to end)
    // between them; whatever the reader keeps after a take wakes this thread again.
    // Close takes everything: nothing is read after it.
    bool took = false;
    while (m_reader) {
        if (m_batchNext < m_batch.pieces.size()) {
            const PortReader::Piece piece = m_batch.pieces[m_batchNext++];
            m_pending.append(m_batch.bytes.data() + piece.offset, piece.size);
            m_pendingTime = piece.readMs;
            emit RxChar(qint32(std::min<qsizetype>(m_pending.size(), INT_MAX)));
            continue;
        }
        if (!took || !atHandOver) {
            const std::optional<PortReader::Failure> failure = m_reader->take(m_batch);
            took = true;
            m_batchNext = 0;
            if (failure)
                m_failure = failure;
            if (!m_batch.empty())
                continue;
        }
        if (atHandOver && m_failure) {
            const PortReader::Failure failed = *std::exchange(m_failure, std::nullopt);
            const char *step = failed.step == PortReader::Failure::Step::Read ? kRead : kCount;
            // Reading has stopped for good: the error is said once, and nothing wakes
            // the program until the port is closed.
            emit Error(QString::fromStdString(EComPort(step, failed.code).what()));
        }
        return;
    }
}

QByteArray TComPort::ReadStr(qint32 count)
{
    if (m_fd < 0)
        throw EComPort(kRead, EBADF);
    if (count <= 0)
        return {};
    // The usual case: the handler of an event reads just what the event announced.
    if (count >= m_pending.size())
        return std::exchange(m_pending, QByteArray());
    QByteArray taken = m_pending.first(count);
    m_pending.remove(0, count);
    return taken;
}

qsizetype TComPort::writeSome(QByteArrayView data)
{
    // While Close hands out what was read the port still counts as connected, but
    // it takes no more writes: what it would write there is dropped by the close.
    if (m_fd < 0 || m_closing)
        throw EComPort(kWrite, EBADF);
    if (m_network)
        return m_network->writeSome(data);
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
            throw EComPort(kWrite, errno);
        break; // the driver's queue is full
    }
    return done;
}

qint64 TComPort::WriteStr(QByteArrayView data)
{
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> deadline;
    if (const auto timeout = WriteTimeout(data.size()))
        deadline = Clock::now() + *timeout;
    if (m_network)
        m_network->beginWrite();
    qsizetype done = writeSome(data);
    while (done < data.size()) {
        int waitMs = -1;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0)
                throw EComPort(kWrite, ETIMEDOUT);
            waitMs = int(std::min<std::chrono::milliseconds::rep>(left.count(), INT_MAX));
        }
        // A vanished device wakes the poll with POLLHUP or POLLERR; the next write
        // then fails with the device's own error. A server holding the sends back
        // is waited out on its word to go on.
        const bool held = m_network && m_network->suspended();
        pollfd room = held ? pollfd{m_network->eventFd(), POLLIN, 0} : pollfd{m_fd, POLLOUT, 0};
        if (::poll(&room, 1, waitMs) < 0 && errno != EINTR)
            throw EComPort(kWrite, errno);
        if (m_network)
            m_network->service();
        done += writeSome(data.sliced(done));
    }
    return done;
}

bool TComPort::BeginWrite(QByteArray data)
{
    if (Writing())
        throw EComPort(kWrite, EBUSY);
    if (m_network)
        m_network->beginWrite();
    const qsizetype done = writeSome(data);
    if (done == data.size())
        return true;
    m_outgoing = std::move(data);
    m_written = done;
    if (m_network && m_network->suspended())
        return false; // until the server lets the sends go: onServer
    startWriting(m_outgoing.size());
    return false;
}

void TComPort::startWriting(qsizetype bytes)
{
    // QTimer holds an int: a write of over 21 million bytes would overflow it, and
    // no send is that long.
    if (const auto timeout = WriteTimeout(bytes))
        m_writeDeadline->start(int(std::min<qint64>(timeout->count(), INT_MAX)));
    m_writeNotifier->setEnabled(true);
}

void TComPort::onServer()
{
    m_network->service();
    const bool held = m_network->suspended();
    if (!Writing()) {
        m_writeNotifier->setEnabled(!held && m_network->owes());
        return;
    }
    // A hold is flow control by the server: the write waits for as long as it lasts,
    // with no time-out, and has the whole of its time-out again for what is left
    // once the server lets go.
    if (held) {
        m_writeNotifier->setEnabled(false);
        m_writeDeadline->stop();
    } else if (!m_writeNotifier->isEnabled()) {
        startWriting(m_outgoing.size() - m_written);
    }
}

void TComPort::AbortWrite() noexcept
{
    m_outgoing.clear();
    m_written = 0;
    m_writeDeadline->stop();
    if (m_network)
        m_network->beginWrite(); // what it left owing is sent as no write's
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
}

void TComPort::failWrite(int code)
{
    AbortWrite();
    emit WriteFailed(QString::fromStdString(EComPort(kWrite, code).what()));
}

void TComPort::onWritable()
{
    if (!Writing()) {
        // Answers to the server that did not fit before.
        if (m_network)
            onServer();
        else
            m_writeNotifier->setEnabled(false);
        return;
    }
    qsizetype n = 0;
    try {
        n = writeSome(QByteArrayView(m_outgoing).sliced(m_written));
    } catch (const EComPort &e) {
        failWrite(e.code());
        return;
    }
    if (n == 0 && m_network && m_network->suspended()) {
        onServer();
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

QString TComPort::Notice() const
{
    return m_network ? m_network->notice() : QString();
}

bool TComPort::setDevice(QByteArray devicePath, LineSettings settings)
{
    if (Connected())
        return false;
    m_path = std::move(devicePath);
    m_settings = settings;
    return true;
}

bool TComPort::HungUp() const
{
    pollfd state{m_fd, 0, 0};
    return m_fd >= 0 && ::poll(&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLERR)) != 0;
}
