// What a screen reader is given of a long log: a bounded window about the caret,
// offsets into it that agree with the view, and change events that are bounded and
// tell a reader's copy of the text exactly how it changed.
#include "formats/codepage.h"
#include "formats/loglines.h"
#include "logview/logaccessible.h"
#include "logview/logview.h"

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QDateTime>
#include <QTest>
#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

constexpr int kWindow = int(LogReadWindow::kMostCharacters);

// A text change as a screen reader hears it.
struct Heard {
    QAccessible::Event type;
    int position;
    QString removed;
    QString inserted;
};
std::vector<Heard> heard;

void hear(QAccessibleEvent *event)
{
    switch (event->type()) {
    case QAccessible::TextInserted: {
        const auto *e = static_cast<QAccessibleTextInsertEvent *>(event);
        heard.push_back({e->type(), e->changePosition(), {}, e->textInserted()});
        break;
    }
    case QAccessible::TextRemoved: {
        const auto *e = static_cast<QAccessibleTextRemoveEvent *>(event);
        heard.push_back({e->type(), e->changePosition(), e->textRemoved(), {}});
        break;
    }
    case QAccessible::TextUpdated: {
        const auto *e = static_cast<QAccessibleTextUpdateEvent *>(event);
        heard.push_back({e->type(), e->changePosition(), e->textRemoved(), e->textInserted()});
        break;
    }
    default:
        break;
    }
}

QByteArray reading(int n)
{
    return "T=" + QByteArray::number(n) + " H=" + QByteArray::number(n % 97) + "\r\n";
}

// A receive log offscreen with accessibility on, and a reader that keeps its own
// copy of the text from the events alone, as a screen reader's cache does.
class LogReaderTest : public ::testing::Test {
protected:
    LogReaderTest()
    {
        view.setLineMaker([](QByteArrayView bytes) {
            return ReceiveLogLine(CodePage::system().toText(bytes.toByteArray()), bytes.size());
        });
        view.resize(500, 300);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
        SetLogAccessibleListener(hear);
        text = QAccessible::queryAccessibleInterface(&view)->textInterface();
        heard.clear();
    }
    ~LogReaderTest() override
    {
        SetLogAccessibleListener(nullptr);
    }

    void receive(int lines)
    {
        for (int i = 0; i < lines; ++i)
            view.addData(reading(next++), QDateTime::currentMSecsSinceEpoch());
        view.flush();
    }

    // Applies what was heard since the last call to the reader's copy, checking that
    // each removal removes what the copy holds there and that no event is longer
    // than the window.
    void applyHeard()
    {
        for (const Heard &h : heard) {
            ASSERT_LE(h.removed.size(), kWindow);
            ASSERT_LE(h.inserted.size(), kWindow);
            ASSERT_LE(h.position + h.removed.size(), copy.size());
            ASSERT_EQ(copy.mid(h.position, h.removed.size()), h.removed) << "removed at " << h.position;
            copy.remove(h.position, h.removed.size());
            copy.insert(h.position, h.inserted);
        }
        heard.clear();
    }

    // The reader's text is the window of the log that holds the caret, in whole
    // lines, and it is what the events told.
    void expectTheReaderAgrees(const char *step)
    {
        SCOPED_TRACE(step);
        applyHeard();
        const QString whole = view.lines().join('\n');
        const int count = text->characterCount();
        ASSERT_LE(count, kWindow);
        const QString window = text->text(0, INT_MAX);
        ASSERT_EQ(window.size(), count);
        EXPECT_EQ(text->text(-7, INT_MAX), window);
        EXPECT_EQ(copy, window) << "the events told another text";
        const std::int64_t start = view.cursorPosition() - text->cursorPosition();
        ASSERT_GE(start, 0);
        EXPECT_EQ(whole.mid(start, count), window);
        EXPECT_TRUE(start == 0 || whole[start - 1] == '\n') << "the window starts mid-line";
        EXPECT_TRUE(start + count == whole.size() || whole[start + count - 1] == '\n') << "the window ends mid-line";
        if (whole.size() > kWindow)
            EXPECT_GT(count, kWindow - 100) << "the window is not filled";
        else
            EXPECT_EQ(count, whole.size()) << "a short log is given whole";
    }

    LogView view;
    QAccessibleTextInterface *text = nullptr;
    QString copy; // the reader's
    int next = 0;
};

TEST_F(LogReaderTest, TheReaderIsGivenABoundedWindowAboutTheCaretWithOffsetsThatRoundTrip)
{
    receive(40'000); // about 1.5 M characters
    const QString whole = view.lines().join('\n');
    ASSERT_GT(whole.size(), 20 * kWindow);

    for (const std::int64_t caret : {std::int64_t(0), std::int64_t(whole.size() / 2), std::int64_t(whole.size())}) {
        SCOPED_TRACE(caret);
        view.setSelection(caret, caret);
        const int count = text->characterCount();
        ASSERT_LE(count, kWindow);
        const int offset = text->cursorPosition();
        const std::int64_t start = caret - offset;
        ASSERT_GE(start, 0);
        ASSERT_LE(offset, count);

        // Offsets of the window are positions of the log less its start, both ways.
        for (const int at : {0, count / 3, count / 2, count - 1}) {
            int from = -1, to = -1;
            const QString line = text->textAtOffset(at, QAccessible::LineBoundary, &from, &to);
            EXPECT_EQ(line, whole.mid(start + from, to - from));
            EXPECT_TRUE(line.endsWith('\n') || start + to == whole.size());
            EXPECT_LE(from, at);
            EXPECT_GT(to, at);
        }
        int from = -1, to = -1;
        const QString word = text->textAtOffset(offset, QAccessible::WordBoundary, &from, &to);
        EXPECT_EQ(word, whole.mid(start + from, to - from));
        // Nothing before the window's start, nothing after its end.
        EXPECT_EQ(text->textBeforeOffset(0, QAccessible::LineBoundary, &from, &to), QString());
        EXPECT_EQ(text->textAfterOffset(count, QAccessible::LineBoundary, &from, &to), QString());
        EXPECT_EQ(text->textAtOffset(0, QAccessible::NoBoundary, &from, &to).size(), count);

        // The reader moves the caret and selects within the window.
        text->setCursorPosition(count / 2);
        EXPECT_EQ(view.cursorPosition(), start + count / 2);
        EXPECT_EQ(text->cursorPosition(), count / 2);
        text->setSelection(0, count / 2, count / 2 + 30);
        EXPECT_EQ(view.selectedText(), whole.mid(start + count / 2, 30));
        text->selection(0, &from, &to);
        EXPECT_EQ(std::pair(from, to), std::pair(count / 2, count / 2 + 30));
    }

    // A selection of everything is seen as far as the window goes.
    view.selectAll();
    int from = -1, to = -1;
    ASSERT_EQ(text->selectionCount(), 1);
    text->selection(0, &from, &to);
    EXPECT_EQ(std::pair(from, to), std::pair(0, text->characterCount()));
    EXPECT_EQ(text->cursorPosition(), text->characterCount());
}

TEST_F(LogReaderTest, EveryChangeIsToldInBoundedEventsThatKeepTheReadersCopyRight)
{
    // Lines a frame at a time: the window takes them in up to its bound, the caret at
    // the start staying in it.
    for (int frame = 0; frame < 30; ++frame)
        receive(100);
    expectTheReaderAgrees("lines added, caret at the start");
    for (int frame = 0; frame < 30; ++frame)
        receive(100);
    expectTheReaderAgrees("lines added past the window's bound");

    // At the end, the window follows new lines, a frame or a flood at a time.
    view.setSelection(0, view.lines().join('\n').size());
    expectTheReaderAgrees("everything selected");
    const int caretAtEnd = text->cursorPosition();
    receive(50);
    expectTheReaderAgrees("lines added, caret at the end");
    EXPECT_LT(text->cursorPosition(), caretAtEnd) << "the window did not follow the end";
    EXPECT_TRUE(text->text(0, INT_MAX).endsWith(view.lines().constLast()));
    // More than the window in one frame: it keeps the caret's line and fills up.
    receive(20'000);
    expectTheReaderAgrees("a flood in one frame");
    EXPECT_FALSE(text->text(0, INT_MAX).endsWith(view.lines().constLast()));
    QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
    expectTheReaderAgrees("caret to the end");
    EXPECT_TRUE(text->text(0, INT_MAX).endsWith(view.lines().constLast()));

    // The caret moved far and near: the window moves seldom, and only in bounds.
    const std::int64_t length = view.lines().join('\n').size();
    for (const std::int64_t caret : {length / 2, length / 2 + 100, length / 2 + 30'000, std::int64_t(5)}) {
        view.setSelection(caret, caret);
        expectTheReaderAgrees("caret moved");
    }
    view.setSelection(length / 2, length / 2);
    applyHeard();
    view.setSelection(length / 2 + 1000, length / 2 + 1000);
    EXPECT_TRUE(heard.empty()) << "a short move moved the window";

    for (const LogForm form : {LogForm::Hex, LogForm::HexDump, LogForm::Text}) {
        view.setForm(form);
        expectTheReaderAgrees("view switched");
    }

    view.clearLines();
    expectTheReaderAgrees("cleared");
    EXPECT_EQ(text->characterCount(), 0);
    receive(3);
    expectTheReaderAgrees("lines after the clear");
}

} // namespace
