#pragma once

// The far end of a pseudo-terminal played by a piece of work of its own: a reader,
// a flood, a device that notes when bytes arrive. The work runs on the master in a
// thread, or in a forked process so that its CPU time is not the caller's (what the
// benchmarks measure); a process must be forked before Qt starts any thread, since
// the child of a threaded process may only make system calls.
#include <QByteArray>

#include <chrono>
#include <functional>
#include <optional>
#include <sys/types.h>
#include <thread>

class FarEnd {
public:
    enum class Runs { InThread, InProcess };
    // Whether the owner has asked the work to end (finish(), or the far end's end).
    using StopAsked = std::function<bool()>;
    using Work = std::function<QByteArray(int master, const StopAsked &stopAsked)>;

    // The work waits for start().
    FarEnd(int master, Work work, Runs runs = Runs::InThread);
    // Ends the work: a process is killed, a thread is asked to stop and joined.
    ~FarEnd();
    FarEnd(const FarEnd &) = delete;
    FarEnd &operator=(const FarEnd &) = delete;

    void start();

    // What the work returned, waited for with Qt's events going on; nothing when it
    // did not return within `limit` or ended without an answer.
    std::optional<QByteArray> result(std::chrono::milliseconds limit);

    // Asks the work to end and waits for what it returns, running no events: nothing
    // new can then be sent to the far end meanwhile.
    QByteArray finish();

private:
    std::optional<QByteArray> takeAnswer();
    void reap();

    int m_channel = -1; // ours; the other end of the socket pair belongs to the work
    pid_t m_pid = -1;
    std::thread m_thread;
};

// A work that reads everything the near end sends until it is asked to stop and the
// line has then been quiet for a moment, and returns it all.
QByteArray readUntilStopped(int master, const FarEnd::StopAsked &stopAsked);

// A work that sends back every byte it reads, as an echoing modem does, until it is
// asked to stop, and returns what it echoed.
QByteArray echoUntilStopped(int master, const FarEnd::StopAsked &stopAsked);
