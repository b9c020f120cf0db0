/*
 * Runs ConnectTo on a detached thread and hands its outcome back to the thread that owns the
 * object. Both sides hold the same Shared state: the worker stores a socket or an exception under
 * the mutex, then sets the done event, which the owner's notifier turns into finished(). take()
 * then moves the outcome out, while the destructor sets the cancel event and returns without
 * joining.
 */
#include "port/connectattempt.h"

#include "port/networkline.h"
#include "port/porterror.h"

#include <cerrno>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <sys/eventfd.h>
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
// with the connection nobody took.
struct ConnectAttempt::Shared {
    Shared() : cancel(newEvent())
    {
        // The destructor does not run when the constructor throws, so the first event has to be
        // closed here by hand.
        try {
            done = newEvent();
        } catch (...) {
            ::close(cancel);
            throw;
        }
    }
    ~Shared()
    {
        if (connection >= 0)
            ::close(connection);
        ::close(cancel);
        ::close(done);
    }
    Shared(const Shared &) = delete;
    Shared &operator=(const Shared &) = delete;

    const int cancel; // set by the owner as it abandons the try
    int done = -1;    // set by the thread once the outcome is in
    std::mutex mutex;
    int connection = -1;
    std::exception_ptr failure;
};

ConnectAttempt::ConnectAttempt(const RemoteAddress &address, QObject *parent)
    : QObject(parent), m_shared(std::make_shared<Shared>()), m_done(m_shared->done, QSocketNotifier::Read)
{
    connect(&m_done, &QSocketNotifier::activated, this, [this] {
        // Nothing reads the event, so it stays readable; a notifier left on would fire again and
        // again.
        m_done.setEnabled(false);
        emit finished();
    });
    try {
        std::thread([shared = m_shared, address] {
            int connection = -1;
            std::exception_ptr failure;
            try {
                connection = ConnectTo(address, shared->cancel);
            } catch (...) {
                failure = std::current_exception();
            }
            // The outcome is stored before the event is set, so a take() prompted by finished()
            // finds it.
            const std::lock_guard lock(shared->mutex);
            shared->connection = connection;
            shared->failure = failure;
            set(shared->done);
        }).detach();
    } catch (const std::system_error &e) {
        throw EComPort(PortStep::kOpen, e.code().value());
    }
}

ConnectAttempt::~ConnectAttempt()
{
    set(m_shared->cancel);
}

int ConnectAttempt::take()
{
    const std::lock_guard lock(m_shared->mutex);
    // Either outcome is handed over once: a second call finds no failure and returns -1.
    if (m_shared->failure)
        std::rethrow_exception(std::exchange(m_shared->failure, nullptr));
    return std::exchange(m_shared->connection, -1);
}
