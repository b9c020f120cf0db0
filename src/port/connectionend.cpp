#include "port/connectionend.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

bool readable(int fd)
{
    pollfd state{fd, POLLIN, 0};
    return ::poll(&state, 1, 0) > 0;
}

// The connections being ended, and the one thread that waits for their servers.
class Ending {
public:
    // Never destroyed: a try to connect that is abandoned at the exit may still hand
    // in its connection from its own thread afterwards. It is then closed at once.
    static Ending &instance()
    {
        static Ending *ending = [] {
            auto *made = new Ending;
            std::atexit([] { instance().finish(); });
            return made;
        }();
        return *ending;
    }

    void add(int fd, const QString &where) noexcept
    {
        const std::lock_guard lock(m_mutex);
        if (m_finished || m_wake < 0 || !startThread()) {
            ::close(fd);
            return;
        }
        try {
            m_connections.push_back({fd, where, Clock::now() + kConnectionEndTime});
        } catch (const std::bad_alloc &) {
            ::close(fd);
            return;
        }
        wake();
    }

    bool await(const QString &where, int cancel)
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            const bool ending = std::any_of(m_connections.begin(), m_connections.end(),
                                            [&](const Connection &c) { return c.where == where; });
            if (!ending)
                return true;
            if (cancel >= 0 && readable(cancel))
                return false;
            // A cancel is looked for between slices; an end is told at once.
            m_changed.wait_for(lock, 50ms);
        }
    }

private:
    struct Connection {
        int fd;
        QString where;
        Clock::time_point until;
    };

    Ending() : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    bool startThread() noexcept
    {
        if (m_thread.joinable())
            return true;
        try {
            m_thread = std::thread([this] { run(); });
            return true;
        } catch (const std::system_error &) {
            return false;
        }
    }

    void wake() noexcept
    {
        const std::uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
    }

    // At the exit: what is ending gets the rest of its time.
    void finish()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_finishing = true;
            wake();
        }
        if (m_thread.joinable())
            m_thread.join();
        const std::lock_guard lock(m_mutex);
        m_finished = true;
    }

    void run()
    {
        std::vector<pollfd> watched;
        for (;;) {
            Clock::time_point first = Clock::time_point::max();
            {
                const std::lock_guard lock(m_mutex);
                if (m_finishing && m_connections.empty())
                    return;
                watched = {{m_wake, POLLIN, 0}};
                for (const Connection &c : m_connections) {
                    watched.push_back({c.fd, POLLIN, 0});
                    first = std::min(first, c.until);
                }
            }
            // Only this thread closes the connections: those it watches stay open.
            const auto left = first == Clock::time_point::max()
                                  ? -1
                                  : std::clamp<long long>(std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now()).count(), 0, 60000);
            ::poll(watched.data(), watched.size(), int(left));
            std::uint64_t count = 0;
            (void)!::read(m_wake, &count, sizeof count);
            std::vector<int> ended;
            for (std::size_t i = 1; i < watched.size(); ++i) {
                if (watched[i].revents != 0 && serverClosed(watched[i].fd))
                    ended.push_back(watched[i].fd);
            }
            const std::lock_guard lock(m_mutex);
            const Clock::time_point now = Clock::now();
            const auto done = [&](const Connection &c) {
                return c.until <= now || std::find(ended.begin(), ended.end(), c.fd) != ended.end();
            };
            for (const Connection &c : m_connections) {
                if (done(c))
                    ::close(c.fd);
            }
            std::erase_if(m_connections, done);
            m_changed.notify_all();
        }
    }

    // Takes what the server still sends; true once it has closed its side (or the
    // connection has broken).
    static bool serverClosed(int fd)
    {
        char discard[16384];
        for (int reads = 0; reads < 16; ++reads) {
            const ssize_t n = ::recv(fd, discard, sizeof discard, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return true;
            if (n < 0)
                return false;
        }
        return false; // a server that goes on sending gets its turn again
    }

    const int m_wake;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Connection> m_connections;
    std::thread m_thread;
    bool m_finishing = false;
    bool m_finished = false;
};

} // namespace

void EndConnection(int fd, const QString &where) noexcept
{
    if (fd < 0)
        return;
    // A connection that cannot be shut is over already: nothing to wait for.
    if (::shutdown(fd, SHUT_WR) != 0) {
        ::close(fd);
        return;
    }
    Ending::instance().add(fd, where);
}

bool AwaitEndedConnections(const QString &where, int cancel)
{
    return Ending::instance().await(where, cancel);
}
