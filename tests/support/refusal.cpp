/*
 * Turns a failed open into its message and hint, either in this process or in a forked child whose
 * answer comes back through a pipe as message, newline, hint.
 */
#include "support/refusal.h"

#include "port/comport.h"

#include <QByteArray>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;

} // namespace

Refusal OpenRefusal(TComPort &port)
{
    try {
        port.Open();
    } catch (const EComPort &e) {
        return {e.what(), e.hint()};
    }
    return {};
}

std::optional<Refusal> OpenRefusalAsNobody(const QString &device)
{
    int pipe[2];
    if (::pipe(pipe) != 0)
        return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe[0]);
        // Groups go before the user id, since setuid gives up the right to change them.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(126);
        TComPort port(device);
        const Refusal seen = OpenRefusal(port);
        const QByteArray text = QByteArray::fromStdString(seen.message) + '\n' + seen.hint.toUtf8();
        (void)!::write(pipe[1], text.constData(), size_t(text.size()));
        ::_exit(0);
    }
    ::close(pipe[1]);
    QByteArray text;
    char buffer[1024];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, n);
    ::close(pipe[0]);
    ::waitpid(pid, nullptr, 0);
    // An open that worked sends a lone newline, giving an empty Refusal; a child that exits with
    // 126 sends nothing, giving nullopt.
    const qsizetype newline = text.indexOf('\n');
    if (newline < 0)
        return std::nullopt;
    return Refusal{text.first(newline).toStdString(), QString::fromUtf8(text.sliced(newline + 1))};
}
