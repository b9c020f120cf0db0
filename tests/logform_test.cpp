// The receive log's other views and the times column: how a line is shown in each
// form, where its positions lie, switching with a selection and a scroll position,
// copying what is shown, and the times beside the lines.
#include "formats/codepage.h"
#include "formats/loglines.h"
#include "formats/timetext.h"
#include "logview/logform.h"
#include "logview/logshown.h"
#include "logview/logstore.h"
#include "logview/logtext.h"
#include "logview/logtimes.h"
#include "logview/logview.h"

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QClipboard>
#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const CodePage &codePage()
{
    return CodePage::system(); // UTF-8 in the tests
}

QString receiveLine(const QByteArray &bytes)
{
    return ReceiveLogLine(codePage().toText(bytes), bytes.size());
}

QByteArray everyByte()
{
    QByteArray bytes;
    for (int b = 0; b < 256; ++b)
        bytes += char(b);
    return bytes;
}

// Written out independently of the code under test.
QString pairsOf(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

QString charactersOf(const QByteArray &bytes)
{
    QString text;
    for (char byte : bytes)
        text += uchar(byte) >= 0x20 && uchar(byte) < 0x7F ? QChar(byte) : QChar('.');
    return text;
}

constexpr LogForm kForms[] = {LogForm::Text, LogForm::Hex, LogForm::HexDump};

const char *nameOf(LogForm form)
{
    return form == LogForm::Text ? "text" : form == LogForm::Hex ? "hex" : "hexdump";
}

} // namespace

TEST(LogForm, ShowsTheDataOfReceiveLinesAndEveryOtherLineAsItIs)
{
    const struct {
        const char *what;
        QByteArray bytes;
    } cases[] = {
        {"a binary frame", QByteArray::fromHex("0103000000 0AC5CD")},
        {"every byte value", everyByte()},
        {"marks", "AB\r\n\t"},
        {"text of several bytes a character", QString::fromUtf8("é한\U0001F400").toUtf8()},
        {"text that looks like the fixed parts", "x : 3 Bytes"},
        {"bytes that are no UTF-8", "\xC3\x28\xFF\xFE"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString line = receiveLine(c.bytes);
        const QString count = QStringLiteral(" : %1 Bytes").arg(c.bytes.size());
        const QString hex = "Receive Data : " + pairsOf(c.bytes) + count;
        const QString dump = "Receive Data : " + pairsOf(c.bytes) + "  " + charactersOf(c.bytes) + count;
        EXPECT_EQ(LogFormedLine(LogForm::Hex, line, codePage()), hex);
        EXPECT_EQ(LogFormedLine(LogForm::HexDump, line, codePage()), dump);
        EXPECT_TRUE(LogFormedLine(LogForm::Text, line, codePage()).isNull());
        // The length each form is indexed at is the length it shows.
        EXPECT_EQ(LogFormLength(LogForm::Hex, line), hex.size());
        EXPECT_EQ(LogFormLength(LogForm::HexDump, line), dump.size());
        EXPECT_EQ(LogFormLength(LogForm::Text, line), LogShownText(line).size());
    }
    // Status lines, and lines that only start like a receive line, are shown as they are.
    for (const QString line : {"Connnected", "DisConnect", "Connect Error", "Receive Data : x : 1 Byte",
                               "Receive Data : x : 01 Bytes", "Receive Data :  : Bytes", "\r"}) {
        SCOPED_TRACE(line.toStdString());
        for (LogForm form : kForms) {
            EXPECT_TRUE(LogFormedLine(form, line, codePage()).isNull()) << nameOf(form);
            EXPECT_EQ(LogFormLength(form, line), LogShownLength(line)) << nameOf(form);
        }
    }
}

TEST(LogForm, EveryByteComesBackWhateverTheChunksItWasReadIn)
{
    // A character split between two reads is two lines of escaped bytes; each line's
    // pairs are still its bytes.
    const QByteArray all = everyByte() + QString::fromUtf8("é한\U0001F400").toUtf8().repeated(3);
    for (qsizetype chunk = 1; chunk <= 7; ++chunk) {
        QStringList pairs;
        for (qsizetype at = 0; at < all.size(); at += chunk) {
            const QString shown = LogFormedLine(LogForm::Hex, receiveLine(all.mid(at, chunk)), codePage());
            pairs << shown.section(" : ", 1, 1);
        }
        EXPECT_EQ(pairs.join(' '), pairsOf(all)) << "chunks of " << chunk;
    }
}

TEST(LogForm, AColumnStaysOnItsByteInEveryForm)
{
    // "A", CR, "é" (C3 A9), "Z": shown as text "A<CR>éZ" from column 15, as hex
    // "41 0D C3 A9 5A", and as hex and text with "A...Z" after two blanks.
    const QString line = receiveLine("A\r\xC3\xA9Z");
    ASSERT_EQ(LogShownText(line), "Receive Data : A<CR>\u00E9Z : 5 Bytes");
    using F = LogForm;
    const struct {
        F from, to;
        qsizetype column;
        bool end;
        qsizetype expected;
    } cases[] = {
        {F::Text, F::Hex, 3, false, 3},     // in the fixed head
        {F::Text, F::Hex, 15, false, 15},   // the first byte
        {F::Text, F::Hex, 16, false, 18},   // the start of the mark: its byte
        {F::Text, F::Hex, 17, false, 18},   // inside the mark
        {F::Text, F::Hex, 20, false, 21},   // a character of two bytes starts at its first
        {F::Text, F::Hex, 21, true, 26},    // and ends after its last pair, without the blank
        {F::Text, F::Hex, 22, false, 29},   // the fixed tail keeps its place from the data's end
        {F::Text, F::Hex, 25, false, 32},
        {F::Hex, F::Text, 24, false, 20},   // the second byte of é: the whole character
        {F::Hex, F::Text, 22, true, 21},    // ending inside a pair takes the byte whole
        {F::Hex, F::Text, 20, false, 16},   // on the blank after a pair: that pair's byte
        {F::Hex, F::HexDump, 27, false, 27}, // pairs stay pairs
        {F::Hex, F::HexDump, 29, false, 36}, // the tail after the characters
        {F::HexDump, F::Text, 31, false, 15}, // the characters: "A" is byte 0
        {F::HexDump, F::Text, 33, true, 20},  // "A." ends after the CR
        {F::HexDump, F::Text, 34, true, 21},  // "A.." ends inside é's bytes: after é
        {F::HexDump, F::Hex, 28, false, 27},  // the blanks before the characters: the last pair
    };
    for (const auto &c : cases) {
        EXPECT_EQ(LogFormColumn(line, c.from, c.to, c.column, c.end, codePage()), c.expected)
            << nameOf(c.from) << " " << c.column << (c.end ? " (end)" : "") << " in " << nameOf(c.to);
    }
}

TEST(LogForm, PositionsOfEveryFormAgreeWithItsLinesAcrossTheKeptPlaces)
{
    // Lines of many lengths, status lines between, over pages of a few lines, most of
    // them in the file; the lines are asked for out of order, as a reader and a view
    // ask.
    const QTemporaryDir folder;
    LogStore store({.memoryBytes = 16 << 10, .pageBytes = 2048, .folder = folder.path()});
    for (int i = 0; i < 785; ++i) {
        if (i % 37 == 0)
            store.append(u"DisConnect");
        else
            store.append(receiveLine(everyByte().mid(i % 200, i % 23 + (i % 5 == 0 ? 0 : 1))));
    }
    ASSERT_GT(store.pages().inFile, 2);
    for (LogForm form : kForms) {
        SCOPED_TRACE(nameOf(form));
        LogShown shown(store);
        shown.setLineCount(store.size());
        shown.setForm(form);
        std::int64_t start = 0;
        std::vector<std::int64_t> starts;
        for (qsizetype l = 0; l < store.size(); ++l) {
            starts.push_back(start);
            start += shown.line(l).size() + 1;
        }
        ASSERT_EQ(shown.length(), start - 1);
        for (qsizetype l : {qsizetype(700), qsizetype(3), qsizetype(699), qsizetype(256), qsizetype(255),
                            qsizetype(511), qsizetype(0), store.size() - 1}) {
            ASSERT_EQ(shown.lineStart(l), starts[size_t(l)]) << "line " << l;
            ASSERT_EQ(shown.lineEnd(l) - shown.lineStart(l), shown.line(l).size()) << "line " << l;
            EXPECT_EQ(shown.lineOf(starts[size_t(l)]), l);
            EXPECT_EQ(shown.lineOf(shown.lineEnd(l)), l) << "the '\\n' after a line is that line's";
        }
        for (qsizetype l = 0; l < store.size(); ++l)
            ASSERT_EQ(shown.lineStart(l), starts[size_t(l)]) << "line " << l;
    }
}

TEST(LogTimes, TextsOfEachKind)
{
    const std::int64_t at = QDateTime(QDate(2026, 12, 15), QTime(14, 3, 7, 123)).toMSecsSinceEpoch();
    const struct {
        LogTimes times;
        std::optional<std::int64_t> before;
        const char *text;
    } cases[] = {
        {LogTimes::None, at - 5, ""},
        {LogTimes::TimeOfDay, std::nullopt, "14:03:07.123"},
        {LogTimes::SincePrevious, at - 12, "+0.012"},
        {LogTimes::SincePrevious, at, "+0.000"},
        {LogTimes::SincePrevious, at - 3'723'004, "+3723.004"},
        {LogTimes::SincePrevious, at + 5, "-0.005"}, // the clock was set back
        {LogTimes::SincePrevious, std::nullopt, ""}, // the first line
        {LogTimes::SinceSend, at - 100, "+0.100 after send"},
        {LogTimes::SinceSend, std::nullopt, ""}, // nothing sent before it
    };
    for (const auto &c : cases)
        EXPECT_EQ(LogTimeText(c.times, at, c.before), c.text) << c.text;
}

// ---- the view ----

class LogFormViewTest : public ::testing::Test {
protected:
    LogFormViewTest()
    {
        view.setLineMaker([](QByteArrayView bytes) { return receiveLine(bytes.toByteArray()); });
        view.resize(500, 300);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
        QAccessible::setActive(true);
        text = QAccessible::queryAccessibleInterface(&view)->textInterface();
    }
    ~LogFormViewTest() override { QAccessible::setActive(false); }

    // Where a line starts in the whole text as shown now.
    std::int64_t lineStart(qsizetype line)
    {
        std::int64_t start = 0;
        const QStringList lines = view.lines();
        for (qsizetype l = 0; l < line; ++l)
            start += lines[l].size() + 1;
        return start;
    }
    QString clipboard() const { return QGuiApplication::clipboard()->text(); }

    LogView view;
    QAccessibleTextInterface *text = nullptr;
};

TEST_F(LogFormViewTest, SwitchingKeepsTheLinesInViewAndTheSelectedBytes)
{
    // A log longer than the kept places of the forms, status lines among the reads.
    const QByteArray frame = QByteArray("A\r\xC3\xA9Z");
    for (int i = 0; i < 1000; ++i) {
        if (i % 100 == 0)
            view.addLine(i == 0 ? "Connnected" : "DisConnect", 0);
        else
            view.addData(i == 405 ? frame : QByteArray::number(i), QDateTime::currentMSecsSinceEpoch());
    }
    view.flush();
    view.verticalScrollBar()->setValue(400);
    // "<CR>é" of line 405, selected backwards as a drag to the left leaves it.
    ASSERT_EQ(view.lines()[405], "Receive Data : A<CR>\u00E9Z : 5 Bytes");
    view.setSelection(lineStart(405) + 21, lineStart(405) + 16);
    ASSERT_EQ(view.selectedText(), "<CR>\u00E9");

    const struct {
        LogForm form;
        const char *selected;
    } steps[] = {
        {LogForm::Hex, "0D C3 A9"},
        {LogForm::HexDump, "0D C3 A9"},
        {LogForm::Text, "<CR>\u00E9"},
        {LogForm::HexDump, "0D C3 A9"},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(nameOf(step.form));
        view.setForm(step.form);
        EXPECT_EQ(view.verticalScrollBar()->value(), 400) << "the same lines stay in view";
        EXPECT_EQ(view.selectedText(), QString::fromUtf8(step.selected));
        int start = 0, end = 0;
        text->selection(0, &start, &end);
        EXPECT_EQ(text->cursorPosition(), start) << "the caret stays at the start, where the drag left it";
        // Copy, Copy as Hex and the screen reader all take what is shown.
        view.copy();
        EXPECT_EQ(clipboard(), QString::fromUtf8(step.selected));
        view.copyAsHex();
        EXPECT_EQ(clipboard(), "0D C3 A9");
        EXPECT_EQ(text->text(start, end), QString::fromUtf8(step.selected));
        const QStringList lines = view.lines();
        EXPECT_EQ(lines[0], "Connnected") << "status lines are shown as they are";
        EXPECT_EQ(lines[100], "DisConnect");
        EXPECT_EQ(text->characterCount(), lines.join('\n').size());
        EXPECT_EQ(text->text(0, text->characterCount()), lines.join('\n'));
    }
}

TEST_F(LogFormViewTest, APartOfAPairSelectedCopiesItsWholeByte)
{
    view.addData(QByteArray::fromHex("01030000000AC5CD"), QDateTime::currentMSecsSinceEpoch());
    view.setForm(LogForm::Hex);
    view.flush();
    ASSERT_EQ(view.lines(), QStringList{"Receive Data : 01 03 00 00 00 0A C5 CD : 8 Bytes"});
    // From the second digit of 03 to the first of 0A.
    view.setSelection(19, 31);
    EXPECT_EQ(view.selectedText(), "3 00 00 00 0");
    view.copyAsHex();
    EXPECT_EQ(clipboard(), "03 00 00 00 0A");
}

TEST_F(LogFormViewTest, TimesStandInAColumnOfTheirOwnBeforeTheLines)
{
    LogView sends;
    view.setSendLog(&sends);
    const std::int64_t t0 = QDateTime(QDate(2026, 12, 15), QTime(14, 3, 7, 0)).toMSecsSinceEpoch();
    view.addLine("Connnected", t0);
    sends.addLine("Send Data = 01 03 : 2 Bytes", t0 + 1000);
    view.addData("\x01\x03", t0 + 1100);
    view.addData("\x02", t0 + 1112);
    sends.addLine("Send Data = 01 03 : 2 Bytes", t0 + 2000); // not shown in its log yet
    view.addData("\x05", t0 + 2250);
    view.flush();

    const struct {
        LogTimes times;
        QStringList texts;
    } cases[] = {
        {LogTimes::None, {"", "", "", ""}},
        {LogTimes::TimeOfDay, {"14:03:07.000", "14:03:08.100", "14:03:08.112", "14:03:09.250"}},
        {LogTimes::SincePrevious, {"", "+1.100", "+0.012", "+1.138"}},
        {LogTimes::SinceSend, {"", "+0.100 after send", "+0.112 after send", "+0.250 after send"}},
    };
    const QPoint firstCharacter = text->characterRect(0).topLeft();
    for (const auto &c : cases) {
        view.setTimes(c.times);
        QStringList texts;
        for (qsizetype l = 0; l < 4; ++l)
            texts << view.timeText(l);
        EXPECT_EQ(texts, c.texts);
        // The column is no part of the text: the lines move right of it, the text is as it was.
        const int moved = text->characterRect(0).left() - firstCharacter.x();
        if (c.times == LogTimes::None)
            EXPECT_EQ(moved, 0);
        else
            EXPECT_GT(moved, QFontMetrics(view.font()).horizontalAdvance(c.texts[1])) << c.texts[1].toStdString();
        EXPECT_EQ(view.lines().first(), "Connnected");
        EXPECT_EQ(text->text(0, 10), "Connnected");
        // A point on the text still finds the character under it.
        EXPECT_EQ(text->offsetAtPoint(text->characterRect(1).center()), 1);
    }
}

TEST_F(LogFormViewTest, ACopyPastTheBoundIsRefusedInABoxThatOffersSaveAsInstead)
{
    QByteArray received;
    for (int i = 0; i < 300; ++i) {
        const QByteArray bytes = "A\r\xC3\xA9Z" + QByteArray::number(i);
        received += bytes;
        view.addData(bytes, QDateTime::currentMSecsSinceEpoch());
    }
    view.flush();
    const QTemporaryDir folder;
    const QString path = folder.filePath("instead.txt");
    int picked = 0;
    view.setSavePicker([&](QWidget *, bool) {
        ++picked;
        return LogSaveChoice{path, false};
    });
    const auto showAll = [&](LogForm form) {
        view.setForm(form);
        return view.lines().join('\n');
    };
    const QString hexShown = showAll(LogForm::Hex); // more than the pairs alone
    const QString textShown = showAll(LogForm::Text);

    const struct {
        const char *name;
        void (LogView::*copy)();
        QString copied;
        std::int64_t counted; // what the bound is held against
    } cases[] = {
        {"Copy", &LogView::copy, textShown, textShown.size()},
        {"Copy as Hex", &LogView::copyAsHex, pairsOf(received), hexShown.size()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        view.selectAll();
        view.setMostCopied(c.counted);
        QGuiApplication::clipboard()->setText("before");
        (view.*c.copy)();
        EXPECT_EQ(clipboard(), c.copied) << "within the bound, copied exactly";
        EXPECT_EQ(view.findChild<QMessageBox *>(), nullptr);

        // A bound shorter than what would be copied.
        view.setMostCopied(c.copied.size() - 1);
        for (const bool save : {false, true}) {
            SCOPED_TRACE(save ? "save" : "cancel");
            QGuiApplication::clipboard()->setText("before");
            (view.*c.copy)();
            EXPECT_EQ(clipboard(), "before") << "the clipboard changed";
            QMessageBox *box = view.findChild<QMessageBox *>();
            ASSERT_NE(box, nullptr);
            EXPECT_TRUE(box->isVisible());
            EXPECT_TRUE(box->text().contains("too long to copy")) << box->text().toStdString();
            EXPECT_TRUE(box->text().contains(QLocale().toString(qlonglong(c.counted))))
                << "the box does not say how long the selection is: " << box->text().toStdString();
            auto *saveAs = qobject_cast<QPushButton *>(box->defaultButton());
            ASSERT_NE(saveAs, nullptr);
            EXPECT_EQ(saveAs->text(), "Save &As...");
            QSignalSpy saved(&view, &LogView::saved);
            const int pickedBefore = picked;
            (save ? saveAs : box->button(QMessageBox::Cancel))->click();
            if (save) {
                ASSERT_TRUE(saved.wait(5000));
                QFile file(path);
                ASSERT_TRUE(file.open(QIODevice::ReadOnly));
                EXPECT_EQ(QString::fromUtf8(file.readAll()), textShown + '\n');
            } else {
                QTest::qWait(50);
                EXPECT_TRUE(saved.isEmpty());
            }
            EXPECT_EQ(picked, pickedBefore + (save ? 1 : 0));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_EQ(view.findChild<QMessageBox *>(), nullptr) << "the box stayed";
        }
    }
}
