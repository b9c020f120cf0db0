#pragma once

// The far end of a pseudo-terminal that a server of serial ports serves, as the
// remote port tests use it: the line's settings read back, bytes with every value
// among them, and a device that sends them.
#include "support/ptydevice.h"

#include <QByteArray>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include <asm/termbits.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

inline termios2 lineOf(const PtyDevice &pty)
{
    termios2 line{};
    EXPECT_EQ(::ioctl(pty.master(), TCGETS2, &line), 0);
    return line;
}

// Random bytes with every value among them, a quarter of them 0xFF: the byte the
// telnet layer doubles.
inline QByteArray randomBytes(qsizetype size, unsigned seed)
{
    std::mt19937 random(seed);
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = i < 256 ? char(i) : random() % 4 == 0 ? '\xFF' : char(random());
    return bytes;
}

// Writes `bytes` to the pseudo-terminal's far end on a thread of its own, as a device
// sends them; or, with `endless`, them again and again until stopped. Its writes
// never block, so a line that stopped taking bytes cannot keep it from stopping.
class FarEndSender {
public:
    FarEndSender(int master, QByteArray bytes, bool endless = false)
        : m_master(master), m_flags(::fcntl(master, F_GETFL))
    {
        ::fcntl(master, F_SETFL, m_flags | O_NONBLOCK);
        m_thread = std::thread([this, bytes = std::move(bytes), endless] {
            do {
                for (qsizetype done = 0; done < bytes.size() && !m_stop;) {
                    const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
                    if (n < 0 && errno != EAGAIN && errno != EINTR)
                        return;
                    if (n > 0) {
                        done += n;
                        continue;
                    }
                    pollfd room{m_master, POLLOUT, 0};
                    ::poll(&room, 1, 20);
                }
            } while (endless && !m_stop);
        });
    }
    ~FarEndSender()
    {
        m_stop = true;
        m_thread.join();
        ::fcntl(m_master, F_SETFL, m_flags);
    }

private:
    const int m_master;
    const int m_flags;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
