// What a log keeps of its lines beyond their text: when each happened, the whole log
// saved to a file, and the received bytes of a selection copied as hexadecimal.
#include "formats/codepage.h"
#include "formats/hexcodec.h"
#include "formats/loglines.h"
#include "formats/timetext.h"
#include "logview/logtext.h"
#include "logview/logview.h"
#include "support/smalldisk.h"
#include "support/windowtest.h"

#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <ctime>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <thread>

namespace {

// Exercises a shown LogView through its public calls: lines go in as ready-made text or as the raw
// bytes of a read, and times, saved files, tooltips and copied bytes are compared with
// expectations built from the view's own lines(), lineTime() and timeText(). Nearly all tests
// share a fixture that owns one view, answers the save dialog itself and turns the two save
// signals into a string, empty for success. The failure tests provoke real errors from the
// operating system and then check both the report and what is left in the folder. A few tests
// change process-wide state, such as TZ or the file size limit, and put it back.
QString escaped(int byte)
{
    return QString(QChar(char16_t(CodePage::kEscapeBase + byte)));
}

QByteArray readFile(const QString &path)
{
    // The placeholder keeps a missing file from passing for an empty one when a test compares
    // contents.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // A failed ASSERT returns from this helper only; the calling test runs on, though already
    // marked as failed.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A receive log as the window has it: lines made from the bytes of each read.
class ReceiveLogTest : public ::testing::Test {
protected:
    // EXPECT is used because a gtest ASSERT returns from its function with a value-less return,
    // which a constructor does not allow.
    ReceiveLogTest()
    {
        // The byte count is passed beside the text because the two lengths differ: 한 is one
        // character but three bytes in UTF-8, and the line ends with the number of bytes.
        view.setLineMaker([](QByteArrayView bytes) {
            return ReceiveLogLine(CodePage::system().toText(bytes), bytes.size());
        });
        view.resize(400, 210);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }

    // Bytes of one read, read now.
    void received(const QByteArray &bytes, std::int64_t at = QDateTime::currentMSecsSinceEpoch())
    {
        // The default time is evaluated at each call, so reads logged without a time still get
        // their own.
        view.addData(bytes, at);
    }

    // Saves through Save As with the file and option a user would pick; the file's
    // bytes, or what the save reported.
    QString saveAs(const QString &path, bool withTimes)
    {
        // Both spies exist before the save starts, so a signal sent from within saveAs() itself is
        // counted too.
        QSignalSpy saved(&view, &LogView::saved), failed(&view, &LogView::saveFailed);
        // Stands in for the dialog and notes which option it was offered. It refers to this call's
        // arguments, so it is set anew for every save; a test that calls view.saveAs() directly
        // would need its own picker.
        view.setSavePicker([&](QWidget *, bool offered) {
            offeredTimes = offered;
            return LogSaveChoice{path, withTimes};
        });
        view.saveAs();
        // The save may go on after saveAs() returns, so events are run until either signal comes.
        // The text returned on a timeout differs from the empty string of a success, so a save
        // that never ends fails the test.
        if (!QTest::qWaitFor([&] { return !saved.isEmpty() || !failed.isEmpty(); }, 20000))
            return "<no end>";
        return failed.isEmpty() ? QString() : failed.first().first().toString();
    }

    // Selects the shown text from the first `from` to the end of the first `to`
    // after it, in the whole log.
    void select(const QString &from, const QString &to)
    {
        // Positions count in the shown lines joined by one '\n' each. The search for `to` begins
        // at `from` itself, not behind it, so the same text given twice selects just that text.
        const QString all = view.lines().join('\n');
        const qsizetype start = all.indexOf(from);
        const qsizetype end = all.indexOf(to, start) + to.size();
        ASSERT_GE(start, 0);
        // Also catches a `to` that was not found: indexOf gives -1, so with start 0 and three
        // characters the end is 2, below the 3 required.
        ASSERT_GE(end, start + to.size());
        view.setSelection(start, end);
    }

    LogView view;
    // Empty until the picker has been asked, which tells "not offered" from "offered as off".
    std::optional<bool> offeredTimes;
};

// ---- when each line happened ----

TEST_F(ReceiveLogTest, EachLineKeepsTheTimeOfItsEventNotTheTimeItWasShown)
{
    const std::int64_t before = QDateTime::currentMSecsSinceEpoch();
    view.addLine("Connnected");
    // Earlier than the line added before it, so the test also shows that lines stay in the order
    // they were added and are not sorted by time.
    const std::int64_t readAt = before - 5000; // as the reader saw it
    received("read early\r\n", readAt);
    // The frame that shows them comes much later: the lines keep the earlier times.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    const std::int64_t later = QDateTime::currentMSecsSinceEpoch();
    view.addLine("DisConnect");
    view.flush();
    const std::int64_t after = QDateTime::currentMSecsSinceEpoch();

    ASSERT_EQ(view.lines().size(), 3);
    EXPECT_GE(view.lineTime(0), before);
    // The sleep lasts at least 120 ms, so a time taken when the line was added lies below later -
    // 100, while one taken at the flush would not.
    EXPECT_LT(view.lineTime(0), later - 100);
    EXPECT_EQ(view.lineTime(1), readAt);
    EXPECT_GE(view.lineTime(2), later);
    EXPECT_LE(view.lineTime(2), after);
}

TEST(LocalTimeText, LocalTimeToTheMillisecondWithItsOffsetAcrossSecondsAndDays)
{
    // Two seconds before midnight: base + 1999 is the last millisecond of the 15th and base + 2000
    // the first of the 16th.
    const std::int64_t base = QDateTime(QDate(2026, 12, 15), QTime(23, 59, 58)).toMSecsSinceEpoch();
    // In order, so that lines of one second follow each other as in a log, and back.
    const std::int64_t times[] = {base, base + 7, base + 999, base + 1000, base + 1999, base + 2000,
                                  base + 2001, base + 5, 0, 999, -1};
    // The jump back to base + 5 and the moments around the epoch, -1 being one millisecond before
    // it, would expose text kept from an earlier call and used for the wrong second.
    for (std::int64_t time : times) {
        const QString text = LocalTimeText(time);
        // Read back as the same moment, by ISO 8601's rules.
        EXPECT_EQ(QDateTime::fromString(text, Qt::ISODateWithMs).toMSecsSinceEpoch(), time) << text.toStdString();
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(time);
        EXPECT_TRUE(text.startsWith(local.toString("yyyy-MM-dd'T'HH:mm:ss.zzz"))) << text.toStdString();
    }
    EXPECT_TRUE(LocalTimeText(base + 2001).startsWith("2026-12-16T00:00:00.001"));
}

TEST(LocalTimeText, TheOffsetIsWrittenOutInEveryZone)
{
    // Null if TZ was not set, which the end of the test needs to tell from a TZ set to an empty
    // value. The checks in between are EXPECTs, so a failure still reaches the restoring code.
    const QByteArray oldZone = qgetenv("TZ");
    const struct {
        const char *zone; // POSIX TZ: the sign is the other way round
        const char *offset;
    } zones[] = {{"UTC0", "+00:00"}, {"<+0530>-5:30", "+05:30"}, {"<-0330>3:30", "-03:30"}};
    std::int64_t time = QDateTime(QDate(2026, 7, 1), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch();
    for (const auto &zone : zones) {
        qputenv("TZ", zone.zone);
        ::tzset();
        time += 1000; // another second: the text of the last one is kept
        const QString text = LocalTimeText(time);
        EXPECT_TRUE(text.endsWith(zone.offset)) << zone.zone << " " << text.toStdString();
        EXPECT_EQ(QDateTime::fromString(text, Qt::ISODateWithMs).toMSecsSinceEpoch(), time) << text.toStdString();
    }
    if (oldZone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldZone);
    ::tzset();
}

TEST_F(ReceiveLogTest, HoveringALineShowsItsTime)
{
    view.addLine("Connnected");
    // The 20 ms ahead make the two lines differ in time, so a tooltip taken from the wrong line is
    // noticed.
    received("reply", QDateTime::currentMSecsSinceEpoch() + 20);
    view.flush();
    const int height = view.fontMetrics().height();
    QWidget *viewport = view.viewport();
    // With a times column too, over the column and over the text.
    for (LogTimes times : {LogTimes::None, LogTimes::TimeOfDay}) {
        view.setTimes(times);
        for (qsizetype line : {0, 1}) {
            for (int x : {20, 150}) {
                const QPoint point(x, 4 + int(line) * height + height / 2);
                QHelpEvent help(QEvent::ToolTip, point, viewport->mapToGlobal(point));
                // sendEvent delivers before it returns, so the tooltip's text can be read straight
                // away.
                QApplication::sendEvent(viewport, &help);
                EXPECT_EQ(QToolTip::text(), LocalTimeText(view.lineTime(line))) << line << " at " << x;
            }
        }
    }
    EXPECT_NE(view.lineTime(0), view.lineTime(1));
}

// ---- Save As ----

TEST_F(ReceiveLogTest, SavesWhatEachViewShowsWithItsTimesColumn)
{
    const std::int64_t t0 = QDateTime::currentMSecsSinceEpoch();
    // The fixed distances of 30, 12 and 1000 ms between the lines make the times since the
    // previous line predictable.
    view.addLine("Connnected", t0);
    received(QByteArray::fromHex("01030000000AC5CD"), t0 + 30);
    received("ok\r\n\xC3\xA9", t0 + 42);
    view.addLine("DisConnect", t0 + 1042);
    QTemporaryDir dir;
    const QString path = dir.filePath("view.log");
    for (LogForm form : {LogForm::Text, LogForm::Hex, LogForm::HexDump}) {
        view.setForm(form);
        for (LogTimes times : {LogTimes::None, LogTimes::SincePrevious, LogTimes::TimeOfDay}) {
            view.setTimes(times);
            for (bool withTimes : {false, true}) {
                SCOPED_TRACE(testing::Message() << int(form) << " " << int(times) << " " << withTimes);
                ASSERT_EQ(saveAs(path, withTimes), QString());
                QByteArray expected;
                const QStringList shown = view.lines();
                for (qsizetype l = 0; l < shown.size(); ++l) {
                    // The full time comes first, then the column the view shows, each followed by
                    // a tab; the two are independent, so a saved line can have both, either or
                    // neither.
                    if (withTimes)
                        expected += LocalTimeText(view.lineTime(l)).toUtf8() + '\t';
                    if (times != LogTimes::None)
                        expected += view.timeText(l).toUtf8() + '\t';
                    expected += shown[l].toUtf8() + '\n';
                }
                EXPECT_EQ(readFile(path), expected);
            }
        }
    }
    // What those lines were, in two of the forms.
    view.setTimes(LogTimes::SincePrevious);
    EXPECT_EQ(view.timeText(2), "+0.012");
    // The view is still in the last form of the loop, the dump, which adds a text column where
    // each of these bytes shows as a dot.
    EXPECT_EQ(view.lines()[1], "Receive Data : 01 03 00 00 00 0A C5 CD  ........ : 8 Bytes");
    view.setForm(LogForm::Hex);
    EXPECT_EQ(view.lines()[2], "Receive Data : 6F 6B 0D 0A C3 A9 : 6 Bytes");
    EXPECT_EQ(view.lines()[3], "DisConnect");
}

TEST_F(ReceiveLogTest, SavesEveryLineAsShownWithOrWithoutTimesAndRemembersTheChoice)
{
    view.addLine("Connnected");
    // Fifteen bytes: six up to the tab, then three for each Hangul syllable, one for the space and
    // two for ü.
    received(QByteArray("ok\r\n\xff\t") + "한글 ü");
    view.addLine(QString("text sent") + QChar(0x2028) + escaped(0x1B));
    // Enough lines that saving takes several slices.
    for (int i = 0; i < 20000; ++i)
        received(QByteArray::number(i) + "\n");
    view.addLine("DisConnect");
    const QStringList shown = view.lines();
    ASSERT_EQ(shown[1], QStringLiteral("Receive Data : ok<CR><LF><xFF><HT>한글 ü : 15 Bytes"));
    ASSERT_EQ(shown[2], "text sent<U+2028><ESC>");

    QTemporaryDir dir;
    const QString path = dir.filePath("session.log");
    std::optional<bool> chosenBefore;
    for (bool withTimes : {true, false}) {
        SCOPED_TRACE(withTimes);
        ASSERT_EQ(saveAs(path, withTimes), QString());
        // The first round expects the option off, since nothing was chosen yet; the second expects
        // it on, as the first round left it.
        EXPECT_EQ(offeredTimes, chosenBefore.value_or(false)) << "the option offered is not the last one chosen";
        chosenBefore = withTimes;
        QByteArray expected;
        for (qsizetype i = 0; i < shown.size(); ++i) {
            const QString time = withTimes ? LocalTimeText(view.lineTime(i)) + '\t' : QString();
            expected += (time + shown[i] + '\n').toUtf8();
        }
        const QByteArray saved = readFile(path);
        EXPECT_EQ(saved.size(), expected.size());
        // Compared as a bool so that a mismatch does not print two files of over 20000 lines.
        EXPECT_TRUE(saved == expected);
    }
    // Any working file a save may have used must be gone as well.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"session.log"});
}

TEST_F(ReceiveLogTest, AFailedSaveReportsItselfAndLeavesTheFileAsItWas)
{
    // At more than 40 characters a line this makes over 800000 bytes, far past the 64 KiB allowed
    // below.
    for (int i = 0; i < 20000; ++i)
        received("a line of forty characters or so.....\r\n");
    QTemporaryDir dir;
    const QString path = dir.filePath("kept.log");
    const QByteArray old = "what was saved before\n";
    writeFile(path, old);

    // The file system refuses the write half-way: files may not grow past 64 KiB.
    {
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // By default SIGXFSZ ends the process; ignored, it lets the write fail with EFBIG instead.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        // Only the soft limit is lowered: an ordinary process may raise it again up to the hard
        // limit, but could not raise a lowered hard limit.
        small.rlim_cur = 64 * 1024;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const QString report = saveAs(path, false);
        // Put back before anything is checked, because the limit holds for every file the process
        // writes.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_TRUE(report.contains(path)) << report.toStdString();
        EXPECT_TRUE(report.endsWith(QString::fromLocal8Bit(std::strerror(EFBIG)))) << report.toStdString();
    }
    EXPECT_EQ(readFile(path), old);

    // The log is cleared while it is being saved.
    QSignalSpy failed(&view, &LogView::saveFailed);
    view.saveTo(path, true);
    // saveTo() returns with the save still under way, which is what lets the next line clear the
    // log in the middle of it.
    ASSERT_TRUE(view.isSaving());
    view.clearLines();
    EXPECT_FALSE(view.isSaving());
    EXPECT_EQ(failed.size(), 1);
    // Gives any slice still queued the chance to run, so that a late write to the file would be
    // seen.
    QTest::qWait(50);
    EXPECT_EQ(readFile(path), old);

    // A folder that is not there.
    const QString nowhere = dir.filePath("missing/folder/x.log");
    EXPECT_TRUE(saveAs(nowhere, false).contains(nowhere));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"kept.log"});
}

TEST_F(ReceiveLogTest, ASaveOnAFullDiskSaysSoAndLeavesTheFileAsItWas)
{
    for (int i = 0; i < 5000; ++i)
        received("a line of forty characters or so.....\r\n");
    SmallDisk disk("64k");
    if (disk.path().isEmpty())
        GTEST_SKIP() << "no right to mount a file system";
    const QString path = disk.path() + "/kept.log";
    writeFile(path, "what was saved before\n");
    EXPECT_EQ(saveAs(path, false),
              "The log could not be saved to " + path + ": " + QString::fromLocal8Bit(std::strerror(ENOSPC)));
    EXPECT_EQ(readFile(path), "what was saved before\n");
    EXPECT_EQ(QDir(disk.path()).entryList(QDir::Files), QStringList{"kept.log"});
}

TEST_F(ReceiveLogTest, SaveAsReplacesOnlyARegularFileAndLeavesAnyOtherAsItWas)
{
    received("kept\r\n");
    QTemporaryDir dir;
    const QByteArray pipe = QFile::encodeName(dir.filePath("pipe"));
    ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0);
    const QByteArray socketPath = QFile::encodeName(dir.filePath("socket"));
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and at most one byte less than the array is copied, so the path
    // stays terminated.
    std::strncpy(address.sun_path, socketPath.constData(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    // A device node of our own: as root, a save onto /dev/null itself would replace it.
    struct stat null {};
    ASSERT_EQ(::stat("/dev/null", &null), 0);
    const QByteArray device = QFile::encodeName(dir.filePath("device"));
    // Making a device node takes privileges an ordinary user lacks; without them that case is
    // skipped and the others still run.
    const bool haveDevice = ::mknod(device.constData(), S_IFCHR | 0600, null.st_rdev) == 0;
    const QByteArray link = QFile::encodeName(dir.filePath("link-to-pipe"));
    ASSERT_EQ(::symlink(pipe.constData(), link.constData()), 0);

    const struct {
        QByteArray path;
        // The type stat() reports after following links, so the link is expected to be a pipe.
        mode_t type;
        const char *kind;
    } cases[] = {
        {pipe, S_IFIFO, "a named pipe"},
        {socketPath, S_IFSOCK, "a socket"},
        {device, S_IFCHR, "a device"},
        {link, S_IFIFO, "a named pipe"}, // what the link leads to is what a save would replace
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.constData());
        if (c.type == S_IFCHR && !haveDevice)
            continue;
        const QString path = QFile::decodeName(c.path);
        EXPECT_EQ(saveAs(path, false), "The log could not be saved to " + path + ": it is " + c.kind
                                           + ", not a regular file: only a regular file is replaced by a save");
        struct stat after {};
        ASSERT_EQ(::stat(c.path.constData(), &after), 0);
        EXPECT_EQ(after.st_mode & S_IFMT, c.type);
    }
    ::close(listening);
    // Pipes, sockets and devices are listed only with QDir::System.
    QStringList names = QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    // The node exists only where mknod was allowed; removing a name that is not in the list does
    // nothing.
    names.removeOne("device");
    EXPECT_EQ(names, QStringList({"link-to-pipe", "pipe", "socket"})) << "a save left a file behind";
}

TEST_F(ReceiveLogTest, SaveAsAsksTheGuardBeforeItReplacesAFile)
{
    received("new\r\n");
    QTemporaryDir dir;
    const QString kept = dir.filePath("kept.log"), other = dir.filePath("other.log");
    writeFile(kept, "written by another part of the program\n");
    // The guard answers with the reason for a refusal, which ends up in the report; an empty
    // string lets the save go ahead.
    view.setSaveGuard([&](const QString &path) { return path == kept ? QString("it is kept") : QString(); });
    EXPECT_EQ(saveAs(kept, false), "The log could not be saved to " + kept + ": it is kept");
    EXPECT_EQ(readFile(kept), "written by another part of the program\n");
    EXPECT_EQ(saveAs(other, false), QString());
    EXPECT_EQ(readFile(other), "Receive Data : new<CR><LF> : 5 Bytes\n");
}

class LogSaveWindowTest : public WindowTest {};

TEST_F(LogSaveWindowTest, BothLogsReportAFailedSaveInTheErrorBox)
{
    for (LogView *log : {ui.memoSendDataView, ui.memoReceiveData}) {
        // Emptied for each log, so that the first error found below belongs to this one.
        errors.clear();
        log->saveTo("/nonexistent-folder/log.txt", false);
        ASSERT_TRUE(waitFor([&] { return !errors.isEmpty(); })) << log->objectName().toStdString();
        EXPECT_TRUE(errors.first().contains("/nonexistent-folder/log.txt")) << errors.first().toStdString();
        dismissErrors();
    }
}

// ---- Copy as Hex ----

TEST_F(ReceiveLogTest, CopyAsHexGivesTheReceivedBytesOfTheSelection)
{
    // In the system code page of the tests, UTF-8: 한 is ED 95 9C.
    ASSERT_EQ(CodePage::system().toBytes(u"한"), QByteArray("\xED\x95\x9C"));
    view.addLine("Connnected");
    received("AB\r\n");
    // 0xFF cannot occur in UTF-8, so it is shown as a mark while the three bytes before it become
    // one character.
    received("\xED\x95\x9C\xFF!");
    // Received text that imitates the end of a receive line; its real ending says 11 Bytes.
    received("x : 3 Bytes");
    view.addLine("DisConnect");
    const struct {
        const char *from, *to; // the selection, in the shown text
        QByteArray bytes;
    } cases[] = {
        {"Receive Data : AB", "4 Bytes", "AB\r\n"},
        {"AB<CR>", "AB<CR>", "AB\r"},
        {"R>", "<LF>", "\r\n"}, // a mark partly selected counts whole
        {"한", "<xFF>", "\xED\x95\x9C\xFF"},
        {"Connnected", "DisConnect", QByteArray("AB\r\n\xED\x95\x9C\xFF!x : 3 Bytes")},
        {"x : 3", "Bytes : 11 Bytes", "x : 3 Bytes"}, // the text may look like the fixed part
        {"Receive Data", " : ", ""},
        {" : 4 Bytes", "Receive Data : ", ""},
        {"Connnected", "Connnected", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " .. " + c.to);
        select(QString::fromUtf8(c.from), QString::fromUtf8(c.to));
        // Compared as hexadecimal so that a failure shows control and non-ASCII bytes readably.
        EXPECT_EQ(view.selectedBytes().toHex(' '), c.bytes.toHex(' '));
    }

    // On the clipboard as the send line's hexadecimal, which reads it back as the
    // same bytes.
    QGuiApplication::clipboard()->clear();
    // Runs over two receive lines: 5 bytes of the first and 11 of the second give 16, and the line
    // break between them adds none.
    select("한", "Bytes : 11 Bytes");
    view.copyAsHex();
    const QString hex = QGuiApplication::clipboard()->text();
    EXPECT_EQ(hex, "ED 95 9C FF 21 78 20 3A 20 33 20 42 79 74 65 73");
    EXPECT_EQ(HexTextToBytes(hex.toLatin1()), QByteArray("\xED\x95\x9C\xFF!x : 3 Bytes"));
}

} // namespace
