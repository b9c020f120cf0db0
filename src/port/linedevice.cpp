#include "port/linedevice.h"

#include <cerrno>
#include <cstdint>
#include <memory>

// Not <termios.h>: the kernel's own structure, the one that carries any rate.
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace {

// Off in a raw line; software flow control turns IXON and IXOFF on again.
constexpr tcflag_t kInputOff = IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR
                               | ICRNL | IUCLC | IXON | IXOFF | IXANY | IMAXBEL;
constexpr tcflag_t kOutputOff = OPOST;
constexpr tcflag_t kLocalOff = ECHO | ECHONL | ICANON | ISIG | IEXTEN;
constexpr tcflag_t kSoftFlow = IXON | IXOFF;
constexpr cc_t kXon = 0x11;
constexpr cc_t kXoff = 0x13;

// The rates with a code of their own. They are set by that code, not as "other",
// so that programs that read the line through <termios.h> still see the rate.
constexpr struct {
    std::uint32_t baud;
    tcflag_t code;
} kStandardRates[] = {
    {50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {200, B200}, {300, B300},
    {600, B600}, {1200, B1200}, {1800, B1800}, {2400, B2400}, {4800, B4800}, {9600, B9600},
    {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
    {460800, B460800}, {500000, B500000}, {576000, B576000}, {921600, B921600},
    {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
    {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

tcflag_t rateCode(std::uint32_t baud)
{
    for (const auto &rate : kStandardRates) {
        if (rate.baud == baud)
            return rate.code;
    }
    return BOTHER;
}

tcflag_t dataBitsFlag(int bits)
{
    switch (bits) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    default:
        return CS8;
    }
}

tcflag_t parityFlags(LineSettings::Parity parity)
{
    switch (parity) {
    case LineSettings::Parity::None:
        break;
    case LineSettings::Parity::Odd:
        return PARENB | PARODD;
    case LineSettings::Parity::Even:
        return PARENB;
    // The parity bit stuck at 1 (mark) or 0 (space).
    case LineSettings::Parity::Mark:
        return PARENB | CMSPAR | PARODD;
    case LineSettings::Parity::Space:
        return PARENB | CMSPAR;
    }
    return 0;
}

// The request and its check share these, so the two cannot drift.
struct Wanted {
    termios2 line;
    tcflag_t parity; // the parity flags asked for: PARODD and CMSPAR matter only with PARENB
};

Wanted wanted(const termios2 &current, const LineSettings &s)
{
    Wanted w{current, parityFlags(s.parity)};
    termios2 &line = w.line;
    line.c_iflag &= ~kInputOff;
    if (s.flow == LineSettings::Flow::Software) {
        line.c_iflag |= kSoftFlow;
        // The characters every device sends, whatever the line was set to before.
        line.c_cc[VSTART] = kXon;
        line.c_cc[VSTOP] = kXoff;
    }
    line.c_oflag &= ~kOutputOff;
    line.c_lflag &= ~kLocalOff;
    line.c_cflag &= ~(CBAUD | CIBAUD | CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    const tcflag_t rate = rateCode(s.baudRate);
    line.c_cflag |= rate | (rate << IBSHIFT) | dataBitsFlag(s.dataBits) | w.parity | CLOCAL | CREAD;
    if (s.stopBits == 2)
        line.c_cflag |= CSTOPB;
    if (s.flow == LineSettings::Flow::Hardware)
        line.c_cflag |= CRTSCTS;
    line.c_ispeed = s.baudRate;
    line.c_ospeed = s.baudRate;
    return w;
}

// The first part of the request the driver did not keep, in the order a user reads
// the settings.
LineField firstNotKept(const Wanted &w, const termios2 &got)
{
    const termios2 &want = w.line;
    const auto same = [&](tcflag_t termios2::*flags, tcflag_t mask) {
        return (got.*flags & mask) == (want.*flags & mask);
    };
    if (got.c_ospeed != want.c_ospeed || got.c_ispeed != want.c_ispeed)
        return LineField::Rate;
    if (!same(&termios2::c_cflag, CSIZE))
        return LineField::DataBits;
    if (!same(&termios2::c_cflag, PARENB | (w.parity ? PARODD | CMSPAR : 0)))
        return LineField::Parity;
    if (!same(&termios2::c_cflag, CSTOPB))
        return LineField::StopBits;
    if (!same(&termios2::c_cflag, CRTSCTS) || !same(&termios2::c_iflag, kSoftFlow))
        return LineField::Flow;
    if (!same(&termios2::c_iflag, kInputOff) || !same(&termios2::c_oflag, kOutputOff)
        || !same(&termios2::c_lflag, kLocalOff) || !same(&termios2::c_cflag, CLOCAL | CREAD))
        return LineField::RawMode;
    if (got.c_cc[VMIN] != want.c_cc[VMIN] || got.c_cc[VTIME] != want.c_cc[VTIME])
        return LineField::ReadTimeouts;
    return LineField::None;
}

LineOutcome apply(int fd, const Wanted &w)
{
    if (::ioctl(fd, TCSETS2, &w.line) != 0)
        return {errno, LineField::None};
    termios2 got{};
    if (::ioctl(fd, TCGETS2, &got) != 0)
        return {errno, LineField::None};
    const LineField refused = firstNotKept(w, got);
    return {refused == LineField::None ? 0 : EINVAL, refused};
}

} // namespace

FoundLine::FoundLine() = default;
FoundLine::~FoundLine() = default;

int FoundLine::read(int fd)
{
    auto line = std::make_unique<termios2>();
    if (::ioctl(fd, TCGETS2, line.get()) != 0)
        return errno;
    m_line = std::move(line);
    return 0;
}

void FoundLine::restore(int fd) noexcept
{
    if (m_line)
        ::ioctl(fd, TCSETS2, m_line.get());
    m_line.reset();
}

LineOutcome ApplyLineSettings(int fd, const LineSettings &settings)
{
    termios2 line{};
    if (::ioctl(fd, TCGETS2, &line) != 0)
        return {errno, LineField::None};
    return apply(fd, wanted(line, settings));
}

LineOutcome ApplyReadsThatWaitForAByte(int fd)
{
    termios2 line{};
    if (::ioctl(fd, TCGETS2, &line) != 0)
        return {errno, LineField::None};
    // Checked as a whole against what is there: the other parts stay as they are.
    Wanted w{line, line.c_cflag & (PARENB | PARODD | CMSPAR)};
    w.line.c_cc[VMIN] = 1;
    w.line.c_cc[VTIME] = 0;
    return apply(fd, w);
}

void WakeWaitingReads(int fd)
{
    termios2 line{};
    if (::ioctl(fd, TCGETS2, &line) == 0)
        ::ioctl(fd, TCSETS2, &line);
}

QString DescribeLineField(LineField field, const LineSettings &s)
{
    QString what;
    switch (field) {
    case LineField::None:
        return {};
    case LineField::Rate:
        what = QStringLiteral("%1 baud").arg(s.baudRate);
        break;
    case LineField::DataBits:
        what = QStringLiteral("%1 data bits").arg(s.dataBits);
        break;
    case LineField::Parity:
        what = DescribeParity(s.parity);
        break;
    case LineField::StopBits:
        what = s.stopBits == 1 ? QStringLiteral("1 stop bit") : QStringLiteral("%1 stop bits").arg(s.stopBits);
        break;
    case LineField::Flow:
        what = DescribeFlow(s.flow);
        break;
    case LineField::RawMode:
        what = QStringLiteral("a raw line (bytes unchanged, no echo)");
        break;
    case LineField::ReadTimeouts:
        what = QStringLiteral("reads that return as soon as a byte is there");
        break;
    }
    return what;
}

QString RefusedHint(LineField refused, const LineSettings &s)
{
    if (refused == LineField::None)
        return {};
    return QStringLiteral("the driver refused %1").arg(DescribeLineField(refused, s));
}
