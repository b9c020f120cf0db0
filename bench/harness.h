#pragma once

// What every scenario of quorvel_bench stands on: the clock, the memory of a process,
// the output bench/run.sh reads, Qt's application object, the window started as a
// user starts it, and the X server watched from outside.
#include <QApplication>
#include <QByteArray>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

struct xcb_connection_t;
class WindowOnPty;

// Ends the scenario: main() prints the message and exits with status 1.
[[noreturn]] void fail(const std::string &message);

std::int64_t monotonicNs();

// A line of /proc/PID/status (VmRSS, VmHWM) in MiB; pid 0 is this process.
double statusMiB(const char *key, pid_t pid = 0);

// The CPU time (seconds) each thread of this process has used so far, by thread
// id, with the thread's name.
struct ThreadCpu {
    std::string name;
    double seconds;
};
std::map<pid_t, ThreadCpu> threadCpu();

// Time of one user action in ms, from the input until its repaint is done.
template <class F>
double actionMs(QWidget *target, F &&action)
{
    const std::int64_t start = monotonicNs();
    action();
    target->repaint();
    QCoreApplication::processEvents();
    return double(monotonicNs() - start) / 1e6;
}

double median(std::vector<double> values);

class LogView;
// Adds `lineCount` receive lines to a log the way a busy device brings them, a batch
// a frame, each batch shown and painted; `reading(n)` is what the n-th read brought.
// `shown(done)` runs after each batch is shown. The CPU seconds of each batch among
// the first `block` lines and among the last.
struct BatchCosts {
    std::vector<double> first, last;
};
BatchCosts growLog(LogView *log, qint64 lineCount, int batch, qint64 block,
                   const std::function<QByteArray(qint64 n)> &reading,
                   const std::function<void(qint64 done)> &shown = {});

// One "name value" pair a line on standard output.
void put(const char *name, double value);
void putCount(const char *name, qint64 value);

// Times in nanoseconds as a far end's answer (support/farend.h), and back.
QByteArray packTimes(const std::vector<std::int64_t> &times);
std::vector<std::int64_t> unpackTimes(const QByteArray &answer);

// Qt's application object, with the bench's name as its only argument. Made after
// any far-end process is forked: Qt starts threads.
class BenchApplication {
public:
    BenchApplication() : m_app(m_argc, m_argv) {}

private:
    int m_argc = 1;
    char m_name[14] = "quorvel_bench";
    char *m_argv[2] = {m_name, nullptr};
    QApplication m_app;
};

// The window as the user starts it: on screen, and settled.
void waitUntilShown(WindowOnPty &session);
// Connect clicked, the port open, and settled.
void connectAndSettle(WindowOnPty &session);

// The X server, watched for top-level windows being mapped: the moment a program's
// window appears on screen (it paints right after).
class XMapWatch {
public:
    XMapWatch(); // fails without an X display
    ~XMapWatch();
    XMapWatch(const XMapWatch &) = delete;
    XMapWatch &operator=(const XMapWatch &) = delete;

    // When the next window was seen mapped (monotonicNs), or -1 when none was by
    // `deadlineNs`.
    std::int64_t nextMapNs(std::int64_t deadlineNs);

private:
    xcb_connection_t *m_x;
};
