/*
 * Gives the scenarios their measuring tools: clock, memory and per-thread CPU readings from the
 * kernel, the loop that fills a log in timed batches, and the printing of results. Steps that
 * cannot go on call fail(), whose exception unwinds the scenario up to main(). A scenario with a
 * window calls waitUntilShown() first, then connectAndSettle() if it needs the port. XMapWatch
 * keeps its own X connection, so it sees windows without Qt's event loop running.
 */
#include "harness.h"

#include "formats/codepage.h"
#include "formats/loglines.h"
#include "logview/logview.h"
#include "support/cputime.h"
#include "support/eventloop.h"
#include "support/windowonpty.h"

#include <QDateTime>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <dirent.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

using std::chrono::milliseconds;

void fail(const std::string &message)
{
    throw std::runtime_error(message);
}

// The monotonic clock is shared by all processes of the machine, so times taken in a far-end
// process can be subtracted from times taken here.
std::int64_t monotonicNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

double statusMiB(const char *key, pid_t pid)
{
    const std::string path = pid ? "/proc/" + std::to_string(pid) + "/status" : "/proc/self/status";
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f)
        return -1;
    char line[256];
    double kib = -1;
    const size_t keyLength = std::strlen(key);
    while (std::fgets(line, sizeof line, f)) {
        // The colon check stops a key from matching a longer name that begins with it.
        if (std::strncmp(line, key, keyLength) == 0 && line[keyLength] == ':') {
            kib = std::atof(line + keyLength + 1);
            break;
        }
    }
    std::fclose(f);
    return kib / 1024.0;
}

std::map<pid_t, ThreadCpu> threadCpu()
{
    std::map<pid_t, ThreadCpu> threads;
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks)
        return threads;
    const auto firstLine = [](const std::string &path) {
        char line[256] = "";
        if (FILE *f = std::fopen(path.c_str(), "r")) {
            if (!std::fgets(line, sizeof line, f))
                line[0] = 0;
            std::fclose(f);
        }
        return std::string(line);
    };
    while (const dirent *entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        // The scheduler's own count of the time on a CPU, in nanoseconds: exact,
        // where the user and system times of stat are sampled at the clock tick.
        const std::string onCpu = firstLine(task + "/schedstat");
        std::string name = firstLine(task + "/comm");
        // A thread can end between the directory listing and the read, which leaves no line to
        // parse.
        if (onCpu.empty())
            continue; // ended meanwhile
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        threads[pid_t(std::atoi(entry->d_name))] = {name, double(std::strtoull(onCpu.c_str(), nullptr, 10)) / 1e9};
    }
    closedir(tasks);
    return threads;
}

// Sorts its own copy. An even count gives the upper of the two middle values: 1, 2, 3, 4 gives 3.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// `batch` must be positive, or `done` never advances. The time of a batch includes making its
// readings and the `shown` callback.
BatchCosts growLog(LogView *log, qint64 lineCount, int batch, qint64 block,
                   const std::function<QByteArray(qint64 n)> &reading, const std::function<void(qint64 done)> &shown)
{
    BatchCosts costs;
    const CodePage &codePage = CodePage::system();
    for (qint64 done = 0; done < lineCount;) {
        const double before = cpuSeconds();
        for (int i = 0; i < batch && done < lineCount; ++i, ++done) {
            const QByteArray received = reading(done);
            log->addRecord(MakeReceiveRecord(received, QDateTime::currentMSecsSinceEpoch(), codePage));
        }
        log->flush();
        if (shown)
            shown(done);
        log->viewport()->repaint();
        QCoreApplication::processEvents();
        const double spent = cpuSeconds() - before;
        if (done <= block)
            costs.first.push_back(spent);
        // With 1,000,000 lines, a block of 100,000 and batches of 1000, the batches ending at
        // 901,000 to 1,000,000 count here, 100 of them. In a log shorter than two blocks a batch
        // can count in both lists.
        if (done > lineCount - block)
            costs.last.push_back(spent);
    }
    return costs;
}

// Keeps six significant digits, so 1234567 prints as 1.23457e+06; putCount() prints whole numbers
// exactly.
void put(const char *name, double value)
{
    std::printf("%s %.6g\n", name, value);
    std::fflush(stdout);
}

void putCount(const char *name, qint64 value)
{
    std::printf("%s %lld\n", name, static_cast<long long>(value));
    std::fflush(stdout);
}

QByteArray packTimes(const std::vector<std::int64_t> &times)
{
    return QByteArray(reinterpret_cast<const char *>(times.data()), qsizetype(times.size() * sizeof(std::int64_t)));
}

std::vector<std::int64_t> unpackTimes(const QByteArray &answer)
{
    // Rounds down to whole values: 20 bytes give 2 times and the last 4 bytes are ignored.
    std::vector<std::int64_t> times(size_t(answer.size()) / sizeof(std::int64_t));
    std::memcpy(times.data(), answer.constData(), times.size() * sizeof(std::int64_t));
    return times;
}

void waitUntilShown(WindowOnPty &session)
{
    QWidget &window = *session.window;
    if (!runUntil([&window] { return window.windowHandle() && window.windowHandle()->isExposed(); },
                  milliseconds(10000)))
        fail("the window was not shown");
    runFor(milliseconds(200));
}

void connectAndSettle(WindowOnPty &session)
{
    if (!session.connectPort())
        fail("Connect failed");
    runFor(milliseconds(200));
}

XMapWatch::XMapWatch() : m_x(xcb_connect(nullptr, nullptr))
{
    if (xcb_connection_has_error(m_x)) {
        // The destructor does not run when a constructor throws, and xcb_connect() returns an
        // object to release even on failure.
        xcb_disconnect(m_x);
        fail("no X display");
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_x)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_x, root, XCB_CW_EVENT_MASK, &mask);
    // Requests wait in xcb's buffer until flushed; without this a window could be mapped before
    // the server knows to report it.
    xcb_flush(m_x);
}

XMapWatch::~XMapWatch()
{
    xcb_disconnect(m_x);
}

std::int64_t XMapWatch::nextMapNs(std::int64_t deadlineNs)
{
    std::int64_t mappedNs = -1;
    while (mappedNs < 0 && monotonicNs() < deadlineNs) {
        // Waits in slices of 100 ms, so the deadline is overrun by about one slice at most.
        pollfd ready{xcb_get_file_descriptor(m_x), POLLIN, 0};
        ::poll(&ready, 1, 100);
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_x)) {
            // The mask drops the bit that marks events sent by another client. Only the first map
            // sets the time, while the loop goes on to drain and free the queued events.
            if ((event->response_type & 0x7F) == XCB_MAP_NOTIFY && mappedNs < 0)
                mappedNs = monotonicNs();
            std::free(event);
        }
    }
    return mappedNs;
}

