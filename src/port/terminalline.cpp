#include "port/terminalline.h"

#include "port/linedevice.h"
#include "port/porterror.h"
#include "port/portline.h"
#include "port/portreader.h"
#include "port/uucplock.h"

#include <QFile>
#include <QScopeGuard>

#include <cerrno>
#include <string>
#include <tuple>
#include <utility>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

using PortStep::kOpen;
using PortStep::kLine;
using PortStep::kTimeouts;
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

QString noDeviceHint(const LineRequest::PortLister &lister)
{
    if (!lister)
        return {};
    const QStringList ports = lister();
    if (ports.isEmpty())
        return QStringLiteral("no serial port was found");
    return QStringLiteral("the serial ports here: %1").arg(ports.join(QStringLiteral(", ")));
}

QString openHint(int code, const QByteArray &path, const LineRequest::PortLister &lister)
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


class TerminalLine final : public PortLine {
public:
    explicit TerminalLine(const LineRequest &request);
    ~TerminalLine() override;
    TerminalLine(const TerminalLine &) = delete;
    TerminalLine &operator=(const TerminalLine &) = delete;

    int fd() const override { return m_fd; }
    std::unique_ptr<PortSource> source() override { return TerminalSource(std::exchange(m_readFd, -1)); }
    qsizetype writeSome(QByteArrayView data) override;
    // Fails with EIO on a vanished device, which is released all the same.
    void purge() noexcept override { ::tcflush(m_fd, TCIOFLUSH); }

private:
    UucpLock m_lock;
    FoundLine m_foundLine; // the line's settings before the open changed them
    int m_fd = -1;
    int m_readFd = -1; // the reader's, until its source takes it
};

TerminalLine::TerminalLine(const LineRequest &request)
{
    const QByteArray &path = request.device;
    refuseWhatIsNoDevice(path);
    // The lock file comes first: a program that honours only it must not see the
    // device opened (and its modem lines move) under its hands.
    if (m_lock.take(path) == UucpLock::Result::Held)
        throw EComPort(kOpen, EBUSY, HeldHint({m_lock.holder()}));
    auto unlock = qScopeGuard([this] { m_lock.release(); });

    DeviceClaim claim(::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC), m_foundLine);
    const auto refuse = [&](int code) { throw EComPort(kOpen, code, openHint(code, path, request.lister)); };
    if (claim.fd() < 0)
        refuse(errno);
    refuseWhatIsNoLine(claim.fd(), path);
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
    // let go: by the line's end, or by this open failing from here on.
    const LineSettings &settings = request.settings;
    if (const int code = m_foundLine.read(claim.fd()); code != 0)
        throw EComPort(kLine, code);
    applyLine(ApplyLineSettings(claim.fd(), settings), settings, kLine);
    setModemLines(claim.fd(), settings, kLine);
    // Our own descriptor is non-blocking: only the reader's waits.
    applyLine(ApplyReadsThatWaitForAByte(claim.fd()), settings, kTimeouts);

    closeReadFd.dismiss();
    unlock.dismiss();
    m_readFd = readFd;
    m_fd = claim.keep();
}

TerminalLine::~TerminalLine()
{
    if (m_readFd >= 0)
        ::close(m_readFd);
    releaseDevice(m_fd, true, m_foundLine);
    m_lock.release();
}

qsizetype TerminalLine::writeSome(QByteArrayView data)
{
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

class TerminalKind final : public LineKind {
public:
    std::unique_ptr<PortLine> open(const LineRequest &request) const override
    {
        return std::make_unique<TerminalLine>(request);
    }
    bool inFileSystem() const override { return true; }
};

} // namespace

const LineKind &TerminalLines()
{
    static const TerminalKind kind;
    return kind;
}
