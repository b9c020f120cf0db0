// Receiving: a far-end process floods the window, which logs every arrival; and the
// same flood read by a bare loop, the floor the machine sets at the time of the run.
#include "harness.h"
#include "scenarios.h"

#include "logview/logview.h"
#include "port/comport.h"
#include "support/cputime.h"
#include "support/eventloop.h"
#include "support/farend.h"
#include "support/fdio.h"
#include "support/logcount.h"
#include "support/windowonpty.h"

#include <QAccessible>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include <fcntl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

using std::chrono::milliseconds;

namespace {

// A device that talks: printable text ending in CR LF, as a sensor that prints
// readings would send.
QByteArray chunkOf(int size, int index)
{
    QByteArray chunk = "T=" + QByteArray::number(20 + index % 10) + ".51 H=40." + QByteArray::number(index % 7) + " ";
    while (chunk.size() < size)
        chunk += "abcdefghijklmnopqrstuvwxyz0123456789";
    chunk.truncate(size);
    if (size >= 2) {
        chunk[size - 2] = '\r';
        chunk[size - 1] = '\n';
    }
    return chunk;
}

// A far-end process that writes `total` bytes in chunks on a fixed schedule (chunk k
// at start + k * gap), so a slow reader cannot stretch the sending; with no gap it
// writes as fast as the device takes it. Answers when it started and when it was done.
// The device keeps the master open for the whole run, so it never hangs up when the
// far end exits.
class Flood : public FarEnd {
public:
    Flood(int master, qint64 total, int chunk, int gapUs)
        : FarEnd(master, [total, chunk, gapUs](int fd, const StopAsked &) { return run(fd, total, chunk, gapUs); }, Runs::InProcess)
    {
    }

    // Starts it and waits, with Qt's events going on, until it is done: its start and
    // end times.
    std::vector<std::int64_t> sendAll()
    {
        start();
        const std::optional<QByteArray> answer = result(std::chrono::minutes(5));
        if (!answer)
            fail("the far end did not finish in time");
        std::vector<std::int64_t> times = unpackTimes(*answer);
        if (times.size() != 2)
            fail("the flooder failed");
        return times;
    }

private:
    static QByteArray run(int master, qint64 total, int chunk, int gapUs)
    {
        std::vector<QByteArray> chunks;
        for (int i = 0; i < 64; ++i)
            chunks.push_back(chunkOf(chunk, i));
        const std::int64_t start = monotonicNs();
        qint64 sent = 0;
        for (int k = 0; sent < total; ++k) {
            if (gapUs > 0) {
                const std::int64_t due = start + std::int64_t(k) * gapUs * 1000;
                const timespec at{time_t(due / 1'000'000'000), long(due % 1'000'000'000)};
                while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
                }
            }
            const QByteArray &c = chunks[size_t(k) % chunks.size()];
            const size_t size = size_t(std::min<qint64>(c.size(), total - sent));
            if (!writeAll(master, c.constData(), size))
                return QByteArray();
            sent += qint64(size);
        }
        return packTimes({start, monotonicNs()});
    }
};

} // namespace

int receiveScenario(qint64 total, int chunk, int gapUs, ReceiveView view)
{
    PtyDevice device;
    Flood flood(device.master(), total, chunk, gapUs);
    BenchApplication app;
    WindowOnPty session(std::move(device));
    session.ui.memoReceiveData->setForm(view.form);
    session.ui.memoReceiveData->setTimes(view.times);
    waitUntilShown(session);
    connectAndSettle(session);

    // Only notes when the last byte has been taken in; the window does the rest.
    qint64 counted = 0;
    std::int64_t allReadNs = 0;
    QObject::connect(session.access().port(), &TComPort::RxChar, session.window.get(), [&](qint32 count) {
        counted += count;
        if (counted >= total && allReadNs == 0)
            allReadNs = monotonicNs();
    });

    const std::map<pid_t, ThreadCpu> threadsBefore = threadCpu();
    const double cpuBefore = cpuSeconds();
    const double kernelBefore = kernelSeconds();
    const std::int64_t goNs = monotonicNs();
    const std::vector<std::int64_t> sendTimes = flood.sendAll();
    runUntil([&] { return allReadNs != 0; }, std::chrono::seconds(60));
    // The last line is on screen a frame or two later; idle waiting costs no CPU.
    runFor(milliseconds(200));
    const double cpu = cpuSeconds() - cpuBefore;
    const double kernel = kernelSeconds() - kernelBefore;
    const double peak = statusMiB("VmHWM");
    // Where it went: the window's thread, the port's reader, and Qt's own threads.
    double windowThread = 0, reader = 0, others = 0;
    for (const auto &[tid, after] : threadCpu()) {
        const auto before = threadsBefore.find(tid);
        const double used = after.seconds - (before == threadsBefore.end() ? 0 : before->second.seconds);
        (tid == getpid() ? windowThread : after.name == "port reader" ? reader : others) += used;
    }

    const double mib = double(total) / (1024.0 * 1024.0);
    put("cpu_s", cpu);
    put("cpu_s_per_mb", cpu / mib);
    put("sys_s_per_mb", kernel / mib);
    put("window_thread_s_per_mb", windowThread / mib);
    put("reader_thread_s_per_mb", reader / mib);
    put("other_threads_s_per_mb", others / mib);
    put("wall_s", allReadNs ? double(allReadNs - goNs) / 1e9 : -1);
    put("send_s", double(sendTimes[1] - sendTimes[0]) / 1e9);
    put("lag_s", allReadNs ? double(allReadNs - sendTimes[1]) / 1e9 : -1);
    put("peak_mb", peak);
    put("accessibility_active", QAccessible::isActive() ? 1 : 0);
    qsizetype lines = 0;
    putCount("bytes_sent", total);
    putCount("bytes_logged", receivedByteCount(session.receiveLog(), &lines));
    putCount("receive_lines", lines);
    return 0;
}

// The same flood read by the leanest loop there is: one blocking read per arrival,
// as a plain `cat` of the device would. What it costs is the floor the kernel and the
// machine set at the time of the run: every arrival wakes the reader whatever it is.
int referenceScenario(qint64 total, int chunk, int gapUs)
{
    PtyDevice device;
    Flood flood(device.master(), total, chunk, gapUs);
    const int fd = ::open(device.path().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (fd < 0 || tcgetattr(fd, &raw) != 0)
        fail("cannot open the device");
    cfmakeraw(&raw);
    tcsetattr(fd, TCSANOW, &raw);
    const double cpuBefore = cpuSeconds();
    const double kernelBefore = kernelSeconds();
    flood.start();
    qint64 got = 0;
    std::vector<char> buffer(1 << 16);
    while (got < total) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail("the device closed under the reference loop");
        got += n;
    }
    const double mib = double(total) / (1024.0 * 1024.0);
    put("cpu_s_per_mb", (cpuSeconds() - cpuBefore) / mib);
    put("sys_s_per_mb", (kernelSeconds() - kernelBefore) / mib);
    ::close(fd);
    return 0;
}
