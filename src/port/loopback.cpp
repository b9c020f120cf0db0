#include "port/loopback.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

void closeIfOpen(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

[[noreturn]] void fail(const char *step, int code)
{
    throw std::runtime_error(std::string("loopback device: ") + step + ": " + std::strerror(code));
}

} // namespace

LoopbackDevice::LoopbackDevice()
{
    try {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0)
            fail("posix_openpt", errno);
        if (::grantpt(m_master) != 0)
            fail("grantpt", errno);
        if (::unlockpt(m_master) != 0)
            fail("unlockpt", errno);
        std::array<char, 128> name{};
        if (const int err = ::ptsname_r(m_master, name.data(), name.size()); err != 0)
            fail("ptsname", err);
        m_path = QString::fromLocal8Bit(name.data());

        m_nearEnd = ::open(name.data(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_nearEnd < 0)
            fail("open near end", errno);
        // A fresh pseudo-terminal echoes and translates line ends. Until a port sets
        // its own line settings, an echo would bounce every byte back and forth.
        termios raw{};
        if (::tcgetattr(m_nearEnd, &raw) != 0)
            fail("tcgetattr", errno);
        ::cfmakeraw(&raw);
        if (::tcsetattr(m_nearEnd, TCSANOW, &raw) != 0)
            fail("tcsetattr", errno);

        // The echo never blocks on the master, so a stop request is always seen.
        if (::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK) != 0)
            fail("fcntl", errno);
        if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
            fail("pipe2", errno);
        m_thread = std::thread(&LoopbackDevice::run, this);
    } catch (...) {
        closeIfOpen(m_wake[0]);
        closeIfOpen(m_wake[1]);
        closeIfOpen(m_nearEnd);
        closeIfOpen(m_master);
        throw;
    }
}

LoopbackDevice::~LoopbackDevice()
{
    const char stop = 0;
    while (::write(m_wake[1], &stop, 1) < 0 && errno == EINTR) {
    }
    m_thread.join();
    closeIfOpen(m_wake[0]);
    closeIfOpen(m_wake[1]);
    closeIfOpen(m_nearEnd);
    closeIfOpen(m_master);
}

void LoopbackDevice::run()
{
    // One chunk at a time: a chunk is read only when the previous one has been
    // written back in full, so a near end that stops reading holds up the echo
    // instead of losing bytes.
    std::array<char, 4096> chunk{};
    size_t begin = 0;
    size_t end = 0;
    bool masterUsable = true;
    for (;;) {
        const short want = begin < end ? POLLOUT : POLLIN;
        pollfd fds[2] = {{masterUsable ? m_master : -1, want, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;

        if (fds[0].revents == 0)
            continue;
        // The near end is held open, so a master that fails is broken for good;
        // watching it further would only spin.
        const ssize_t n = begin < end ? ::write(m_master, chunk.data() + begin, end - begin)
                                      : ::read(m_master, chunk.data(), chunk.size());
        if (n > 0 && begin < end) {
            begin += size_t(n);
        } else if (n > 0) {
            begin = 0;
            end = size_t(n);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            masterUsable = false;
        }
    }
}
