#pragma once

// A file transfer of ours driven over a pseudo-terminal against a program on its
// near end (lrzsz's sx, rx, sb, rb), with plain poll, read and write: what the
// window will do, without the window. Both ends are raw.
#include "transfer/transfer.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <sys/types.h>

struct LineHooks {
    // See, and may change, the bytes on their way to the program and from it.
    std::function<void(QByteArray &)> toPeer;
    std::function<void(QByteArray &)> fromPeer;
    // Asked before every turn of the loop; true: cancel the transfer now.
    std::function<bool(const transfer::Transfer &)> cancelWhen;
    // Asked before every turn of the loop with the program's process.
    std::function<void(const transfer::Transfer &, pid_t program)> watch;
};

struct LineRun {
    transfer::State state = transfer::State::Running;
    QString reason;
    transfer::Progress progress;
    // The program's exit code; -N for signal N; exitNever when it had not ended
    // within the limit (then it was killed).
    int exitStatus = 0;
    QByteArray fromPeer;    // every byte the program sent, as it sent them
    QString programSays;    // its standard error
    std::chrono::duration<double> took{}; // until both ends had ended
};
constexpr int exitNever = 1000;

// Runs `program` (PATH searched) in `folder` with the near end as its standard input
// and output, and `transfer` on the far end, until the transfer has ended and the
// program has exited, or `limit` has passed (long enough for lrzsz to get over a
// block or two that it flushed unread, ten seconds each).
LineRun runAgainst(transfer::Transfer &transfer, const QStringList &program, const QString &folder,
                   const LineHooks &hooks = {}, std::chrono::seconds limit = std::chrono::seconds(60));
