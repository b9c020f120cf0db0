#include "port/connectattempt.h"

#include "port/connectionend.h"
#include "port/networkline.h"
#include "port/porterror.h"

#include <cerrno>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int newEvent()
{
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
        throw EComPort(PortStep::kOpen, errno);
    return fd;
}

void set(int event) noexcept
{
    const std::uint64_t one = 1;
    (void)!::write(event, &one, sizeof one);
}

} // namespace

// What the try's thread and its owner share; the last of them to let go frees it,
// with the line nobody took.
struct ConnectAttempt::Shared {
    Shared() : cancel(newEvent())
    {
        try {
            connected = newEvent();
            done = newEvent();
        } catch (...) {
            for (const int fd : {cancel, connected})
                if (fd >= 0)
                    ::close(fd);
            throw;
        }
    }
    ~Shared()
    {
        for (const int fd : {cancel, connected, done})
            ::close(fd);
    }
    Shared(const Shared &) = delete;
    Shared &operator=(const Shared &) = delete;

    // The try's thread negotiates over `fd`: an abandoned try shuts it, which ends
    // every wait of the negotiation at once. False when the try is abandoned already.
    bool watch(int fd)
    {
        const std::lock_guard lock(mutex);
        if (abandoned)
            return false;
        // A descriptor of its own, so that the one the line closes on a failure is
        // never shut after its number has gone to another file.
        watched = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        return true;
    }
    void unwatch()
    {
        const std::lock_guard lock(mutex);
        if (watched >= 0)
            ::close(std::exchange(watched, -1));
    }
    void abandon()
    {
        const std::lock_guard lock(mutex);
        abandoned = true;
        if (watched >= 0)
            ::shutdown(watched, SHUT_RDWR);
        set(cancel);
    }

    const int cancel; // set by the owner as it abandons the try
    int connected = -1; // set by the thread once the connection is made
    int done = -1;      // set by the thread once the outcome is in
    std::mutex mutex;
    bool abandoned = false;
    int watched = -1;
    std::unique_ptr<NetworkLine> line;
    std::exception_ptr failure;
};

ConnectAttempt::ConnectAttempt(const RemoteAddress &address, const LineSettings &settings, QObject *parent)
    : QObject(parent),
      m_shared(std::make_shared<Shared>()),
      m_where(address.hostAndPort()),
      m_connected(m_shared->connected, QSocketNotifier::Read),
      m_done(m_shared->done, QSocketNotifier::Read)
{
    connect(&m_connected, &QSocketNotifier::activated, this, [this] {
        m_connected.setEnabled(false);
        m_negotiating = true;
        emit negotiationBegan();
    });
    connect(&m_done, &QSocketNotifier::activated, this, [this] {
        m_connected.setEnabled(false);
        m_done.setEnabled(false);
        m_negotiating = false;
        emit finished();
    });
    try {
        std::thread([shared = m_shared, address, settings] {
            std::unique_ptr<NetworkLine> line;
            std::exception_ptr failure;
            try {
                const int fd = ConnectTo(address, shared->cancel);
                if (!shared->watch(fd)) {
                    EndConnection(fd, address.hostAndPort());
                    throw EComPort(PortStep::kOpen, ECANCELED);
                }
                if (address.kind == RemoteAddress::Kind::Rfc2217)
                    set(shared->connected);
                try {
                    line = std::make_unique<NetworkLine>(address, settings, fd);
                } catch (...) {
                    shared->unwatch();
                    throw;
                }
                shared->unwatch();
            } catch (...) {
                failure = std::current_exception();
            }
            const std::lock_guard lock(shared->mutex);
            shared->line = std::move(line);
            shared->failure = failure;
            set(shared->done);
        }).detach();
    } catch (const std::system_error &e) {
        throw EComPort(PortStep::kOpen, e.code().value());
    }
}

ConnectAttempt::~ConnectAttempt()
{
    m_shared->abandon();
}

std::unique_ptr<PortLine> ConnectAttempt::take()
{
    const std::lock_guard lock(m_shared->mutex);
    if (m_shared->failure)
        std::rethrow_exception(std::exchange(m_shared->failure, nullptr));
    return std::move(m_shared->line);
}
