// A log longer than its memory: the pages that leave memory go to a file in the
// cache folder and come back exactly for everything a user does with the log; the
// file gives its space back, is never left behind, and a file that cannot be
// written loses no line.
#include "formats/codepage.h"
#include "formats/loglines.h"
#include "logview/logstore.h"
#include "logview/logtext.h"
#include "logview/logview.h"
#include "support/openfiles.h"
#include "support/permissionoverride.h"
#include "support/smalldisk.h"

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <iostream>
#include <numeric>
#include <optional>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Pages of a few lines, a few of them in memory: little data goes to the file.
LogKeeping smallMemory(const QString &folder)
{
    return {.memoryBytes = 16 << 10, .pageBytes = 2048, .folder = folder};
}

// Everything in memory: what the log held before it had a file.
const LogKeeping kAllInMemory{.memoryBytes = SIZE_MAX, .pageBytes = 2048, .folder = {}};

QString receiveLine(const QByteArray &bytes)
{
    return ReceiveLogLine(CodePage::system().toText(bytes), bytes.size());
}

// What a device sends over a session: every byte value, marks, text of several
// bytes a character, bytes that are no UTF-8, and now and then nothing but a status
// line.
struct Event {
    QByteArray received; // null: a status line
    QString status;
    std::int64_t time;
};
std::vector<Event> session(int count)
{
    const QByteArray utf8 = QStringLiteral("é한글\U0001F400").toUtf8();
    std::vector<Event> events;
    for (int i = 0; i < count; ++i) {
        // Times that repeat and jump, as reads a frame apart and pauses make them.
        const std::int64_t time = 1'760'000'000'000 + std::int64_t(i / 3) * 250 + (i % 17 == 0 ? 86'400'000 : 0);
        if (i % 29 == 5) {
            events.push_back({{}, i % 2 ? "Connnected" : QStringLiteral("DisConnect 한"), time});
            continue;
        }
        QByteArray bytes;
        for (int b = 0; b < 1 + i % 37; ++b)
            bytes += char((i * 7 + b * 13) % 256);
        if (i % 5 == 0)
            bytes += "\r\n";
        if (i % 7 == 0)
            bytes.insert(i % bytes.size(), utf8);
        events.push_back({bytes, {}, time + (i % 3)});
    }
    return events;
}

QString lineOf(const Event &event)
{
    return event.received.isNull() ? event.status : receiveLine(event.received);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

qint64 bytesOnDisk(const QString &folder)
{
    qint64 bytes = 0;
    for (const OpenFile &file : openFilesIn(folder))
        bytes += file.bytesOnDisk;
    return bytes;
}

} // namespace

// ---- the store ----

TEST(LogFile, LinesInTheFileComeBackExactlyWhereverTheyAreAskedFor)
{
    const QTemporaryDir folder;
    LogStore kept(smallMemory(folder.path()));
    LogStore whole(kAllInMemory);
    const std::vector<Event> events = session(1500);
    for (const Event &event : events) {
        kept.append(lineOf(event), event.time);
        whole.append(lineOf(event), event.time);
    }
    ASSERT_GT(kept.pages().inFile, 10);

    // In an order that moves pages in and out, as scrolling about does.
    std::vector<qsizetype> order(events.size());
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(26));
    for (qsizetype line : order) {
        ASSERT_EQ(kept.at(line), lineOf(events[size_t(line)])) << "line " << line;
        ASSERT_EQ(kept.time(line), events[size_t(line)].time) << "line " << line;
        for (LogForm form : {LogForm::Text, LogForm::Hex, LogForm::HexDump}) {
            const std::int64_t start = whole.shownStart(line, form);
            ASSERT_EQ(kept.shownStart(line, form), start) << "line " << line;
            ASSERT_EQ(kept.shownLength(line, form), whole.shownLength(line, form)) << "line " << line;
            EXPECT_EQ(kept.lineAtShown(start, form), line);
            EXPECT_EQ(kept.lineAtShown(start + whole.shownLength(line, form), form), line);
        }
        const std::int64_t time = events[size_t(line)].time;
        for (std::int64_t t : {time - 1, time, time + 1})
            EXPECT_EQ(kept.lastTimeAtOrBefore(t), whole.lastTimeAtOrBefore(t));
    }
    for (LogForm form : {LogForm::Text, LogForm::Hex, LogForm::HexDump}) {
        EXPECT_EQ(kept.shownTotal(form), whole.shownTotal(form));
        EXPECT_EQ(kept.longestLine(form), whole.longestLine(form));
    }
    // The bound held while every page was read back.
    EXPECT_LE(kept.pages().bytesInMemory, smallMemory({}).memoryBytes);
}

TEST(LogFile, ClearingGivesTheFileSpaceBackAndLeavesTheOtherLogsPagesAsTheyWere)
{
    // Two logs share the file, their pages between each other's.
    const QTemporaryDir folder;
    LogStore sends(smallMemory(folder.path()));
    LogStore receives(smallMemory(folder.path()));
    const std::vector<Event> events = session(1200);
    for (const Event &event : events) {
        sends.append(lineOf(event), event.time);
        receives.append(lineOf(event), event.time);
    }
    ASSERT_GT(sends.pages().inFile, 5);
    const qint64 before = bytesOnDisk(folder.path());
    ASSERT_GT(before, 0);

    // Cleared in the middle of moving lines out: some pages in the file, the newest
    // ones in memory, one read back.
    EXPECT_EQ(sends.at(3), lineOf(events[3]));
    sends.clear();
    EXPECT_LT(bytesOnDisk(folder.path()), before * 2 / 3);
    for (qsizetype line = 0; line < receives.size(); ++line)
        ASSERT_EQ(receives.at(line), lineOf(events[size_t(line)])) << "line " << line;

    // Lines added after it go out and come back as themselves, none of the old ones.
    for (int i = 0; i < 600; ++i)
        sends.append(lineOf(events[size_t(i + 600)]), events[size_t(i + 600)].time);
    ASSERT_GT(sends.pages().inFile, 5);
    ASSERT_EQ(sends.size(), 600);
    for (qsizetype line = 0; line < sends.size(); ++line) {
        ASSERT_EQ(sends.at(line), lineOf(events[size_t(line + 600)])) << "line " << line;
        ASSERT_EQ(sends.time(line), events[size_t(line + 600)].time) << "line " << line;
    }

    sends.clear();
    receives.clear();
    const std::vector<OpenFile> files = openFilesIn(folder.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].size, 0);
    EXPECT_EQ(files[0].bytesOnDisk, 0);
}

TEST(LogFile, TheFileHasNoNameAndIsGoneWhenTheLogIsOrItsProcessIsKilled)
{
    const QTemporaryDir folder;
    const QStringList nothing;
    auto names = [&] { return QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); };
    {
        LogStore store(smallMemory(folder.path()));
        for (const Event &event : session(400))
            store.append(lineOf(event), event.time);
        ASSERT_GT(store.pages().inFile, 0);
        const std::vector<OpenFile> files = openFilesIn(folder.path());
        ASSERT_EQ(files.size(), 1u);
        EXPECT_TRUE(files[0].path.endsWith(" (deleted)")) << files[0].path.toStdString();
        EXPECT_GT(files[0].bytesOnDisk, 0);
        EXPECT_EQ(names(), nothing);
    }
    EXPECT_TRUE(openFilesIn(folder.path()).empty());

    // A process killed while its log is in the file.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        LogStore store(smallMemory(folder.path()));
        for (const Event &event : session(400))
            store.append(lineOf(event), event.time);
        const char told = store.pages().inFile > 0 ? '1' : '0';
        (void)!::write(ready[1], &told, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char told = 0;
    EXPECT_EQ(::read(ready[0], &told, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(told, '1');
    const std::vector<OpenFile> files = openFilesIn(folder.path(), child);
    EXPECT_EQ(files.size(), 1u);
    EXPECT_EQ(names(), nothing);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(names(), nothing);
}

// ---- the view ----

// The same session in two receive logs, one in a small memory with the rest in
// the file, one all in memory: whatever the user gets of one, the other gives.
class LogFileViewTest : public ::testing::Test {
protected:
    LogFileViewTest()
    {
        kept.setKeeping(smallMemory(folder.path()));
        whole.setKeeping(kAllInMemory);
        for (LogView *view : {&kept, &whole}) {
            view->setLineMaker([](QByteArrayView bytes) { return receiveLine(bytes.toByteArray()); });
            view->resize(400, 210);
            view->show();
            for (const Event &event : events) {
                if (event.received.isNull())
                    view->addLine(event.status, event.time);
                else
                    view->addData(event.received, event.time);
            }
            view->flush();
        }
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&kept));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&whole));
    }

    QString clipboard() const { return QGuiApplication::clipboard()->text(); }

    const QTemporaryDir folder;
    const std::vector<Event> events = session(1500);
    LogView kept;
    LogView whole;
};

TEST_F(LogFileViewTest, WhatIsShownSelectedCopiedSavedAndReadOutIsTheSame)
{
    ASSERT_GT(bytesOnDisk(folder.path()), 0);
    QByteArray allReceived;
    for (const Event &event : events)
        allReceived += event.received;

    const QTemporaryDir saves;
    for (LogForm form : {LogForm::Text, LogForm::Hex, LogForm::HexDump}) {
        SCOPED_TRACE(int(form));
        for (LogView *view : {&kept, &whole}) {
            view->setForm(form);
            view->setTimes(LogTimes::SincePrevious);
        }
        // Painted: at the top (in the file), in the middle, at the end (in memory).
        for (double at : {0.0, 0.5, 1.0}) {
            for (LogView *view : {&kept, &whole}) {
                view->verticalScrollBar()->setValue(int(view->verticalScrollBar()->maximum() * at));
                view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->maximum() / 3);
            }
            EXPECT_EQ(kept.viewport()->grab().toImage(), whole.viewport()->grab().toImage()) << "at " << at;
        }

        // A selection from a line in the file to one in memory.
        const std::int64_t length = whole.lines().join('\n').size();
        for (LogView *view : {&kept, &whole})
            view->setSelection(7, length - 9);
        ASSERT_FALSE(whole.selectedText().isEmpty());
        EXPECT_EQ(kept.selectedText(), whole.selectedText());
        kept.copy();
        EXPECT_EQ(clipboard(), whole.selectedText());
        kept.copyAsHex();
        const QString keptHex = clipboard();
        whole.copyAsHex();
        EXPECT_EQ(keptHex, clipboard());

        // Everything: its bytes are those received.
        for (LogView *view : {&kept, &whole})
            view->selectAll();
        EXPECT_EQ(kept.selectedBytes(), allReceived);

        // Read out by a screen reader.
        // What it is given is the stretch about the caret, at the end after Select All.
        const QAccessibleTextInterface *wholeText = QAccessible::queryAccessibleInterface(&whole)->textInterface();
        const QAccessibleTextInterface *keptText = QAccessible::queryAccessibleInterface(&kept)->textInterface();
        const int count = wholeText->characterCount();
        ASSERT_EQ(keptText->characterCount(), count);
        EXPECT_EQ(keptText->text(0, count), wholeText->text(0, count));
        EXPECT_EQ(keptText->text(count / 3, count / 3 + 500), wholeText->text(count / 3, count / 3 + 500));

        // Saved, with the times of the lines.
        for (LogView *view : {&kept, &whole}) {
            QSignalSpy saved(view, &LogView::saved);
            view->saveTo(saves.filePath(view == &kept ? "kept.txt" : "whole.txt"), true);
            ASSERT_TRUE(saved.wait(10'000));
        }
        const QByteArray keptFile = readFile(saves.filePath("kept.txt"));
        EXPECT_GT(keptFile.size(), 50'000);
        EXPECT_TRUE(keptFile == readFile(saves.filePath("whole.txt")));
    }
}

// ---- a file that cannot be written ----

namespace {

// Files of this process may not grow past `bytes` while it lives; a write past it
// fails with EFBIG instead of ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = m_saved;
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_saved{};
    void (*m_handler)(int) = nullptr;
};

} // namespace

TEST(LogFile, AFileThatCannotBeWrittenIsSaidOnceAndEveryLineStaysInMemory)
{
    const QTemporaryDir plain;
    QFile notAFolder(plain.filePath("file"));
    ASSERT_TRUE(notAFolder.open(QIODevice::WriteOnly));
    SmallDisk disk("64k");
    SmallDisk readOnly("64k", SmallDisk::ReadOnly);
    const QString readOnlyCache = readOnly.path().isEmpty() ? QString() : readOnly.path() + "/quorvel";
    // Root may write there too, unless it gives up the right to pass over permissions.
    const QString locked = plain.filePath("locked");
    ASSERT_TRUE(QDir().mkdir(locked));
    ASSERT_TRUE(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
    const struct {
        const char *what;
        QString folder;
        rlim_t fileSize;
        int error;
        bool asAUser = false;
    } cases[] = {
        {"a full disk", disk.path(), RLIM_INFINITY, ENOSPC},
        {"a file size limit", plain.filePath("cache"), 40 << 10, EFBIG},
        {"no cache folder can be made", plain.filePath("file/cache"), RLIM_INFINITY, ENOTDIR},
        {"a cache folder on a read-only disk", readOnly.path(), RLIM_INFINITY, EROFS},
        {"a cache folder to be made on a read-only disk", readOnlyCache, RLIM_INFINITY, EROFS},
        {"a cache folder the user may not write to", locked, RLIM_INFINITY, EACCES, true},
        {"a cache folder to be made where the user may not write", locked + "/quorvel/logs", RLIM_INFINITY, EACCES, true},
    };
    const std::vector<Event> events = session(3000);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.folder.isEmpty()) {
            std::cout << "skipped " << c.what << ": no right to mount a file system\n";
            continue;
        }
        // Both logs meet the failure; the user hears of it once.
        LogView sends, receives;
        QSignalSpy sendsFailed(&sends, &LogView::keepFailed);
        QSignalSpy receivesFailed(&receives, &LogView::keepFailed);
        for (LogView *view : {&sends, &receives})
            view->setKeeping(smallMemory(c.folder));
        {
            const FileSizeLimit limit(c.fileSize);
            const std::optional<WithoutPermissionOverride> asAUser = c.asAUser ? std::make_optional<WithoutPermissionOverride>() : std::nullopt;
            for (const Event &event : events) {
                sends.addLine(lineOf(event), event.time);
                receives.addLine(lineOf(event), event.time);
            }
            sends.flush();
            receives.flush();
        }
        QCoreApplication::processEvents();
        ASSERT_EQ(sendsFailed.size() + receivesFailed.size(), 1);
        const QString message = (sendsFailed.isEmpty() ? receivesFailed : sendsFailed)[0][0].toString();
        EXPECT_EQ(message, "The logs cannot be kept in a file in " + c.folder + " ("
                               + QString::fromLocal8Bit(std::strerror(c.error))
                               + "); they are kept in memory from now on.");
        for (LogView *view : {&sends, &receives}) {
            const QStringList lines = view->lines();
            ASSERT_EQ(lines.size(), qsizetype(events.size()));
            for (size_t i = 0; i < events.size(); ++i) {
                ASSERT_EQ(view->lineTime(qsizetype(i)), events[i].time);
                ASSERT_EQ(lines[qsizetype(i)], LogShownText(lineOf(events[i]))) << "line " << i;
            }
        }
    }
}
