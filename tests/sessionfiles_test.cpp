// The files a session is kept in: the session log (--log) and the capture
// (--capture). The writer on its own, the session log's line, and the window
// keeping both through a flood, a late line and a file that stops taking bytes.
#include "app/sessionfiles.h"
#include "formats/codepage.h"
#include "formats/timetext.h"
#include "port/comport.h"
#include "support/eventloop.h"
#include "support/farend.h"
#include "support/fdio.h"
#include "support/windowtest.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <map>
#include <random>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A session file on `path` whose reports are kept in `reports`.
std::unique_ptr<SessionFile> openSessionFile(const QString &path, QStringList *reports = nullptr)
{
    const int fd = OpenSessionFile(QFile::encodeName(path));
    if (fd < 0)
        throw std::runtime_error(path.toStdString() + ": " + std::strerror(errno));
    auto file = std::make_unique<SessionFile>(fd, path);
    if (reports)
        QObject::connect(file.get(), &SessionFile::failed, [reports](const QString &m) { *reports << m; });
    return file;
}

QString noSpaceReason()
{
    return QString::fromLocal8Bit(std::strerror(ENOSPC));
}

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

std::vector<LogFileLine> readSessionLog(const QString &path)
{
    std::vector<LogFileLine> lines;
    const QByteArray all = readFile(path);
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
    QObject::connect(access().port(), &TComPort::RxChar, window.get(), [&](qint32 count) { offered += count; });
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
    // Each log's lines in the order of their times. Across the logs the file keeps the
    // order the window added them in: a receive line's time is its read, which the
    // window hears of up to a frame later, so it may come after a later send line.
    std::map<QString, QDateTime> previous;
    QDateTime latest = begin.addMSecs(-1); // the file's times are cut to the millisecond
    for (const LogFileLine &line : lines) {
        ASSERT_TRUE(line.time.isValid()) << line.text.left(80).toStdString();
        const QDateTime before = previous.count(line.log) ? previous[line.log] : begin.addMSecs(-1);
        ASSERT_GE(line.time, before) << line.text.left(80).toStdString();
        ASSERT_GE(line.time, latest.addMSecs(-500)) << line.text.left(80).toStdString();
        previous[line.log] = line.time;
        latest = std::max(latest, line.time);
    }
    EXPECT_LE(latest, end);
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
