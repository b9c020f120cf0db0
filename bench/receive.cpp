// Receiving: a far-end process floods the window, which logs every arrival; and the
// same flood read by a bare loop, the floor the machine sets at the time of the run.
#include "harness.h"
#include "scenarios.h"

#include "app/sessionfiles.h"
#include "logview/logview.h"
#include "port/comport.h"
#include "support/cputime.h"
#include "support/eventloop.h"
#include "support/farend.h"
#include "support/fdio.h"
#include "support/logcount.h"
#include "support/ser2net.h"
#include "support/windowonpty.h"

#include <QAccessible>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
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

// Every byte value, a quarter of them 0xFF (the byte a telnet layer doubles), the same
// for every run: a device that sends binary data.
QByteArray binaryChunkOf(int size, int index)
{
    QByteArray chunk(size, '\0');
    std::uint32_t state = 2463534242u + std::uint32_t(index);
    for (int i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        chunk[i] = (state & 3) == 0 ? '\xFF' : char(state >> 8);
    }
    return chunk;
}

// What the far end sends in all: `total` bytes of its chunks in turn.
QByteArray streamOf(const std::vector<QByteArray> &chunks, qint64 total)
{
    QByteArray stream;
    for (std::size_t k = 0; stream.size() < total; ++k)
        stream += chunks[k % chunks.size()];
    stream.truncate(total);
    return stream;
}

std::vector<QByteArray> chunksOf(int chunk, bool binary)
{
    std::vector<QByteArray> chunks;
    for (int i = 0; i < 64; ++i)
        chunks.push_back(binary ? binaryChunkOf(chunk, i) : chunkOf(chunk, i));
    return chunks;
}

// A far-end process that writes `total` bytes in chunks on a fixed schedule (chunk k
// at start + k * gap), so a slow reader cannot stretch the sending; with no gap it
// writes as fast as the device takes it. Answers when it started and when it was done.
// The device keeps the master open for the whole run, so it never hangs up when the
// far end exits.
class Flood : public FarEnd {
public:
    Flood(int master, qint64 total, int chunk, int gapUs, bool binary = false)
        : FarEnd(master, [total, chunk, gapUs, binary](int fd, const StopAsked &) { return run(fd, total, chunksOf(chunk, binary), gapUs); },
                 Runs::InProcess)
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
    static QByteArray run(int master, qint64 total, const std::vector<QByteArray> &chunks, int gapUs)
    {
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

// Puts what the window's process spent on receiving all of `flood` (`total` bytes),
// and where: CPU per MB, its threads, the wall time, peak memory.
void measureReceiving(WindowOnPty &session, Flood &flood, qint64 total)
{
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
}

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
    measureReceiving(session, flood, total);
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

// A binary flood through the window with --capture: from the pseudo-terminal itself,
// or from ser2net serving it on this machine over rfc2217://. Only the window's
// process is measured, not the server's.
int remoteScenario(qint64 total, int chunk, bool overNetwork)
{
    PtyDevice device;
    Flood flood(device.master(), total, chunk, 0, true);
    BenchApplication app;
    std::optional<Ser2Net> server;
    if (overNetwork)
        server.emplace(device.path(), Ser2Net::Accepter::Rfc2217);
    WindowOnPty session(std::move(device), overNetwork ? new TComPort(server->url()) : nullptr);
    const QTemporaryDir dir;
    const QString capture = dir.filePath(QStringLiteral("capture"));
    session.window->keepSession(nullptr, new SessionFile(OpenSessionFile(QFile::encodeName(capture)), capture));
    waitUntilShown(session);
    connectAndSettle(session);
    measureReceiving(session, flood, total);
    runUntil([&] { return QFileInfo(capture).size() >= total; }, std::chrono::seconds(10));
    QFile file(capture);
    if (!file.open(QIODevice::ReadOnly))
        fail("no capture file");
    const QByteArray captured = file.readAll();
    putCount("bytes_sent", total);
    putCount("bytes_captured", captured.size());
    putCount("bytes_ff_sent", streamOf(chunksOf(chunk, true), total).count('\xFF'));
    put("capture_exact", captured == streamOf(chunksOf(chunk, true), total) ? 1 : 0);
    return 0;
}
