// The serial port component and the loopback device, on pseudo-terminals: the test
// holds the far end (the master) and the component opens the near end.
#include "cmdline/cmdline.h"
#include "port/comport.h"
#include "port/loopback.h"
#include "support/cputime.h"
#include "support/endlessflood.h"
#include "support/eventloop.h"
#include "support/fdio.h"
#include "support/ptydevice.h"

#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

QByteArray everyByteValue()
{
    QByteArray bytes;
    for (int value = 0; value < 256; ++value)
        bytes.append(char(value));
    return bytes;
}

std::string openError(int code)
{
    return "Unable to open com port (win error code: " + std::to_string(code) + ")";
}

std::size_t openDescriptors()
{
    const std::filesystem::directory_iterator entries("/proc/self/fd");
    return std::size_t(std::distance(begin(entries), end(entries)));
}

// A descriptor on the near end held by someone other than the port, as a getty or
// the loopback device holds it: the terminal then outlives the port's Close, so
// whatever Close leaves behind on it stays visible. It sets the line raw, as the
// loopback device does: the port gives the line back so, and what lands on it while
// the port is closed can be read as it comes.
class Bystander {
public:
    explicit Bystander(const QString &path)
        : m_fd(::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
        termios raw{};
        if (m_fd >= 0 && ::tcgetattr(m_fd, &raw) == 0) {
            ::cfmakeraw(&raw);
            ::tcsetattr(m_fd, TCSANOW, &raw);
        }
    }
    ~Bystander() { ::close(m_fd); }
    Bystander(const Bystander &) = delete;
    Bystander &operator=(const Bystander &) = delete;
    bool ok() const { return m_fd >= 0; }
    // Takes some of what waits on the line, waiting a moment for it; how much.
    ssize_t readAvailable()
    {
        pollfd ready{m_fd, POLLIN, 0};
        char buffer[4096];
        return ::poll(&ready, 1, 10) > 0 ? ::read(m_fd, buffer, sizeof buffer) : 0;
    }

private:
    int m_fd;
};

// Runs `work` in a child process and returns its exit status (255: it could not run).
// The child only makes system calls, which is what is safe after fork.
int inChild(const std::function<int()> &work)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(work());
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return 255;
    return WEXITSTATUS(status);
}

// What another program that opens the device without taking a lock meets: 0 when
// its open succeeds, else the errno. The child gives up the privilege to ignore the
// exclusive flag that the tests may be running with as root.
int unprivilegedOpenError(const QString &path)
{
    const QByteArray device = path.toLocal8Bit();
    return inChild([&device] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[2]{};
        if (::syscall(SYS_capget, &header, caps) != 0)
            return 255;
        caps[0].effective &= ~(1u << CAP_SYS_ADMIN);
        if (::syscall(SYS_capset, &header, caps) != 0)
            return 255;
        const int fd = ::open(device.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        return fd < 0 ? errno : 0;
    });
}

// Another program holding the device's lock, until this object ends.
class LockHolder {
public:
    explicit LockHolder(const QString &path)
    {
        const QByteArray device = path.toLocal8Bit();
        int ready[2];
        int release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const int fd = ::open(device.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            const char locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            (void)!::write(ready[1], &locked, 1);
            char ignored;
            (void)!::read(release[0], &ignored, 1); // returns when the parent lets go
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        char locked = 0;
        m_locked = m_pid > 0 && ::read(ready[0], &locked, 1) == 1 && locked;
        ::close(ready[0]);
    }
    ~LockHolder()
    {
        ::close(m_release);
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
    }
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;
    bool locked() const { return m_locked; }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_locked = false;
};

// Handles every receive event the way the window does: reads exactly the count it
// was given.
class Receiver {
public:
    explicit Receiver(TComPort &port)
    {
        QObject::connect(&port, &TComPort::RxChar, &port, [this, &port](qint32 count) {
            counts.push_back(count);
            try {
                chunks.push_back(port.ReadStr(count));
                bytes += chunks.back();
            } catch (const EComPort &e) {
                ADD_FAILURE() << e.what();
            }
        });
    }
    bool waitForBytes(qsizetype size)
    {
        return QTest::qWaitFor([&] { return bytes.size() >= size; }, 3000);
    }

    std::vector<qint32> counts;
    QList<QByteArray> chunks;
    QByteArray bytes;
};

} // namespace

TEST(ComPortOpen, AppliesRawLineSettingsOverWhateverTheDeviceHad)
{
    PtyDevice pty;
    termios cooked{};
    ASSERT_EQ(tcgetattr(pty.master(), &cooked), 0);
    cooked.c_iflag |= ICRNL | INLCR | IXON | IXOFF | IXANY | ISTRIP | BRKINT | INPCK;
    cooked.c_oflag |= OPOST | ONLCR;
    cooked.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    cooked.c_cflag = (cooked.c_cflag & ~CLOCAL) | CSTOPB | CRTSCTS;
    cooked.c_cc[VMIN] = 4;
    cooked.c_cc[VTIME] = 5;
    cfsetspeed(&cooked, B38400);
    ASSERT_EQ(tcsetattr(pty.master(), TCSANOW, &cooked), 0);

    TComPort port(pty.path());
    port.Open();
    ASSERT_TRUE(port.Connected());

    termios line{};
    ASSERT_EQ(tcgetattr(pty.master(), &line), 0);
    EXPECT_EQ(cfgetispeed(&line), speed_t(B9600));
    EXPECT_EQ(cfgetospeed(&line), speed_t(B9600));
    EXPECT_EQ(line.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(line.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF | IXANY), 0u);
    EXPECT_EQ(line.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | PARMRK | INPCK | BRKINT | IGNBRK), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(line.c_cc[VMIN], 1);
    EXPECT_EQ(line.c_cc[VTIME], 0);

    EXPECT_NO_THROW(port.Open()) << "a second Open must leave the open port alone";
    EXPECT_TRUE(port.Connected());
    port.Close();
    EXPECT_FALSE(port.Connected());
    port.Close();
    EXPECT_FALSE(port.Connected());
    EXPECT_THROW(port.WriteStr("x"), EComPort);
    EXPECT_THROW(port.ReadStr(1), EComPort);
}

TEST(ComPortOpen, FailsWithTheErrnoOfTheRefusingCallAndKeepsNoDescriptor)
{
    const struct {
        const char *path;
        int code;
    } cases[] = {
        {"/dev/quorvel-no-such-port", ENOENT},
        {"/dev/null", ENOTTY}, // opens and locks, then is no terminal
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const std::size_t before = openDescriptors();
        TComPort port(QByteArray(c.path));
        try {
            port.Open();
            ADD_FAILURE() << "Open succeeded";
        } catch (const EComPort &e) {
            EXPECT_EQ(e.what(), openError(c.code));
            EXPECT_EQ(e.code(), c.code);
        }
        EXPECT_FALSE(port.Connected());
        EXPECT_EQ(openDescriptors(), before);
    }
}

TEST(ComPortOpen, DeviceHeldByAnotherPortIsRefusedUntilItCloses)
{
    PtyDevice pty;
    TComPort first(pty.path());
    TComPort second(pty.path());
    first.Open();

    try {
        second.Open();
        ADD_FAILURE() << "both ports opened the device";
    } catch (const EComPort &e) {
        // Root may ignore the exclusive flag (EBUSY) but never the lock (EWOULDBLOCK).
        EXPECT_TRUE(e.code() == EWOULDBLOCK || e.code() == EBUSY) << e.code();
        EXPECT_EQ(e.what(), openError(e.code()));
    }
    EXPECT_FALSE(second.Connected());
    first.WriteStr("still mine");
    EXPECT_EQ(pty.receive(10), "still mine");

    first.Close();
    EXPECT_NO_THROW(second.Open());
    EXPECT_TRUE(second.Connected());
}

TEST(ComPortOpen, DeviceLockedByAnotherProcessIsRefused)
{
    PtyDevice pty;
    TComPort port(pty.path());
    {
        LockHolder other(pty.path());
        ASSERT_TRUE(other.locked());
        try {
            port.Open();
            ADD_FAILURE() << "opened a device another process has locked";
        } catch (const EComPort &e) {
            EXPECT_EQ(e.what(), openError(EWOULDBLOCK));
        }
        EXPECT_FALSE(port.Connected());
    }
    EXPECT_NO_THROW(port.Open());
}

TEST(ComPortOpen, BarsOtherProgramsWhileOpenAndNotAfterClose)
{
    PtyDevice pty;
    Bystander keepsTheLineUp(pty.path());
    ASSERT_TRUE(keepsTheLineUp.ok());
    TComPort port(pty.path());
    port.Open();
    EXPECT_EQ(unprivilegedOpenError(pty.path()), EBUSY);
    port.Close();
    EXPECT_EQ(unprivilegedOpenError(pty.path()), 0);
}

// A device's name is bytes, not text: a link named with bytes that are no UTF-8
// (0xFF 0xFE) opens, given on the command line either way or straight to the port,
// and a missing one fails with the usual error.
TEST(ComPortOpen, PathReachesTheDeviceAsTheBytesItWasGiven)
{
    PtyDevice pty;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray link = QFile::encodeName(folder.path()) + "/\xFF\xFE";
    ASSERT_EQ(::symlink(QFile::encodeName(pty.path()).constData(), link.constData()), 0);
    // The folder's removal reads names as text and could not spell this one.
    const auto removeLink = qScopeGuard([&link] { ::unlink(link.constData()); });

    for (const QByteArrayList &args : {QByteArrayList{"--port", link}, QByteArrayList{"--port=" + link}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const CommandLine parsed = ParseCommandLine(args);
        ASSERT_EQ(parsed.action, CommandLine::Action::Run);
        EXPECT_EQ(parsed.device, link);
        TComPort port(parsed.device);
        try {
            port.Open();
        } catch (const EComPort &e) {
            ADD_FAILURE() << e.what();
        }
        ASSERT_TRUE(port.Connected());
        port.WriteStr("ok");
        EXPECT_EQ(pty.receive(2), "ok");
    }

    TComPort missing(QFile::encodeName(folder.path()) + "/\xFE\xFF");
    try {
        missing.Open();
        ADD_FAILURE() << "opened a name that is not there";
    } catch (const EComPort &e) {
        EXPECT_EQ(e.what(), openError(ENOENT));
    }
}

TEST(ComPortTransfer, EveryByteValueReachesTheFarEndUnchanged)
{
    PtyDevice pty;
    TComPort port(pty.path());
    port.Open();
    EXPECT_EQ(port.WriteStr(QByteArrayView()), 0);
    EXPECT_EQ(port.WriteStr(everyByteValue()), 256);
    EXPECT_EQ(pty.receive(256), everyByteValue());
    EXPECT_EQ(pty.drain(), QByteArray());
}

TEST(ComPortTransfer, EveryByteValueFromTheFarEndArrivesUnchanged)
{
    PtyDevice pty;
    TComPort port(pty.path());
    Receiver received(port);
    port.Open();
    pty.send(everyByteValue());
    ASSERT_TRUE(received.waitForBytes(256));
    EXPECT_EQ(received.bytes, everyByteValue());
    for (qsizetype i = 0; i < received.chunks.size(); ++i)
        EXPECT_EQ(received.chunks[i].size(), received.counts[std::size_t(i)]) << "event " << i;
}

TEST(ComPortTransfer, ArrivalsSeparatedInTimeGiveOneEventEach)
{
    PtyDevice pty;
    TComPort port(pty.path());
    Receiver received(port);
    port.Open();
    pty.send("ab");
    ASSERT_TRUE(received.waitForBytes(2));
    pty.send("cde");
    ASSERT_TRUE(received.waitForBytes(5));
    EXPECT_EQ(received.counts, (std::vector<qint32>{2, 3}));
    EXPECT_EQ(received.chunks, (QList<QByteArray>{"ab", "cde"}));
}

TEST(ComPortTransfer, CloseHandsOutWhatWasReadAndDropsWhatWasNot)
{
    PtyDevice pty;
    Bystander keepsTheLineUp(pty.path());
    ASSERT_TRUE(keepsTheLineUp.ok());
    TComPort port(pty.path());
    Receiver received(port);
    bool closing = false;
    qsizetype handedOutByClose = 0;
    QObject::connect(&port, &TComPort::RxChar, &port, [&](qint32 count) {
        if (closing)
            handedOutByClose += count;
    });
    port.Open();

    // More than the port reads ahead of a window that handles no event: the far end
    // stays blocked with the rest in the driver when the port closes.
    QByteArray stream;
    for (int i = 0; stream.size() < (1 << 20); ++i)
        stream += QByteArray::number(i).rightJustified(7, '0') + ' ';
    std::atomic<bool> written{false};
    std::thread farEnd([&] {
        writeAll(pty.master(), stream.constData(), std::size_t(stream.size()));
        written = true;
    });
    std::this_thread::sleep_for(300ms);
    ASSERT_FALSE(written.load()) << "the line took the whole stream: nothing is left unread";
    closing = true;
    port.Close();
    closing = false;
    // What the far end writes from now on lands on a closed port: the test takes it.
    while (!written.load())
        keepsTheLineUp.readAvailable();
    farEnd.join();
    while (keepsTheLineUp.readAvailable() > 0) {
    }

    EXPECT_GT(received.bytes.size(), 0) << "bytes read before Close were lost";
    EXPECT_LT(received.bytes.size(), stream.size());
    EXPECT_EQ(handedOutByClose, received.bytes.size()) << "read bytes waited for events instead of Close";
    EXPECT_TRUE(stream.startsWith(received.bytes));
    const qsizetype beforeReopening = received.bytes.size();
    runFor(100ms);
    EXPECT_EQ(received.bytes.size(), beforeReopening) << "the closed port handed out more";

    port.Open();
    pty.send("fresh");
    ASSERT_TRUE(received.waitForBytes(beforeReopening + 5));
    runFor(100ms);
    EXPECT_EQ(received.bytes.sliced(beforeReopening), "fresh");
}

TEST(ComPortTransfer, WriteTheFarEndNeverTakesFailsAtItsTimeoutWithoutSleepingBusy)
{
    PtyDevice pty;
    TComPort port(pty.path());
    port.Open();

    qint64 accepted = 0;
    std::string failure;
    Clock::duration waited{};
    double cpu = 0;
    // One byte at a time fills the line's queues exactly; the write that finds them
    // full has the shortest time-out there is.
    while (failure.empty() && accepted < (1 << 20)) {
        const double cpuBefore = cpuSeconds();
        const auto start = Clock::now();
        try {
            const qint64 written = port.WriteStr("x");
            ASSERT_EQ(written, 1) << "after " << accepted << " bytes";
            accepted += written;
        } catch (const EComPort &e) {
            failure = e.what();
            waited = Clock::now() - start;
            cpu = cpuSeconds() - cpuBefore;
        }
    }
    EXPECT_EQ(failure, "WriteFile function failed (win error code: " + std::to_string(ETIMEDOUT) + ")");
    EXPECT_GE(waited, port.WriteTimeout(1).value());
    EXPECT_LT(waited, port.WriteTimeout(1).value() + 1s);
    EXPECT_LT(cpu, 0.5);
    // Every byte reported written is on the line, and the failed one is not.
    EXPECT_EQ(pty.drain().size(), accepted);
}

// The far end says XOFF: the near end's output stops, and a write waits for as long
// as it is held back, well past the time-out it would have without flow control,
// and goes out whole after XON.
TEST(ComPortTransfer, AWriteHeldBackByXoffWaitsForXonWithoutATimeOut)
{
    PtyDevice pty;
    LineSettings softwareFlow;
    softwareFlow.flow = LineSettings::Flow::Software;
    TComPort port(pty.path(), softwareFlow);
    QSignalSpy done(&port, &TComPort::WriteDone);
    QSignalSpy failed(&port, &TComPort::WriteFailed);
    port.Open();
    ASSERT_TRUE(pty.sendXoffAndWaitForTheStop()) << "the line did not stop for XOFF";

    const QByteArray data = "held back";
    ASSERT_FALSE(port.BeginWrite(data)) << "the line took the bytes while stopped";
    LineSettings noFlow;
    runFor(*WriteTimeout(noFlow, data.size()) + 300ms);
    EXPECT_TRUE(failed.isEmpty()) << failed.first().first().toString().toStdString();
    EXPECT_TRUE(done.isEmpty());
    EXPECT_TRUE(port.Writing());
    EXPECT_EQ(pty.drain(), QByteArray());

    pty.send("\x11");
    EXPECT_EQ(pty.receive(data.size()), data);
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.count() == 1; }, 2000));
    EXPECT_TRUE(failed.isEmpty());
}

// A receive handler that answers while Close hands out what was read (the port still
// says it is connected then) is refused as a write on a closed port is; nothing of
// the write is left under way.
TEST(ComPortClose, AWriteWhileCloseHandsOutIsRefused)
{
    PtyDevice pty;
    TComPort port(pty.path());
    const auto refusal = [](const std::function<void()> &write) {
        try {
            write();
        } catch (const EComPort &e) {
            return std::string(e.what());
        }
        return std::string("written");
    };
    bool closing = false;
    int answeredDuringClose = 0;
    QObject::connect(&port, &TComPort::RxChar, &port, [&](qint32 count) {
        port.ReadStr(count);
        if (!closing)
            return;
        ++answeredDuringClose;
        EXPECT_TRUE(port.Connected());
        const std::string closed = "WriteFile function failed (win error code: " + std::to_string(EBADF) + ")";
        // More than the line takes at once: the rest would wait for room.
        EXPECT_EQ(refusal([&] { port.BeginWrite(QByteArray(1 << 20, 'a')); }), closed);
        EXPECT_EQ(refusal([&] { port.WriteStr("a"); }), closed);
    });
    port.Open();
    pty.send("ping");
    // Read by the reader, but not handed out: no events run meanwhile.
    std::this_thread::sleep_for(100ms);
    closing = true;
    port.Close();
    closing = false;
    EXPECT_EQ(answeredDuringClose, 1) << "Close handed out nothing: the test proved nothing";
    EXPECT_FALSE(port.Connected());
    EXPECT_FALSE(port.Writing());

    port.Open();
    EXPECT_TRUE(port.BeginWrite("after"));
    EXPECT_EQ(pty.receive(5), "after");
}

// Close returns at once whatever the reader is doing: waiting for a byte that does not
// come, reading a flood, or waiting, its batch full, for the port's thread to take it.
// The port lives on a thread of its own here, so that a Close that hangs fails the
// test instead of hanging it. Nothing of the port stays open after it.
TEST(ComPortClose, ReturnsAtOnceWhateverTheReaderIsDoing)
{
    enum class Line { Quiet, Flood, FloodNobodyTakes };
    const struct {
        const char *name;
        Line line;
    } cases[] = {
        {"quiet line: the read waits", Line::Quiet},
        {"flood, handed over as it comes", Line::Flood},
        {"flood the port's thread does not take: the reader waits for room", Line::FloodNobodyTakes},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Shared with the port's thread, and left to it if its Close never returns.
        struct Run {
            PtyDevice pty;
            std::atomic<bool> opened{false};
            std::atomic<bool> closeNow{false};
            std::atomic<bool> closed{false};
            std::atomic<qsizetype> received{0};
            std::string openError;
            qint64 closeMs = -1;
            std::size_t descriptorsBefore = 0;
            std::size_t descriptorsAfter = 0;
        };
        const auto run = std::make_shared<Run>();
        std::unique_ptr<EndlessFlood> flood;
        if (c.line != Line::Quiet)
            flood = std::make_unique<EndlessFlood>(run->pty.master());
        const bool takes = c.line != Line::FloodNobodyTakes;
        std::unique_ptr<QThread> portThread(QThread::create([run, takes] {
            run->descriptorsBefore = openDescriptors();
            {
                TComPort port(run->pty.path());
                QObject::connect(&port, &TComPort::RxChar, &port,
                                 [&](qint32 count) { run->received += port.ReadStr(count).size(); });
                try {
                    port.Open();
                } catch (const EComPort &e) {
                    run->openError = e.what();
                }
                run->opened = true;
                while (!run->closeNow && run->openError.empty()) {
                    if (takes)
                        runFor(20ms);
                    else
                        std::this_thread::sleep_for(5ms);
                }
                QElapsedTimer closing;
                closing.start();
                port.Close();
                run->closeMs = closing.elapsed();
            }
            run->descriptorsAfter = openDescriptors();
            run->closed = true;
        }));
        portThread->start();
        ASSERT_TRUE(runUntil([&] { return run->opened.load(); }, 5s));
        if (!run->openError.empty()) {
            portThread->wait();
            ADD_FAILURE() << run->openError;
            continue;
        }

        if (c.line == Line::Quiet) {
            std::this_thread::sleep_for(100ms);
        } else if (c.line == Line::Flood) {
            EXPECT_TRUE(runUntil([&] { return run->received > (1 << 18); }, 5s)) << "the flood did not get going";
        } else {
            // Nothing is taken off the line once the reader's batch is full, and the
            // far end stops when the line's buffers are full too.
            int sent = -1;
            const bool stalled = runUntil(
                [&] {
                    std::this_thread::sleep_for(100ms);
                    const int now = flood->pieces();
                    return std::exchange(sent, now) == now;
                },
                5s);
            EXPECT_TRUE(stalled) << "the reader kept reading what nobody took";
        }
        run->closeNow = true;
        if (!runUntil([&] { return run->closed.load(); }, 5s)) {
            ADD_FAILURE() << "Close did not return";
            (void)portThread.release(); // still in Close, with its share of the run
            continue;
        }
        portThread->wait();
        EXPECT_LT(run->closeMs, 1000);
        EXPECT_EQ(run->descriptorsAfter, run->descriptorsBefore);
        if (c.line == Line::FloodNobodyTakes) {
            EXPECT_GT(run->received, 0) << "Close handed out none of what was read";
        }
    }
}

TEST(ComPortVanish, ReportedOnceThenTheProgramSleepsAndCloseReleases)
{
    PtyDevice pty;
    TComPort port(pty.path());
    QSignalSpy errors(&port, &TComPort::Error);
    port.Open();
    pty.vanish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !errors.isEmpty(); }, 3000));

    const double cpuBefore = cpuSeconds();
    runFor(2s);
    EXPECT_LT(cpuSeconds() - cpuBefore, 0.3);

    ASSERT_EQ(errors.count(), 1);
    // A hung-up terminal refuses the count query first, with EIO.
    EXPECT_EQ(errors.first().first().toString(), "ClearCommError function failed (win error code: 5)");
    EXPECT_TRUE(port.Connected()) << "the descriptor is kept until Close";
    try {
        port.WriteStr("x");
        ADD_FAILURE() << "wrote to a vanished device";
    } catch (const EComPort &e) {
        EXPECT_STREQ(e.what(), "WriteFile function failed (win error code: 5)");
    }
    port.Close();
    EXPECT_FALSE(port.Connected());
}

TEST(ComPortVanish, TheErrorHandlerMayCloseThePort)
{
    PtyDevice pty;
    TComPort port(pty.path());
    QObject::connect(&port, &TComPort::Error, &port, [&port] { port.Close(); });
    port.Open();
    pty.vanish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !port.Connected(); }, 3000));
    runFor(100ms);
    EXPECT_FALSE(port.Connected());
}

TEST(Loopback, EveryByteValueComesBackUnchangedAcrossReopening)
{
    LoopbackDevice device;
    TComPort port(device.path());
    Receiver received(port);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        received.bytes.clear();
        port.Open();
        port.WriteStr(everyByteValue());
        ASSERT_TRUE(received.waitForBytes(256));
        runFor(50ms);
        EXPECT_EQ(received.bytes, everyByteValue());
        port.Close();
    }
}

TEST(Loopback, IsHeldExclusivelyByTheOpenPort)
{
    LoopbackDevice device;
    TComPort first(device.path());
    TComPort second(device.path());
    first.Open();
    EXPECT_THROW(second.Open(), EComPort);
    EXPECT_EQ(unprivilegedOpenError(device.path()), EBUSY);
    first.Close();
    EXPECT_EQ(unprivilegedOpenError(device.path()), 0);
    EXPECT_NO_THROW(second.Open());
}

