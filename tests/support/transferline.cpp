/*
 * Runs a transfer against a real program over a pseudo-terminal in one poll loop. The program gets
 * the near end as standard input and output and an in-memory file as standard error. Bytes read
 * from the master go into the transfer's feed(), and what start(), feed() and cancel() return
 * queues in one buffer that is written as the line takes it. An empty feed() at the deadline
 * drives the time-outs. The loop ends when the queue is empty, the program reaped and the transfer
 * stopped, or at the limit.
 */
#include "support/transferline.h"

#include "support/ptydevice.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A descriptor closed on every way out.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

pid_t spawn(const QStringList &program, const QString &folder, int line, int errors)
{
    std::vector<QByteArray> words;
    for (const QString &word : program)
        words.push_back(word.toLocal8Bit());
    std::vector<char *> argv;
    // The pointers lead into `words`, which has to live until the program has been started.
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const QByteArray where = QFile::encodeName(folder);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lose close-on-exec, so the program gets descriptors 0 to 2 but not
    // the originals.
    posix_spawn_file_actions_adddup2(&actions, line, 0);
    posix_spawn_file_actions_adddup2(&actions, line, 1);
    posix_spawn_file_actions_adddup2(&actions, errors, 2);
    posix_spawn_file_actions_addchdir_np(&actions, where.constData());
    pid_t pid = -1;
    // The error number is the return value here, not errno.
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        throw std::runtime_error("cannot run " + words[0].toStdString());
    return pid;
}

// The exit status as LineRun has it, once the process has ended.
std::optional<int> ended(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid)
        return std::nullopt;
    // Exit code 2 gives 2, death by SIGKILL gives -9. The process is reaped by then, so its pid
    // must not be waited for again.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

} // namespace

LineRun runAgainst(transfer::Transfer &transfer, const QStringList &program, const QString &folder,
                   const LineHooks &hooks, std::chrono::seconds limit)
{
    using transfer::Clock;
    PtyDevice pty;
    // The near end stays open here too, so that the far end reads no hang-up
    // between the program's end and ours.
    Fd near{::open(QFile::encodeName(pty.path()).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC)};
    termios raw{};
    if (near.fd < 0 || ::tcgetattr(near.fd, &raw) != 0)
        throw std::runtime_error("cannot open the near end");
    ::cfmakeraw(&raw);
    ::tcsetattr(near.fd, TCSANOW, &raw);
    ::fcntl(pty.master(), F_SETFL, ::fcntl(pty.master(), F_GETFL) | O_NONBLOCK);
    Fd errors{::memfd_create("program-stderr", MFD_CLOEXEC)};

    LineRun run;
    const auto began = Clock::now();
    const pid_t pid = spawn(program, folder, near.fd, errors.fd);
    QByteArray pending;
    qsizetype sent = 0;
    auto toPeer = [&](QByteArray bytes) {
        if (hooks.toPeer)
            hooks.toPeer(bytes);
        pending.append(bytes);
    };
    toPeer(transfer.start(Clock::now()));
    std::optional<int> exit;
    // Until both ends are done: the program has exited and what is ours to say has
    // gone, or the transfer has let go of the line and the program has exited.
    while ((sent < pending.size() || !exit || (transfer.running() && exit)) && Clock::now() - began < limit) {
        if (!exit)
            exit = ended(pid);
        if (hooks.watch && !exit)
            hooks.watch(transfer, pid);
        if (hooks.cancelWhen && transfer.running() && hooks.cancelWhen(transfer))
            toPeer(transfer.cancel(Clock::now()));
        // At most 10 ms, because the program's end does not wake poll. Rounding up avoids waking
        // just before the deadline: 3.2 ms left waits 4, a deadline already past waits 0.
        auto wait = std::chrono::milliseconds(10);
        if (const auto deadline = transfer.deadline())
            wait = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()),
                              std::chrono::milliseconds(0), wait);
        // POLLOUT is asked for only with bytes to send; otherwise a writable line would end each
        // poll at once and the loop would spin.
        pollfd pfd{pty.master(), short(POLLIN | (sent < pending.size() ? POLLOUT : 0)), 0};
        if (::poll(&pfd, 1, int(wait.count())) < 0 && errno != EINTR)
            break;
        QByteArray received;
        if (pfd.revents & POLLIN) {
            char buffer[8192];
            const ssize_t n = ::read(pty.master(), buffer, sizeof buffer);
            if (n > 0)
                received = QByteArray(buffer, n);
        }
        if (!received.isEmpty()) {
            if (hooks.fromPeer)
                hooks.fromPeer(received);
            run.fromPeer.append(received);
        }
        const auto now = Clock::now();
        // A passed deadline calls feed() even with nothing received, which is how the transfer
        // gets to repeat or give up.
        const bool due = transfer.deadline() && now >= *transfer.deadline();
        if (!received.isEmpty() || due)
            toPeer(transfer.feed(received, now));
        if (sent < pending.size()) {
            const ssize_t n = ::write(pty.master(), pending.constData() + sent, size_t(pending.size() - sent));
            if (n > 0)
                sent += n;
            if (sent == pending.size()) {
                pending.clear();
                sent = 0;
            }
        }
    }
    run.took = Clock::now() - began;
    if (!exit) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        run.exitStatus = exitNever;
    } else {
        run.exitStatus = *exit;
    }
    run.state = transfer.state();
    run.reason = transfer.reason();
    run.progress = transfer.progress();
    QByteArray said(1 << 16, Qt::Uninitialized);
    // The program's descriptor shares this file's offset, which its output has moved on; pread at
    // 0 reads from the start regardless. At most 64 KiB are kept.
    const ssize_t n = ::pread(errors.fd, said.data(), size_t(said.size()), 0);
    said.truncate(std::max<ssize_t>(n, 0));
    run.programSays = QString::fromLocal8Bit(said);
    return run;
}
