// Measures the program as it runs for a user: its real window on a pseudo-terminal
// under a real X display. One scenario per run, so that peak memory belongs to that
// scenario alone; bench/run.sh runs each three times and compares the medians with
// the goals.
//
//   receive BYTES CHUNK GAP_US  a far-end process writes BYTES in CHUNK-byte pieces,
//                               GAP_US apart (0: as fast as the device takes them)
//   reference BYTES CHUNK GAP_US  the same read by a bare blocking-read loop, the
//                               floor the machine sets at the time of the run
//   log LINES                   LINES receive lines into the receive log, then scroll,
//                               select and copy in it
//   autosend INTERVAL_MS SECS   auto-send of one byte; the far end timestamps arrivals
//   startup                     the program itself (not this one): from its start to
//                               its window on screen, then its memory when idle
//
// The window is built and driven here exactly as the program's entry does it, with
// user input sent as events. Output: one "name value" pair a line.
#include "formats/codepage.h"
#include "port/comport.h"
#include "formats/loglines.h"
#include "logview/logview.h"
#include "app/mainfrm.h"
#include "support/windowaccess.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <termios.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::int64_t monotonicNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

double seconds(const timeval &t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The part of the CPU time spent in the kernel: system calls, and being woken.
double systemSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return seconds(usage.ru_stime);
}

// A line of /proc/PID/status (VmRSS, VmHWM) in MiB.
double statusMiB(const char *key, pid_t pid = 0)
{
    const std::string path = pid ? "/proc/" + std::to_string(pid) + "/status" : "/proc/self/status";
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f)
        return -1;
    char line[256];
    double kib = -1;
    const size_t keyLength = std::strlen(key);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, key, keyLength) == 0 && line[keyLength] == ':') {
            kib = std::atof(line + keyLength + 1);
            break;
        }
    }
    std::fclose(f);
    return kib / 1024.0;
}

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

[[noreturn]] void fail(const std::string &message)
{
    std::fprintf(stderr, "quorvel_bench: %s\n", message.c_str());
    std::exit(1);
}

// The device: a pseudo-terminal whose far end (the master) belongs to the bench. The
// bench keeps the master open for the whole run, so the device never hangs up when
// a far-end child exits.
class Pty {
public:
    Pty()
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
            fail("no pseudo-terminal");
        m_path = QString::fromLocal8Bit(ptsname(m_master));
    }
    int master() const { return m_master; }
    QString path() const { return m_path; }

private:
    int m_master = -1;
    QString m_path;
};

void writeAll(int fd, const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            _exit(3);
        p += n;
        size -= size_t(n);
    }
}

bool readAll(int fd, void *data, size_t size)
{
    char *p = static_cast<char *>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// Runs Qt's event loop, as the program's own loop would, until `done` holds. It is
// checked only every 50 ms, so the checks cost next to no CPU; whatever needs a
// precise time notes it itself. (QTest::qWait would sleep between passes and let
// arrivals pile up, which is not how the program runs.)
bool runUntil(const std::function<bool()> &done, milliseconds limit)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(50);
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
    return done();
}

void idle(milliseconds time)
{
    const auto end = Clock::now() + time;
    runUntil([end] { return Clock::now() >= end; }, time + std::chrono::seconds(1));
}

// A far-end process, forked before Qt starts any thread. It waits for the go byte,
// runs `work` on the master and sends back what `work` returns.
class FarEnd {
public:
    FarEnd(int master, const std::function<std::vector<std::int64_t>(int master)> &work)
    {
        int go[2], result[2];
        if (pipe2(go, O_CLOEXEC) != 0 || pipe2(result, O_CLOEXEC) != 0)
            fail("pipe");
        m_pid = fork();
        if (m_pid < 0)
            fail("fork");
        if (m_pid == 0) {
            ::close(go[1]);
            ::close(result[0]);
            char byte = 0;
            if (::read(go[0], &byte, 1) != 1)
                _exit(0);
            const std::vector<std::int64_t> values = work(master);
            const std::uint64_t count = values.size();
            writeAll(result[1], &count, sizeof count);
            writeAll(result[1], values.data(), values.size() * sizeof(std::int64_t));
            _exit(0);
        }
        ::close(go[0]);
        ::close(result[1]);
        m_go = go[1];
        m_result = result[0];
    }
    ~FarEnd()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    FarEnd(const FarEnd &) = delete;
    FarEnd &operator=(const FarEnd &) = delete;

    void start() { writeAll(m_go, "g", 1); }

    // Waits, with Qt's events going on, until the far end has answered.
    std::vector<std::int64_t> result(milliseconds limit)
    {
        const bool answered = runUntil(
            [this] {
                pollfd ready{m_result, POLLIN, 0};
                return ::poll(&ready, 1, 0) > 0;
            },
            limit);
        if (!answered)
            fail("the far end did not finish in time");
        std::uint64_t count = 0;
        std::vector<std::int64_t> values;
        if (readAll(m_result, &count, sizeof count)) {
            values.resize(count);
            if (!readAll(m_result, values.data(), count * sizeof(std::int64_t)))
                values.clear();
        }
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        return values;
    }

private:
    pid_t m_pid = -1;
    int m_go = -1;
    int m_result = -1;
};

// ---- input as a user gives it ----

void mouse(QWidget *target, QEvent::Type type, QPoint at, Qt::MouseButtons held,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, target->mapToGlobal(at), button, held, modifiers);
    QApplication::sendEvent(target, &event);
}

void click(QWidget *target)
{
    const QPoint middle = target->rect().center();
    mouse(target, QEvent::MouseButtonPress, middle, Qt::LeftButton);
    mouse(target, QEvent::MouseButtonRelease, middle, Qt::NoButton);
}

void key(QWidget *target, int keyCode, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString &text = {})
{
    QKeyEvent press(QEvent::KeyPress, keyCode, modifiers, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, keyCode, modifiers, text);
    QApplication::sendEvent(target, &release);
}

void type(QWidget *target, const QString &text)
{
    for (QChar c : text)
        key(target, c.toUpper().unicode(), Qt::NoModifier, QString(c));
}

// The window as the user starts it: shown, on screen, and settled.
struct Session {
    explicit Session(const QString &device) : window(device), ui(WindowAccess(window).form())
    {
        window.show();
        const bool shown = runUntil(
            [this] { return window.windowHandle() && window.windowHandle()->isExposed(); }, milliseconds(10000));
        if (!shown)
            fail("the window was not shown");
        idle(milliseconds(200));
    }
    void connectPort()
    {
        click(ui.btnConnect);
        if (!WindowAccess(window).connected())
            fail("Connect failed");
        idle(milliseconds(200));
    }

    TQuorvelMainFrm window;
    Ui::TQuorvelMainFrm &ui;
};

int argc1 = 1;
char programName[] = "quorvel_bench";
char *argv1[] = {programName, nullptr};

// ---- receive ----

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

// The sum of the byte counts of the receive lines.
qint64 loggedBytes(const QStringList &lines, qsizetype *receiveLines)
{
    static const QString head = QStringLiteral("Receive Data : ");
    static const QString tail = QStringLiteral(" Bytes");
    qint64 sum = 0;
    *receiveLines = 0;
    for (const QString &line : lines) {
        if (!line.startsWith(head) || !line.endsWith(tail))
            continue;
        const qsizetype end = line.size() - tail.size();
        const qsizetype start = line.lastIndexOf(QLatin1Char(' '), end - 1) + 1;
        sum += QStringView(line).mid(start, end - start).toLongLong();
        ++*receiveLines;
    }
    return sum;
}

// Writes `total` bytes in chunks on a fixed schedule (chunk k at start + k * gap),
// so a slow reader cannot stretch the sending; with no gap the far end writes as
// fast as the device takes it. Returns when it started and when it was done.
std::function<std::vector<std::int64_t>(int)> flood(qint64 total, int chunk, int gapUs)
{
    return [total, chunk, gapUs](int master) {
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
            writeAll(master, c.constData(), size);
            sent += qint64(size);
        }
        return std::vector<std::int64_t>{start, monotonicNs()};
    };
}

int receiveScenario(qint64 total, int chunk, int gapUs)
{
    Pty pty;
    FarEnd flooder(pty.master(), flood(total, chunk, gapUs));

    QApplication app(argc1, argv1);
    Session session(pty.path());
    session.connectPort();
    LogView *log = session.ui.memoReceiveData;

    // Only notes when the last byte has been taken in; the window does the rest.
    qint64 counted = 0;
    std::int64_t allReadNs = 0;
    QObject::connect(WindowAccess(session.window).port(), &TComPort::RxChar, &app, [&](qint32 count) {
        counted += count;
        if (counted >= total && allReadNs == 0)
            allReadNs = monotonicNs();
    });

    const double cpuBefore = cpuSeconds();
    const double systemBefore = systemSeconds();
    const std::int64_t goNs = monotonicNs();
    flooder.start();
    const auto sendTimes = flooder.result(std::chrono::minutes(5));
    if (sendTimes.size() != 2)
        fail("the flooder failed");
    runUntil([&] { return allReadNs != 0; }, std::chrono::seconds(60));
    // The last line is on screen a frame or two later; idle waiting costs no CPU.
    idle(milliseconds(200));
    const double cpu = cpuSeconds() - cpuBefore;
    const double system = systemSeconds() - systemBefore;
    const double peak = statusMiB("VmHWM");

    const double mib = double(total) / (1024.0 * 1024.0);
    put("cpu_s", cpu);
    put("cpu_s_per_mb", cpu / mib);
    put("sys_s_per_mb", system / mib);
    put("wall_s", allReadNs ? double(allReadNs - goNs) / 1e9 : -1);
    put("send_s", double(sendTimes[1] - sendTimes[0]) / 1e9);
    put("lag_s", allReadNs ? double(allReadNs - sendTimes[1]) / 1e9 : -1);
    put("peak_mb", peak);
    put("accessibility_active", QAccessible::isActive() ? 1 : 0);
    qsizetype lines = 0;
    putCount("bytes_sent", total);
    putCount("bytes_logged", loggedBytes(log->lines(), &lines));
    putCount("receive_lines", lines);
    return 0;
}

// The same flood read by the leanest loop there is: one blocking read per arrival,
// as a plain `cat` of the device would. What it costs is the floor the kernel and the
// machine set at the time of the run: every arrival wakes the reader whatever it is.
int referenceScenario(qint64 total, int chunk, int gapUs)
{
    Pty pty;
    FarEnd flooder(pty.master(), flood(total, chunk, gapUs));
    const int fd = ::open(ptsname(pty.master()), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (fd < 0 || tcgetattr(fd, &raw) != 0)
        fail("cannot open the device");
    cfmakeraw(&raw);
    tcsetattr(fd, TCSANOW, &raw);
    const double cpuBefore = cpuSeconds();
    const double systemBefore = systemSeconds();
    flooder.start();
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
    put("sys_s_per_mb", (systemSeconds() - systemBefore) / mib);
    ::close(fd);
    return 0;
}

// ---- log growth ----

// Time of one user action, from the input until its repaint is done.
template <class F>
double actionMs(QWidget *target, F &&action)
{
    const auto start = Clock::now();
    action();
    target->repaint();
    QCoreApplication::processEvents();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool looksLikeALine(const QString &text)
{
    return text.startsWith("Receive Data : ") && text.endsWith(" Bytes") && !text.contains('\n');
}

int logScenario(int lineCount)
{
    Pty pty;
    QApplication app(argc1, argv1);
    Session session(pty.path());
    LogView *log = session.ui.memoReceiveData;
    QWidget *viewport = log->viewport();
    QScrollBar *bar = log->verticalScrollBar();

    // Settled before the first line, so the difference is the log's own.
    idle(milliseconds(300));
    const double rssBefore = statusMiB("VmRSS");

    // Lines come the way a busy device brings them: a batch a frame, each batch
    // shown and painted. Each is a receive line as the window makes it, of about 40
    // characters as shown: a short reading ending in CR LF.
    constexpr int kBatch = 1000;
    constexpr int kBlock = 100'000;
    std::vector<double> firstBlock, lastBlock;
    const CodePage &codePage = CodePage::system();
    double meanLength = 0;
    const auto addStart = Clock::now();
    for (int done = 0; done < lineCount;) {
        const double before = cpuSeconds();
        for (int i = 0; i < kBatch && done < lineCount; ++i, ++done) {
            const QByteArray received = "T=" + QByteArray::number(done % 1000) + "\r\n";
            log->addLine(ReceiveLogLine(codePage.toText(received), received.size()));
        }
        log->flush();
        if (done == kBatch) {
            const QStringList shown = log->lines();
            meanLength = double(shown.join(QString()).size()) / double(shown.size());
        }
        viewport->repaint();
        QCoreApplication::processEvents();
        const double spent = cpuSeconds() - before;
        if (done <= kBlock)
            firstBlock.push_back(spent);
        if (done > lineCount - kBlock)
            lastBlock.push_back(spent);
    }
    const double addWall = std::chrono::duration<double>(Clock::now() - addStart).count();
    idle(milliseconds(300));
    const double rssAfter = statusMiB("VmRSS");

    put("lines", lineCount);
    put("mean_line_chars", meanLength);
    put("add_wall_s", addWall);
    put("bytes_per_line", (rssAfter - rssBefore) * 1024 * 1024 / lineCount);
    put("first_batch_ms", median(firstBlock) * 1000);
    put("last_batch_ms", median(lastBlock) * 1000);
    put("last_vs_first", median(lastBlock) / median(firstBlock));

    // One frame of a flood: every row of the view is new and painted afresh.
    {
        constexpr int kFrames = 300;
        const double before = cpuSeconds();
        for (int i = 0; i < kFrames; ++i) {
            viewport->update();
            QCoreApplication::processEvents();
        }
        put("repaint_ms", (cpuSeconds() - before) * 1000 / kFrames);
    }

    log->setFocus();
    idle(milliseconds(50));
    put("scroll_top_ms", actionMs(viewport, [&] { key(log, Qt::Key_Home, Qt::ControlModifier); }));
    put("scroll_end_ms", actionMs(viewport, [&] { key(log, Qt::Key_End, Qt::ControlModifier); }));
    put("scroll_middle_ms", actionMs(viewport, [&] { bar->setValue(bar->maximum() / 2); }));
    put("page_up_ms", actionMs(viewport, [&] { key(log, Qt::Key_PageUp); }));
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();

    // Selecting a line with the mouse: press at its start, drag past its end, copy.
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    const int y = viewport->height() - log->fontMetrics().height() * 3 / 2;
    const QPoint from(2, y), to(viewport->width() - 2, y);
    put("select_copy_mouse_ms", actionMs(viewport, [&] {
            mouse(viewport, QEvent::MouseButtonPress, from, Qt::LeftButton);
            mouse(viewport, QEvent::MouseMove, to, Qt::LeftButton);
            mouse(viewport, QEvent::MouseButtonRelease, to, Qt::NoButton);
            key(log, Qt::Key_C, Qt::ControlModifier);
        }));
    const QString byMouse = clipboard->text();
    put("select_copy_mouse_ok", looksLikeALine(byMouse) ? 1 : 0);

    // The line above with the keyboard: up, to its start, select to its end, copy.
    put("select_copy_keyboard_ms", actionMs(viewport, [&] {
            key(log, Qt::Key_Up);
            key(log, Qt::Key_Home);
            key(log, Qt::Key_End, Qt::ShiftModifier);
            key(log, Qt::Key_C, Qt::ControlModifier);
        }));
    const QString byKeyboard = clipboard->text();
    put("select_copy_keyboard_ok", looksLikeALine(byKeyboard) && byKeyboard != byMouse ? 1 : 0);
    put("peak_mb", statusMiB("VmHWM"));
    return 0;
}

// ---- auto-send ----

int autosendScenario(int intervalMs, int seconds)
{
    Pty pty;
    // The device timestamps every arrival. One tick sends one byte, so bytes that
    // come together in one read are ticks that came together.
    FarEnd device(pty.master(), [seconds](int master) {
        std::vector<std::int64_t> arrivals;
        arrivals.reserve(size_t(seconds) * 1000 + 16);
        std::int64_t end = 0;
        for (;;) {
            pollfd ready{master, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) {
                if (end && monotonicNs() > end)
                    break;
                continue;
            }
            const std::int64_t now = monotonicNs();
            char buffer[256];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            if (end == 0)
                end = now + std::int64_t(seconds) * 1'000'000'000;
            if (now > end)
                break;
            for (ssize_t i = 0; i < n; ++i)
                arrivals.push_back(now);
        }
        return arrivals;
    });

    QApplication app(argc1, argv1);
    Session session(pty.path());
    session.connectPort();
    auto &ui = session.ui;
    ui.editSend1->setFocus();
    type(ui.editSend1, QStringLiteral("55"));
    ui.editTime->setFocus();
    ui.editTime->selectAll();
    type(ui.editTime, QString::number(intervalMs));
    if (ui.editSend1->text() != "55" || ui.editTime->text() != QString::number(intervalMs))
        fail("typing into the window failed");
    device.start();
    click(ui.btnAutoStart1);
    const auto arrivals = device.result(milliseconds((seconds + 30) * 1000));
    click(ui.btnAutoStart1);
    if (arrivals.size() < 3)
        fail("the device received next to nothing");

    std::vector<double> gaps;
    for (size_t i = 1; i < arrivals.size(); ++i)
        gaps.push_back(double(arrivals[i] - arrivals[i - 1]) / 1e6);
    const double span = double(arrivals.back() - arrivals.front()) / 1e6;
    const double mean = span / double(gaps.size());
    const auto within = std::count_if(gaps.begin(), gaps.end(), [mean](double g) { return std::abs(g - mean) <= 5.0; });
    double worst = 0;
    for (double g : gaps)
        worst = std::max(worst, std::abs(g - mean));
    put("interval_ms", intervalMs);
    putCount("ticks", qint64(gaps.size()));
    putCount("expected_ticks", std::llround(span / intervalMs));
    put("mean_ms", mean);
    put("mean_error_pct", 100.0 * (mean / intervalMs - 1.0));
    put("within_5ms_pct", 100.0 * double(within) / double(gaps.size()));
    put("worst_ms", worst);
    return 0;
}

// ---- start-up ----

// The program itself, started as a user starts it: the time until the X server maps
// its window (it paints right after), then its memory once idle.
int startupScenario(const char *program)
{
    Pty pty;
    xcb_connection_t *x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x))
        fail("no X display");
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x);

    const std::string device = pty.path().toStdString();
    std::string arg0 = "quorvel", portOption = "--port";
    char *argv[] = {arg0.data(), portOption.data(), const_cast<char *>(device.c_str()), nullptr};
    const std::int64_t start = monotonicNs();
    pid_t child = -1;
    if (posix_spawn(&child, program, nullptr, nullptr, argv, environ) != 0)
        fail(std::string("cannot start ") + program);

    double shownMs = -1;
    const std::int64_t deadline = start + 20'000'000'000;
    while (shownMs < 0 && monotonicNs() < deadline) {
        pollfd ready{xcb_get_file_descriptor(x), POLLIN, 100};
        ::poll(&ready, 1, 100);
        while (xcb_generic_event_t *event = xcb_poll_for_event(x)) {
            if ((event->response_type & 0x7F) == XCB_MAP_NOTIFY && shownMs < 0)
                shownMs = double(monotonicNs() - start) / 1e6;
            std::free(event);
        }
    }
    xcb_disconnect(x);
    if (shownMs >= 0) {
        ::sleep(2);
        put("startup_ms", shownMs);
        put("idle_rss_mb", statusMiB("VmRSS", child));
        put("idle_peak_mb", statusMiB("VmHWM", child));
    }
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    return shownMs >= 0 ? 0 : 1;
}

int usage()
{
    std::fputs("usage: quorvel_bench receive|reference BYTES CHUNK GAP_US | log LINES"
               " | autosend INTERVAL_MS SECONDS | startup\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    const std::string mode = argv[1];
    if (mode == "receive" && argc == 5)
        return receiveScenario(std::atoll(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    if (mode == "reference" && argc == 5)
        return referenceScenario(std::atoll(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    if (mode == "log" && argc == 3)
        return logScenario(std::atoi(argv[2]));
    if (mode == "autosend" && argc == 4)
        return autosendScenario(std::atoi(argv[2]), std::atoi(argv[3]));
    if (mode == "startup" && argc == 2)
        return startupScenario(QUORVEL_PROGRAM);
    return usage();
}
