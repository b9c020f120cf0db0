#pragma once

// A pseudo-terminal as the serial device under test: the test holds the far end
// (the master) and hands the near end's path to the code under test.
#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

class PtyDevice {
public:
    PtyDevice()
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
            throw std::runtime_error("no pseudo-terminal");
        m_path = QString::fromLocal8Bit(ptsname(m_master));
    }
    ~PtyDevice() { vanish(); }
    PtyDevice(const PtyDevice &) = delete;
    PtyDevice &operator=(const PtyDevice &) = delete;

    QString path() const { return m_path; }
    int master() const { return m_master; }

    // The far end goes away, as a pulled adapter does.
    void vanish()
    {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }

    void send(const QByteArray &bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
            if (n <= 0)
                throw std::runtime_error("far end write failed");
            done += n;
        }
    }

    // What the near end wrote, until `count` bytes came or `wait` passed. Qt's events
    // go on meanwhile, so timers and the port's notifier keep working.
    QByteArray receive(qsizetype count, std::chrono::milliseconds wait = std::chrono::milliseconds(2000))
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
            const int ready = ::poll(&pfd, 1, int(std::min<long long>(left.count(), 5)));
            if (ready < 0)
                break;
            if (ready == 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, n);
        }
        return got;
    }

    // Everything waiting now, without waiting for more.
    QByteArray drain() { return receive(1 << 30, std::chrono::milliseconds(50)); }

private:
    int m_master = -1;
    QString m_path;
};
