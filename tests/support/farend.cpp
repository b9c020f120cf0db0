#include "support/farend.h"

#include "support/eventloop.h"
#include "support/fdio.h"

#include <cstdint>
#include <stdexcept>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// One socket pair carries everything between owner and work: the owner's "go" and
// "stop" bytes one way, the work's answer (its size, then its bytes) the other. A
// socket, so that an answer nobody reads any more fails instead of raising SIGPIPE.
constexpr char kGo = 'g';
constexpr char kStop = 's';

bool readable(int fd)
{
    pollfd ready{fd, POLLIN, 0};
    return ::poll(&ready, 1, 0) > 0;
}

// The work's side: waits for the go, works, answers; closes its end at the last.
void serve(int channel, int master, const FarEnd::Work &work)
{
    char go = 0;
    if (readAll(channel, &go, 1) && go == kGo) {
        // A stop byte, or the owner's end closing, makes the channel readable.
        const QByteArray answer = work(master, [channel] { return readable(channel); });
        const std::uint64_t size = std::uint64_t(answer.size());
        if (sendAll(channel, &size, sizeof size))
            sendAll(channel, answer.constData(), std::size_t(answer.size()));
    }
    ::close(channel);
}

} // namespace

FarEnd::FarEnd(int master, Work work, Runs runs)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw std::runtime_error("no socket pair for the far end");
    m_channel = pair[0];
    if (runs == Runs::InThread) {
        m_thread = std::thread(serve, pair[1], master, std::move(work));
        return;
    }
    m_pid = ::fork();
    if (m_pid < 0) {
        ::close(pair[0]);
        ::close(pair[1]);
        throw std::runtime_error("cannot fork the far end");
    }
    if (m_pid == 0) {
        // Whatever happens, the child never returns into its parent's code.
        ::close(pair[0]);
        try {
            serve(pair[1], master, work);
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(pair[1]);
}

FarEnd::~FarEnd()
{
    if (m_pid > 0)
        ::kill(m_pid, SIGKILL);
    // The work sees its owner's end go: no go comes, a stop is asked, an answer fails.
    ::shutdown(m_channel, SHUT_RDWR);
    reap();
    ::close(m_channel);
}

void FarEnd::start()
{
    sendAll(m_channel, &kGo, 1);
}

std::optional<QByteArray> FarEnd::result(std::chrono::milliseconds limit)
{
    if (!runUntil([this] { return readable(m_channel); }, limit))
        return std::nullopt;
    std::optional<QByteArray> answer = takeAnswer();
    reap();
    return answer;
}

QByteArray FarEnd::finish()
{
    sendAll(m_channel, &kStop, 1);
    const std::optional<QByteArray> answer = takeAnswer();
    reap();
    return answer.value_or(QByteArray());
}

std::optional<QByteArray> FarEnd::takeAnswer()
{
    std::uint64_t size = 0;
    if (!readAll(m_channel, &size, sizeof size))
        return std::nullopt;
    QByteArray answer(qsizetype(size), Qt::Uninitialized);
    if (!readAll(m_channel, answer.data(), std::size_t(size)))
        return std::nullopt;
    return answer;
}

void FarEnd::reap()
{
    if (m_thread.joinable())
        m_thread.join();
    if (m_pid > 0)
        ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

QByteArray readUntilStopped(int master, const FarEnd::StopAsked &stopAsked)
{
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        pollfd state{master, POLLIN, 0};
        const int ready = ::poll(&state, 1, 100);
        if (ready > 0 && (state.revents & POLLIN) != 0) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                return bytes;
            bytes.append(buffer, n);
        } else if (ready != 0 || stopAsked()) {
            return bytes;
        }
    }
}

QByteArray echoUntilStopped(int master, const FarEnd::StopAsked &stopAsked)
{
    QByteArray bytes;
    char buffer[4096];
    while (!stopAsked()) {
        pollfd state{master, POLLIN, 0};
        const int ready = ::poll(&state, 1, 20);
        if (ready <= 0 || (state.revents & POLLIN) == 0)
            continue;
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0 || !writeAll(master, buffer, size_t(n)))
            break;
        bytes.append(buffer, n);
    }
    return bytes;
}
