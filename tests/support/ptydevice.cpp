/*
 * Opens a pseudo-terminal's master and plays the far end of the line through it with plain poll
 * and read calls. The descriptor is the state the methods share, and -1 means there is none:
 * vanish() leaves that value, and so does a move in its source. The two waiting methods work in
 * short polls against a steady-clock deadline; only receive() also runs Qt's events between them.
 */
#include "support/ptydevice.h"

#include "support/fdio.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

PtyDevice::PtyDevice()
{
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
        // A constructor that throws gets no destructor call, so the descriptor is closed here.
        vanish();
        throw std::runtime_error("no pseudo-terminal");
    }
    m_path = QString::fromLocal8Bit(ptsname(m_master));
}

PtyDevice::PtyDevice(PtyDevice &&other) noexcept : m_master(other.m_master), m_path(std::move(other.m_path))
{
    other.m_master = -1;
}

void PtyDevice::vanish()
{
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
}

void PtyDevice::send(const QByteArray &bytes)
{
    if (!writeAll(m_master, bytes.constData(), std::size_t(bytes.size())))
        throw std::runtime_error("far end write failed");
}

bool PtyDevice::sendXoffAndWaitForTheStop()
{
    // In packet mode a read of the master answers the near end's flow state as a
    // status byte; only for this wait, since it also puts a byte before all data.
    int on = 1;
    if (::ioctl(m_master, TIOCPKT, &on) != 0)
        return false;
    send(QByteArray(1, '\x13'));
    bool stopped = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!stopped && std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{m_master, POLLIN, 0};
        if (::poll(&pfd, 1, 10) <= 0)
            continue;
        char packet[4096];
        const ssize_t n = ::read(m_master, packet, sizeof packet);
        if (n <= 0)
            break;
        // Data packets start with a zero byte, so only a status packet can carry the stop bit.
        stopped = (packet[0] & TIOCPKT_STOP) != 0;
    }
    int off = 0;
    ::ioctl(m_master, TIOCPKT, &off);
    return stopped;
}

QByteArray PtyDevice::receive(qsizetype count, std::chrono::milliseconds wait)
{
    QByteArray got;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (got.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        pollfd pfd{m_master, POLLIN, 0};
        // Slices of at most 5 ms let events run between polls: 2000 ms left polls for 5, 3 ms left
        // for 3.
        const int ready = ::poll(&pfd, 1, int(std::min<long long>(left.count(), 5)));
        if (ready < 0)
            break;
        if (ready == 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        // The whole read is kept, so the result can be longer than count.
        got.append(buffer, n);
    }
    return got;
}
