// The files a session is kept in: the session log (--log) and the capture
// (--capture). The writer on its own, the session log's line, and the window
// keeping both through a flood, a late line and a file that stops taking bytes.
#include "app/sessionfiles.h"
#include "formats/codepage.h"
#include "formats/timetext.h"
#include "port/comport.h"
#include "support/errorbox.h"
#include "support/eventloop.h"
#include "support/farend.h"
#include "support/fdio.h"
#include "support/ptydevice.h"
#include "support/windowtest.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTemporaryFile>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A session file on `path` whose reports are kept in `reports`.
std::unique_ptr<SessionFile> openSessionFile(const QString &path, QStringList *reports = nullptr,
                                             SessionFile::Holds holds = SessionFile::Holds::Bytes)
{
    const int fd = OpenSessionFile(QFile::encodeName(path));
    if (fd < 0)
        throw std::runtime_error(path.toStdString() + ": " + std::strerror(errno));
    auto file = std::make_unique<SessionFile>(fd, path, holds);
    if (reports)
        QObject::connect(file.get(), &SessionFile::failed, [reports](const QString &m) { *reports << m; });
    return file;
}

QString reasonOf(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString noSpaceReason()
{
    return reasonOf(ENOSPC);
}

// A test whose write waits for a reader that never reads would hang: after a while
// `work` plays the reader in a thread of its own (until it is asked to stop), so that
// the test fails instead. The while is well beyond what a flood takes a sanitized
// build.
constexpr auto kRescueAfter = 60s;

class Rescue {
public:
    using Work = std::function<void(const std::function<bool()> &stopAsked)>;
    explicit Rescue(Work work)
        : m_thread([this, work = std::move(work)] {
              std::unique_lock lock(m_mutex);
              if (m_stop.wait_for(lock, kRescueAfter, [this] { return m_stopping.load(); }))
                  return;
              m_happened = true;
              lock.unlock();
              work([this] { return m_stopping.load(); });
          })
    {
    }
    ~Rescue()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_stop.notify_all();
        m_thread.join();
    }
    Rescue(const Rescue &) = delete;
    Rescue &operator=(const Rescue &) = delete;

    bool happened() const { return m_happened; }

private:
    std::mutex m_mutex;
    std::condition_variable m_stop;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_happened{false};
    std::thread m_thread; // last: started once the rest is there
};

// Reads and drops what comes on `fd` until asked to stop.
void drain(int fd, const std::function<bool()> &stopAsked)
{
    char buffer[65536];
    while (!stopAsked()) {
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, 100) > 0)
            (void)!::read(fd, buffer, sizeof buffer);
    }
}

// A named pipe whose reader is there and reads only when the test asks: a pager held
// on a page.
class HeldPipe {
public:
    explicit HeldPipe(const QString &path) : m_path(path)
    {
        if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
            throw std::runtime_error(std::string("mkfifo: ") + std::strerror(errno));
        m_reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_reader < 0)
            throw std::runtime_error(std::string("open: ") + std::strerror(errno));
        m_rescue.emplace([this](const std::function<bool()> &stopAsked) { drain(m_reader, stopAsked); });
    }
    ~HeldPipe()
    {
        m_rescue.reset();
        ::close(m_reader);
    }
    HeldPipe(const HeldPipe &) = delete;
    HeldPipe &operator=(const HeldPipe &) = delete;

    QString path() const { return m_path; }
    // Whether a write waited until the reader took everything.
    bool rescued() const { return m_rescue->happened(); }

    // What the pipe holds now.
    QByteArray take()
    {
        QByteArray taken;
        char buffer[65536];
        for (ssize_t n; (n = ::read(m_reader, buffer, sizeof buffer)) > 0;)
            taken.append(buffer, n);
        return taken;
    }
    // Reads until the writer has nothing more for a moment, the event loop going on.
    QByteArray takeAll()
    {
        QByteArray taken;
        for (;;) {
            QByteArray more = take();
            if (more.isEmpty()) {
                runFor(100ms);
                more = take();
            }
            if (more.isEmpty())
                return taken;
            taken += more;
        }
    }
    // Reads, without the event loop, until the writer closes the pipe.
    QByteArray takeUntilClosed()
    {
        QByteArray taken;
        for (QDeadlineTimer limit(20s); !limit.hasExpired();) {
            pollfd readable{m_reader, POLLIN, 0};
            ::poll(&readable, 1, 100);
            char buffer[65536];
            const ssize_t n = ::read(m_reader, buffer, sizeof buffer);
            if (n == 0)
                break;
            if (n > 0)
                taken.append(buffer, n);
        }
        return taken;
    }

private:
    QString m_path;
    int m_reader = -1;
    std::optional<Rescue> m_rescue;
};

// Standard error, kept while this lives.
class CapturedStderr {
public:
    CapturedStderr() : m_saved(::dup(STDERR_FILENO))
    {
        m_file.open();
        std::fflush(stderr);
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    ~CapturedStderr() { restore(); }
    QString text()
    {
        restore();
        m_file.seek(0);
        return QString::fromLocal8Bit(m_file.readAll());
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    QTemporaryFile m_file;
    int m_saved;
};

// While it lives no file of this process may grow past `bytes`; a write that would
// fails with EFBIG (the signal it would raise is ignored).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) : m_oldHandler(std::signal(SIGXFSZ, SIG_IGN))
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        rlimit small = m_saved;
        small.rlim_cur = bytes;
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0)
            throw std::runtime_error(std::string("setrlimit: ") + std::strerror(errno));
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_saved{};
    void (*m_oldHandler)(int);
};

} // namespace

// ---------------------------------------------------------------- the writer

TEST(SessionFile, AppendsToWhatIsThereAndWritesWhenTheEventLoopComesRound)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("kept");
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("before\n");
    }
    auto file = openSessionFile(path);
    file->append("one\n");
    file->append("two\n");
    EXPECT_EQ(readFile(path), "before\n") << "written at each append, not once for all";
    // No flush asked for: the write comes by itself.
    EXPECT_TRUE(runUntil([&] { return readFile(path) == "before\none\ntwo\n"; }, 2s)) << readFile(path).constData();
    file->append("three\n");
    file.reset(); // what waits is written when the file closes
    EXPECT_EQ(readFile(path), "before\none\ntwo\nthree\n");
}

TEST(SessionFile, ANewFileIsReadableByAllAndWritableByItsOwner)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("new");
    const mode_t oldMask = ::umask(0);
    const int fd = OpenSessionFile(QFile::encodeName(path));
    ::umask(oldMask);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    struct stat info {};
    ASSERT_EQ(::fstat(fd, &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    SessionFile closes(fd, path);
}

TEST(SessionFile, AFloodIsWrittenWithoutWaitingForTheEventLoop)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("flood");
    auto file = openSessionFile(path);
    const QByteArray chunk(4096, 'x');
    QByteArray all;
    for (int i = 0; i < 1024; ++i) {
        file->append(chunk);
        all += chunk;
    }
    // No event has run: only the limit on what may wait made these writes.
    const QByteArray written = readFile(path);
    EXPECT_GE(written.size(), qsizetype(1) << 20);
    EXPECT_EQ(written, all.left(written.size()));
}

TEST(SessionFile, AFailedWriteIsReportedOnceAndTheFileTakesNothingMore)
{
    if (!QFile::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    QStringList reports;
    auto file = openSessionFile("/dev/full", &reports);
    file->append("lost\n");
    file->flush();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports.first().contains("/dev/full")) << reports.first().toStdString();
    EXPECT_TRUE(reports.first().contains(noSpaceReason())) << reports.first().toStdString();
    for (int i = 0; i < 3; ++i) {
        file->append("more\n");
        file->flush();
    }
    runFor(100ms);
    EXPECT_EQ(reports.size(), 1) << reports.join('\n').toStdString();
}

TEST(SessionFile, AReaderThatStopsTakingDataFailsTheFileOnceAndNoWriteWaitsForIt)
{
    // Lines of 1000 bytes: the 64 KiB a pipe holds end inside one.
    QByteArray line(999, 'x');
    line += '\n';
    for (const auto holds : {SessionFile::Holds::Bytes, SessionFile::Holds::Lines}) {
        SCOPED_TRACE(holds == SessionFile::Holds::Lines ? "lines" : "bytes");
        QTemporaryDir dir;
        HeldPipe pipe(dir.filePath("pager"));
        QStringList reports;
        auto file = openSessionFile(pipe.path(), &reports, holds);
        QByteArray appended;
        for (int i = 0; i < 20000 && reports.isEmpty(); ++i) {
            file->append(line);
            appended += line;
        }
        ASSERT_EQ(reports.size(), 1);
        EXPECT_EQ(reports.first(), "Could not write to " + pipe.path()
                                       + ": the reader stopped taking data (8 MiB waiting). Nothing more is written to it.");
        EXPECT_GT(appended.size(), 8 << 20) << "failed before the buffer was full";
        file->append(line);
        file->flush();

        // The reader comes back: it finds the beginning of what was appended and no
        // later part; a log ends on the end of a line.
        const QByteArray taken = pipe.takeAll();
        EXPECT_FALSE(pipe.rescued()) << "a write waited for the reader";
        EXPECT_GE(taken.size(), 4096);
        EXPECT_TRUE(appended.startsWith(taken));
        if (holds == SessionFile::Holds::Lines) {
            EXPECT_EQ(taken.size() % line.size(), 0) << taken.size();
        }
        EXPECT_EQ(reports.size(), 1) << reports.join('\n').toStdString();
    }
}

TEST(SessionFile, ATerminalStoppedWithCtrlSIsAFileThatStoppedTakingData)
{
    PtyDevice terminal;
    const int held = ::open(QFile::encodeName(terminal.path()).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(held, 0) << std::strerror(errno);
    ASSERT_EQ(::tcflow(held, TCOOFF), 0) << std::strerror(errno);
    const Rescue rescue([&](const std::function<bool()> &stopAsked) {
        ::tcflow(held, TCOON);
        drain(terminal.master(), stopAsked);
    });
    QStringList reports;
    auto file = openSessionFile(terminal.path(), &reports);
    const QByteArray chunk(64 * 1024, 'y');
    for (int i = 0; i < 1000 && reports.isEmpty(); ++i)
        file->append(chunk);
    EXPECT_FALSE(rescue.happened()) << "a write waited for the terminal";
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports.first().contains("the reader stopped taking data")) << reports.first().toStdString();
    file.reset(); // before the terminal goes on, which would take what waits
    ::tcflow(held, TCOON);
    ::close(held);
}

TEST(SessionFile, AtTheEndAReaderIsGivenAMomentAndWhatItDidNotTakeIsReported)
{
    QByteArray lines;
    for (int i = 0; i < 1000; ++i)
        lines += QByteArray::number(i).rightJustified(99, '.') + '\n';
    for (const bool readerComesBack : {true, false}) {
        SCOPED_TRACE(readerComesBack ? "the reader comes back" : "the reader stays away");
        QTemporaryDir dir;
        HeldPipe pipe(dir.filePath("pager"));
        auto file = openSessionFile(pipe.path(), nullptr, SessionFile::Holds::Lines);
        file->append(lines);
        file->flush(); // the pipe is full, the rest waits
        QByteArray taken;
        std::thread reader([&] {
            if (readerComesBack) {
                std::this_thread::sleep_for(300ms);
                taken = pipe.takeUntilClosed();
            }
        });
        CapturedStderr captured;
        QElapsedTimer ending;
        ending.start();
        file.reset();
        const qint64 endedIn = ending.elapsed();
        const QString said = captured.text();
        reader.join();
        EXPECT_LT(endedIn, 10000) << "the end waited for the reader";
        if (readerComesBack) {
            EXPECT_TRUE(taken == lines) << taken.size();
            EXPECT_EQ(said, QString());
        } else {
            taken = pipe.take();
            EXPECT_TRUE(lines.startsWith(taken));
            EXPECT_EQ(said, QString("quorvel: Could not write to %1: the reader stopped taking data; the last %2 bytes "
                                    "were not written.\n")
                                .arg(pipe.path())
                                .arg(lines.size() - taken.size()));
        }
        EXPECT_FALSE(pipe.rescued());
    }
}

TEST(SessionFile, AFileThatCannotGrowKeepsAllUpToTheFailureAndALogOnlyWholeLines)
{
    for (const auto holds : {SessionFile::Holds::Bytes, SessionFile::Holds::Lines}) {
        SCOPED_TRACE(holds == SessionFile::Holds::Lines ? "lines" : "bytes");
        QTemporaryDir dir;
        const QString path = dir.filePath("full");
        QByteArray appended = "before\n";
        {
            QFile old(path);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write(appended);
        }
        QStringList reports;
        auto file = openSessionFile(path, &reports, holds);
        {
            const FileSizeLimit limit(1000);
            for (int i = 0; i < 100 && reports.isEmpty(); ++i) {
                const QByteArray line = "line " + QByteArray::number(i).rightJustified(20, '.') + " ABCDEFGHIJKLMNOPQRSTUVWX\n";
                file->append(line);
                appended += line;
                if (i % 7 == 6) // several lines a write, as a batch of receptions comes
                    file->flush();
            }
            file->flush();
        }
        ASSERT_EQ(reports.size(), 1) << reports.join('\n').toStdString();
        EXPECT_TRUE(reports.first().contains(path)) << reports.first().toStdString();
        EXPECT_TRUE(reports.first().contains(reasonOf(EFBIG))) << reports.first().toStdString();
        const QByteArray kept = readFile(path);
        EXPECT_TRUE(appended.startsWith(kept)) << kept.right(60).constData();
        if (holds == SessionFile::Holds::Bytes) {
            EXPECT_EQ(kept.size(), 1000);
        } else {
            EXPECT_TRUE(kept.endsWith('\n')) << kept.right(60).constData();
            EXPECT_GT(kept.size(), 1000 - 51);
        }
    }
}

// ---------------------------------------------------------------- the line

TEST(SessionLogLine, TimeLogAndTheLineAsShownSplitByTabs)
{
    const std::int64_t at = QDateTime(QDate(2026, 12, 15), QTime(14, 3, 7, 123)).toMSecsSinceEpoch();
    const QByteArray time = LocalTimeText(at).toLatin1();
    ASSERT_TRUE(time.startsWith("2026-12-15T14:03:07.123")) << time.constData();
    const struct {
        SessionLogKind log;
        QString line;
        QByteArray expected; // after the time
    } cases[] = {
        {SessionLogKind::Receive, "Connnected", "\treceive\tConnnected\n"},
        {SessionLogKind::Send, "Send Data = 41 42 : 2 Bytes", "\tsend\tSend Data = 41 42 : 2 Bytes\n"},
        // Control bytes, a tab and line breaks become marks: one line, three fields.
        {SessionLogKind::Receive, QString("Receive Data : a\tb\r\n : 5 Bytes"),
         "\treceive\tReceive Data : a<HT>b<CR><LF> : 5 Bytes\n"},
        // Text beyond ASCII is kept as UTF-8; a byte that is no text shows its value.
        {SessionLogKind::Receive,
         QString("Receive Data : ") + QString::fromUtf8("\xED\x95\x9C") + QChar(CodePage::kEscapeBase + 0xFF)
             + QString(" : 4 Bytes"),
         "\treceive\tReceive Data : \xED\x95\x9C<xFF> : 4 Bytes\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        EXPECT_EQ(SessionLogLine(at, c.log, c.line), time + c.expected);
    }
}

// ---------------------------------------------------------------- the window

namespace {

struct LogFileLine {
    QDateTime time;
    QString log;
    QString text;
};

std::vector<LogFileLine> readSessionLogText(const QByteArray &all)
{
    std::vector<LogFileLine> lines;
    EXPECT_TRUE(all.isEmpty() || all.endsWith('\n')) << "the last line is cut";
    for (const QByteArray &line : all.split('\n')) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> fields = line.split('\t');
        EXPECT_EQ(fields.size(), 3) << line.left(100).constData();
        if (fields.size() != 3)
            continue;
        lines.push_back({QDateTime::fromString(QString::fromLatin1(fields[0]), Qt::ISODateWithMs),
                         QString::fromLatin1(fields[1]), QString::fromUtf8(fields[2])});
    }
    return lines;
}

std::vector<LogFileLine> readSessionLog(const QString &path)
{
    return readSessionLogText(readFile(path));
}

QStringList textsOf(const std::vector<LogFileLine> &lines, const QString &log)
{
    QStringList texts;
    for (const LogFileLine &line : lines) {
        if (line.log == log)
            texts << line.text;
    }
    return texts;
}

class SessionWindowTest : public WindowTest {
protected:
    QString logPath() const { return m_dir.filePath("session.log"); }
    QString capturePath() const { return m_dir.filePath("capture.bin"); }

    void keepSession(const QString &log, const QString &capture)
    {
        window->keepSession(openSessionFile(log).release(), openSessionFile(capture).release());
    }

    // Closes the window the way the program ends, so that what waits is written.
    void endSession()
    {
        dismissErrors();
        window.reset();
    }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(SessionWindowTest, AFloodWhileBothLinesAutoSendIsKeptWholeAndInOrder)
{
    const QDateTime begin = QDateTime::currentDateTime();
    keepSession(logPath(), capturePath());
    connectPort();
    ui.editSend1->setText("41 0D 0A");
    ui.editSend2->setText("30 31 09 32");
    ui.editTime->setText("10");
    FarEnd reader(device.master(), readUntilStopped);
    reader.start();
    click(ui.btnAutoStart1);
    click(ui.btnAutoStart2);

    std::mt19937 rng(7);
    QByteArray noise(1 << 20, Qt::Uninitialized);
    for (char &b : noise)
        b = char(rng());
    qsizetype offered = 0;
    std::vector<std::int64_t> readTimes; // as the port tells each read's
    QObject::connect(access().port(), &TComPort::RxChar, window.get(), [&](qint32 count) {
        offered += count;
        readTimes.push_back(access().port()->ReadTime());
    });
    // Two halves with Data Clear between: the files keep what the window forgets.
    QStringList windowReceive, windowSend;
    const qsizetype half = noise.size() / 2;
    for (const QByteArray &part : {noise.left(half), noise.mid(half)}) {
        const qsizetype before = offered;
        FarEnd sender(device.master(), [part, seed = rng()](int master, const FarEnd::StopAsked &) {
            std::mt19937 chunks(seed);
            std::uniform_int_distribution<qsizetype> chunkSize(1, 2048);
            for (qsizetype done = 0; done < part.size();) {
                const qsizetype n = std::min(chunkSize(chunks), part.size() - done);
                if (!writeAll(master, part.constData() + done, std::size_t(n)))
                    break;
                done += n;
            }
            return QByteArray();
        });
        sender.start();
        EXPECT_TRUE(runUntil([&] { return offered - before >= part.size(); }, 120s));
        sender.finish();
        windowReceive += receiveLog();
        windowSend += sendLog();
        click(ui.btnDataClear);
    }
    click(ui.btnAutoStart1);
    click(ui.btnAutoStart2);
    EXPECT_TRUE(runUntil([&] { return !access().sendWaiting(); }, 5s));
    click(ui.btnConnect); // DisConnect: a status line after the clear
    windowReceive += receiveLog();
    windowSend += sendLog();
    reader.finish();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    endSession();
    const QDateTime end = QDateTime::currentDateTime();

    EXPECT_TRUE(readFile(capturePath()) == noise) << "the capture is not the bytes the device sent";

    const std::vector<LogFileLine> lines = readSessionLog(logPath());
    EXPECT_GE(textsOf(lines, "send").size(), 3) << "the lines did not send during the flood";
    EXPECT_EQ(textsOf(lines, "send"), windowSend); // both as shown
    EXPECT_EQ(textsOf(lines, "receive"), windowReceive);
    EXPECT_EQ(textsOf(lines, "send").size() + textsOf(lines, "receive").size(), qsizetype(lines.size()));
    // Each log's lines in the order of their times, all within the run. Across the
    // logs the file keeps the order the window added them in: a receive line's time
    // is its read, which the window hears of up to a frame later, so it may come after
    // a later send line.
    std::map<QString, QDateTime> previous;
    std::vector<std::int64_t> receiveTimes;
    for (const LogFileLine &line : lines) {
        ASSERT_TRUE(line.time.isValid()) << line.text.left(80).toStdString();
        const QDateTime before = previous.count(line.log) ? previous[line.log] : begin.addMSecs(-1);
        ASSERT_GE(line.time, before) << line.text.left(80).toStdString();
        ASSERT_LE(line.time, end) << line.text.left(80).toStdString();
        previous[line.log] = line.time;
        if (line.text.startsWith("Receive Data : "))
            receiveTimes.push_back(line.time.toMSecsSinceEpoch());
    }
    // Each received line has the time of its read, not of its handling.
    EXPECT_TRUE(receiveTimes == readTimes) << receiveTimes.size() << " lines, " << readTimes.size() << " reads";
}

TEST_F(SessionWindowTest, AReceiveLineKeepsTheTimeOfItsRead)
{
    keepSession(logPath(), capturePath());
    connectPort();
    QDateTime readAt;
    QObject::connect(access().port(), &TComPort::RxChar, window.get(),
                     [&readAt] { readAt = QDateTime::currentDateTime(); });
    const QDateTime sentAt = QDateTime::currentDateTime();
    device.send("late\r\n");
    ASSERT_TRUE(runUntil([&] { return readAt.isValid(); }, 2s));
    // The window is busy for a while after the read; the line is made and written
    // only after that.
    QThread::msleep(300);
    EXPECT_EQ(receiveLog(), QStringList({"Connnected", "Receive Data : late<CR><LF> : 6 Bytes"}));
    // What hovering the line shows.
    const std::int64_t shownTime = ui.memoReceiveData->lineTime(1);
    endSession();

    const std::vector<LogFileLine> lines = readSessionLog(logPath());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].text, "Receive Data : late<CR><LF> : 6 Bytes");
    EXPECT_GE(lines[1].time, sentAt.addMSecs(-1));
    EXPECT_LE(lines[1].time, readAt);
    EXPECT_EQ(lines[1].time.toMSecsSinceEpoch(), shownTime) << "the window and the file tell different times";
    EXPECT_EQ(readFile(capturePath()), "late\r\n");
}

TEST_F(SessionWindowTest, FilesThatStopTakingBytesAreReportedOnceAndTheWindowGoesOn)
{
    if (!QFile::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    keepSession("/dev/full", "/dev/full");
    connectPort();
    ui.editSend1->setText("41");
    for (int i = 0; i < 5; ++i) {
        device.send("ping");
        click(ui.btnSend1);
        ui.editSend1->setText("41");
        runFor(100ms);
    }
    EXPECT_EQ(device.drain(), "AAAAA") << "the port stopped sending";
    const QStringList received = receiveLog();
    EXPECT_EQ(received.size(), 6) << received.join('\n').toStdString();
    EXPECT_EQ(sendLog().size(), 5);
    EXPECT_TRUE(access().connected());
    // One report each for the log and the capture, however many writes failed.
    ASSERT_EQ(errors.size(), 2) << errors.join('\n').toStdString();
    for (const QString &report : errors) {
        EXPECT_TRUE(report.contains("/dev/full")) << report.toStdString();
        EXPECT_TRUE(report.contains(noSpaceReason())) << report.toStdString();
    }
}

TEST_F(SessionWindowTest, ALogWhoseReaderStopsIsReportedOnceWhileTheWindowAndThePortGoOn)
{
    HeldPipe pipe(m_dir.filePath("pager"));
    window->keepSession(openSessionFile(pipe.path(), nullptr, SessionFile::Holds::Lines).release(), nullptr);
    connectPort();
    // Bytes that are no text: each is a mark of five in the log, so 2.5 MiB received
    // are more lines than the buffer holds.
    const QByteArray flood(5 << 19, '\xFF');
    qsizetype received = 0;
    QObject::connect(access().port(), &TComPort::RxChar, window.get(), [&](qint32 count) { received += count; });
    FarEnd sender(device.master(), [flood](int master, const FarEnd::StopAsked &) {
        writeAll(master, flood.constData(), std::size_t(flood.size()));
        return QByteArray();
    });
    sender.start();
    EXPECT_TRUE(runUntil([&] { return received >= flood.size(); }, 120s)) << received;
    sender.finish();
    // A write that waited for the reader would have held the window until the
    // pipe's rescue.
    EXPECT_FALSE(pipe.rescued()) << "a write waited for the reader";

    ASSERT_EQ(errors.size(), 1) << errors.join('\n').toStdString();
    EXPECT_TRUE(errors.first().contains(pipe.path())) << errors.first().toStdString();
    EXPECT_TRUE(errors.first().contains("the reader stopped taking data")) << errors.first().toStdString();
    EXPECT_EQ(visibleErrorBoxes(), 1);
    // The reader is still away, and a click is answered.
    ui.editSend1->setText("41 42");
    click(ui.btnSend1);
    EXPECT_EQ(device.receive(2), "AB") << "the port stopped sending";
    EXPECT_EQ(sendLog(), QStringList{"Send Data = 41 42 : 2 Bytes"});

    // What the reader finds when it comes back is whole lines of the log.
    const QByteArray taken = pipe.takeAll();
    ASSERT_FALSE(taken.isEmpty());
    EXPECT_TRUE(taken.endsWith('\n'));
    const std::vector<LogFileLine> lines = readSessionLogText(taken);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front().text, "Connnected");
    EXPECT_TRUE(lines.back().text.startsWith("Receive Data : <xFF><xFF>")) << lines.back().text.left(80).toStdString();
    EXPECT_EQ(errors.size(), 1);
}

TEST_F(SessionWindowTest, SaveAsDoesNotReplaceAFileTheSessionIsKeptIn)
{
    keepSession(logPath(), capturePath());
    connectPort();
    device.send("one");
    ASSERT_TRUE(runUntil([&] { return receiveLog().size() == 2; }, 2s));
    for (const auto &[path, option] : {std::pair{logPath(), "--log"}, std::pair{capturePath(), "--capture"}}) {
        SCOPED_TRACE(option);
        errors.clear();
        ui.memoReceiveData->saveTo(path, false);
        ASSERT_TRUE(waitFor([&] { return !errors.isEmpty(); }));
        EXPECT_EQ(errors.first(), "The log could not be saved to " + path + ": this session is being kept in it ("
                                      + option + "), and a save would take its place");
        dismissErrors();
    }
    // The session files are still the ones their names lead to.
    device.send("two");
    ASSERT_TRUE(runUntil([&] { return receiveLog().size() == 3; }, 2s));
    endSession();
    EXPECT_EQ(readFile(capturePath()), "onetwo");
    EXPECT_EQ(textsOf(readSessionLog(logPath()), "receive"),
              QStringList({"Connnected", "Receive Data : one : 3 Bytes", "Receive Data : two : 3 Bytes"}));
}
