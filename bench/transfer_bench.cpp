// XMODEM-1K and YMODEM sends of 1 MiB over a pseudo-terminal pair, ours against
// lrzsz's own: our sender on the master with rx/rb on the near end, then sx -k/sb
// on the near end with rx/rb on the master of the same kind of pair. Every byte of
// the copy is compared. Prints seconds and KiB/s per run (best of three).
#include "support/ptydevice.h"
#include "support/transferline.h"
#include "transfer/files.h"
#include "transfer/sender.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace transfer;

// A file that is missing or can't be opened reads as empty, so a copy that never arrived compares
// unequal to the data instead of stopping the run.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Finds argv[0] through PATH and runs it with the line as both stdin and stdout, inside the folder
// where a receiver is to leave its copy. The argv array must end in nullptr, and the caller has to
// reap the returned pid.
pid_t spawnOn(const char *const *argv, int fd, const QString &folder)
{
    const QByteArray where = QFile::encodeName(folder);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates made here lose close-on-exec, so the child keeps the line as 0 and 1 while
    // the descriptor it came from closes at exec.
    posix_spawn_file_actions_adddup2(&actions, fd, 0);
    posix_spawn_file_actions_adddup2(&actions, fd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, where.constData());
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char *const *>(argv), environ) != 0)
        throw std::runtime_error(std::string("cannot run ") + argv[0]);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// lrzsz on both ends of one pair: the sender on the near end, the receiver on the master.
double lrzszToLrzsz(const char *const *send, const char *const *receive, const QString &from, const QString &to)
{
    PtyDevice pty;
    const int near = ::open(QFile::encodeName(pty.path()).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Raw mode has to be set before either program starts: a cooked terminal would echo, translate
    // line ends and act on control bytes inside the binary blocks.
    termios raw{};
    ::tcgetattr(near, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(near, TCSANOW, &raw);
    // A duplicate numbered 3 or higher stays clear of the descriptors that spawnOn replaces.
    const int master = ::fcntl(pty.master(), F_DUPFD_CLOEXEC, 3);
    const auto began = std::chrono::steady_clock::now();
    const pid_t receiver = spawnOn(receive, master, to);
    const pid_t sender = spawnOn(send, near, from);
    int status = 0;
    // Both waits share the 60 seconds counted from the start, so a receiver still running after
    // the sender used them up is killed at its first poll.
    for (const pid_t pid : {sender, receiver}) {
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() - began > std::chrono::seconds(60)) {
                ::kill(pid, SIGKILL); // ours, spawned above
                ::waitpid(pid, &status, 0);
                break;
            }
            ::usleep(1000);
        }
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ::close(near);
    ::close(master);
    return took;
}

// The rate assumes a payload of 1 MiB, which is 1024 KiB: 0.5 s prints as 2048 KiB/s. Another data
// size needs another numerator.
void report(const char *what, double seconds, bool exact)
{
    std::printf("%-36s %7.3f s  %8.0f KiB/s  %s\n", what, seconds, 1024 / seconds, exact ? "exact" : "NOT EXACT");
    std::fflush(stdout);
}

} // namespace

int main()
{
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("out"));
    const QByteArray data = [] {
        QByteArray bytes(1 << 20, Qt::Uninitialized);
        // The fixed start makes the data the same in every run. Each byte is bits 23 to 30 of the
        // state, as the low bits repeat quickly; the first is 0x83.
        unsigned state = 1;
        for (char &byte : bytes)
            byte = char((state = state * 1103515245u + 12345u) >> 23);
        return bytes;
    }();
    const QString path = dir.filePath("out/mebibyte.bin");
    {
        // Leaving this block closes the file, which flushes it before any sender reads it.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
            return 1;
    }
    const QByteArray pathBytes = QFile::encodeName(path);
    for (int round = 0; round < 3; ++round) {
        // Fresh folders each round keep an earlier copy from passing for this round's result.
        const QString in = dir.filePath("in%1").arg(round);
        for (const char *sub : {"/ours-x", "/ours-y", "/theirs-x", "/theirs-y"})
            QDir().mkpath(in + sub);
        {
            FileSource source({path});
            Sender sender(Protocol::Xmodem1k, source);
            const LineRun run = runAgainst(sender, {"rx", "-c", "copy.bin"}, in + "/ours-x");
            // XMODEM carries no file length, so padding after the data is cut off before
            // comparing; a short copy still differs.
            report("ours XMODEM-1K -> rx -c", run.took.count(),
                   run.state == State::Done && contents(in + "/ours-x/copy.bin").left(data.size()) == data);
        }
        {
            const char *send[] = {"sx", "-k", pathBytes.constData(), nullptr};
            const char *receive[] = {"rx", "-c", "copy.bin", nullptr};
            const double took = lrzszToLrzsz(send, receive, dir.filePath("out"), in + "/theirs-x");
            report("sx -k -> rx -c", took, contents(in + "/theirs-x/copy.bin").left(data.size()) == data);
        }
        {
            FileSource source({path});
            Sender sender(Protocol::Ymodem, source);
            const LineRun run = runAgainst(sender, {"rb"}, in + "/ours-y");
            // YMODEM sends name and length ahead of the data, so the copy has the source's name
            // and must match whole.
            report("ours YMODEM -> rb", run.took.count(),
                   run.state == State::Done && contents(in + "/ours-y/mebibyte.bin") == data);
        }
        {
            const char *send[] = {"sb", pathBytes.constData(), nullptr};
            const char *receive[] = {"rb", nullptr};
            const double took = lrzszToLrzsz(send, receive, dir.filePath("out"), in + "/theirs-y");
            report("sb -> rb", took, contents(in + "/theirs-y/mebibyte.bin") == data);
        }
        {
            const char *send[] = {"sb", "-k", pathBytes.constData(), nullptr};
            const char *receive[] = {"rb", nullptr};
            // The folder must exist before the spawn, whose change of directory would otherwise
            // fail.
            QDir().mkpath(in + "/theirs-y1k");
            const double took = lrzszToLrzsz(send, receive, dir.filePath("out"), in + "/theirs-y1k");
            report("sb -k -> rb", took, contents(in + "/theirs-y1k/mebibyte.bin") == data);
        }
    }
    return 0;
}
