// The log: how a line is shown, how lines are kept, and the view as a user and a
// screen reader use it.
#include "formats/codepage.h"
#include "logview/logfont.h"
#include "logview/logglyphs.h"
#include "logview/logstore.h"
#include "logview/logtext.h"
#include "logview/logview.h"
#include "support/eventloop.h"
#include "support/input.h"

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <optional>

namespace {

QString escaped(int byte)
{
    return QString(QChar(char16_t(CodePage::kEscapeBase + byte)));
}

// ---- how a line is shown ----

// A stretch of a shown line as LogForEachRun walks it.
struct ShownRun {
    QString text;
    bool mark = false;
    friend bool operator==(const ShownRun &, const ShownRun &) = default;
};

QList<ShownRun> runsOf(const QString &line)
{
    QList<ShownRun> runs;
    LogForEachRun(line, [&](QStringView text, bool mark) {
        runs.append({text.toString(), mark});
        return true;
    });
    return runs;
}

TEST(LogShownText, MarksWhatWouldHideABytePlainTextStaysAsItIs)
{
    const QString rat = QString::fromUcs4(U"\U0001F400"); // its low half falls among the escapes
    const struct {
        QString line;
        QString shown;
    } cases[] = {
        {"Receive Data : hello : 5 Bytes", "Receive Data : hello : 5 Bytes"},
        {"<b>x</b> &amp;", "<b>x</b> &amp;"},
        {"ok" + escaped(0x0D) + escaped(0x0A), "ok<CR><LF>"},
        {escaped(0x00) + escaped(0x1F) + escaped(0x7F), "<NUL><US><DEL>"},
        {escaped(0x80) + escaped(0xFF) + escaped(0xb0), "<x80><xFF><xB0>"},
        {escaped(0x0C) + escaped(0x41), "<FF><x41>"},
        {QString("a") + QChar(0x0A) + QChar(0x09) + "b", "a<LF><HT>b"},
        {QString("a") + QChar(0x2028) + QChar(0x2029) + QChar(0x85), "a<U+2028><U+2029><U+0085>"},
        {QStringLiteral("한글 ü"), QStringLiteral("한글 ü")},
        {rat, rat},
        {QString(QChar(0xD83D)) + "x", "<U+D83D>x"},
        {"x" + QString(QChar(0xDE00)), "x<U+DE00>"},
        {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        EXPECT_EQ(LogShownText(c.line), c.shown);
        EXPECT_EQ(LogShownLength(c.line), c.shown.size());
        // The runs cover the shown text in order, and a mark is exactly its mark.
        qsizetype next = 0;
        for (const ShownRun &run : runsOf(c.line)) {
            EXPECT_EQ(c.shown.mid(next, run.text.size()), run.text);
            EXPECT_GT(run.text.size(), 0);
            if (run.mark) {
                EXPECT_TRUE(run.text.startsWith('<'));
            }
            next += run.text.size();
        }
        EXPECT_EQ(next, c.shown.size());
    }
}

TEST(LogShownText, EveryByteTheCodePageEscapesIsShownDistinctly)
{
    QStringList shown;
    for (int b = 0; b < 256; ++b)
        shown << LogShownText(escaped(b));
    shown.removeDuplicates();
    EXPECT_EQ(shown.size(), 256);
}

TEST(LogShownText, RunsTellMarksFromTheSameTextReceived)
{
    EXPECT_EQ(runsOf("<CR>" + escaped(0x0D) + "z"), (QList<ShownRun>{{"<CR>", false}, {"<CR>", true}, {"z", false}}));
}

// ---- how lines are kept ----

TEST(LogStore, KeepsEveryLineAsAddedAndKnowsWhereItsShownTextLies)
{
    LogStore store;
    // Text as received (escaped control bytes among Latin-1), other scripts, and
    // characters a receive line never holds, such as raw control characters.
    const QStringList added = {"first",
                               "",
                               QStringLiteral("한국어 line"),
                               "ok" + escaped(0x0D) + escaped(0x0A) + escaped(0x7F) + escaped(0x00),
                               "é latin-1 " + escaped(0xFF),
                               QString("raw") + QChar(0x0A) + QChar(0x7F) + QChar(0x00) + "é",
                               QString(QChar(0xDC1F)) + QChar(0x1F)};
    for (const QString &line : added)
        store.append(line);
    ASSERT_EQ(store.size(), added.size());

    QString whole;
    for (qsizetype i = 0; i < added.size(); ++i) {
        EXPECT_EQ(store.at(i), added[i]);
        EXPECT_EQ(store.shownStart(i), whole.size());
        EXPECT_EQ(store.shownLength(i), LogShownText(added[i]).size());
        whole += LogShownText(added[i]) + (i + 1 < added.size() ? "\n" : "");
    }
    EXPECT_EQ(store.shownTotal(), whole.size());
    // Every position maps to the line that holds it, the '\n' after a line included.
    for (qsizetype position = 0; position <= whole.size(); ++position) {
        const qsizetype line = store.lineAtShown(position);
        EXPECT_LE(store.shownStart(line), position);
        EXPECT_LE(position, store.shownStart(line) + store.shownLength(line)) << position;
    }
    EXPECT_EQ(store.lineAtShown(-5), 0);
    EXPECT_EQ(store.lineAtShown(whole.size() + 5), added.size() - 1);

    store.clear();
    EXPECT_TRUE(store.isEmpty());
    EXPECT_EQ(store.shownTotal(), 0);
    store.append(u"again");
    EXPECT_EQ(store.at(0), "again");
}

TEST(LogStore, LinesAcrossPagesAndLargerThanAPageComeBackWhole)
{
    LogStore store;
    QStringList added;
    // Lines of 1000 characters fill pages unevenly; one line is larger than a page,
    // and an empty one follows it.
    for (int i = 0; i < 3000; ++i)
        added << QString(1000, QChar(u'a' + i % 26)) + QString::number(i);
    added.insert(1500, QString(3 << 20, QChar(u'한')));
    added.insert(1501, QString());
    for (const QString &line : added)
        store.append(line);
    ASSERT_EQ(store.size(), added.size());
    for (qsizetype i = 0; i < added.size(); ++i)
        ASSERT_EQ(store.at(i), added[i]) << "line " << i;
}

// ---- the view ----

// A view shown offscreen, with what the tests need to point at its text.
class LogViewTest : public ::testing::Test {
protected:
    LogViewTest()
    {
        view.resize(400, 210);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
        text = QAccessible::queryAccessibleInterface(&view)->textInterface();
    }

    void add(const QStringList &lines)
    {
        for (const QString &line : lines)
            view.addLine(line);
        view.flush();
    }

    // The viewport point in the middle of the character at `position`.
    QPoint pointAt(int position) const
    {
        const QRect cell = text->characterRect(position);
        return view.viewport()->mapFromGlobal(cell.center());
    }

    QString clipboard() const { return QGuiApplication::clipboard()->text(); }

    LogView view;
    QAccessibleTextInterface *text = nullptr;
};

class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

TEST_F(LogViewTest, LinesAppearInOrderAtDisplayRateNotOnePaintPerLine)
{
    PaintCounter counter;
    view.viewport()->installEventFilter(&counter);
    // Status lines come ready made, receive lines as the bytes of each event.
    view.setLineMaker([](QByteArrayView bytes) { return "Receive Data : " + QString::fromLatin1(bytes) + " : 1 Bytes"; });
    view.addLine("Connnected");
    for (int i = 0; i < 200; ++i)
        view.addData(QByteArray::number(i % 10), QDateTime::currentMSecsSinceEpoch());
    view.addLine("DisConnect");
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 0) << "a line was shown before the frame was due";

    // Shown within a frame or two, without a flush from outside, in one paint.
    ASSERT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }, 500));
    EXPECT_LE(counter.paints, 2);
    const QStringList shown = view.lines();
    ASSERT_EQ(shown.size(), 202);
    EXPECT_EQ(shown.first(), "Connnected");
    EXPECT_EQ(shown[150], "Receive Data : 9 : 1 Bytes");
    EXPECT_EQ(shown.last(), "DisConnect");
}

TEST_F(LogViewTest, DataThatReachesTheLogAFrameLateIsShownAtOnceAndInOneFrameWithItsBatch)
{
    PaintCounter counter;
    view.viewport()->installEventFilter(&counter);
    const auto passes = [](int count) {
        for (int i = 0; i < count; ++i)
            QCoreApplication::processEvents();
    };
    // Bytes read a frame ago (handed over with the frame) wait for no second frame.
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    view.addData("fresh", now);
    passes(5);
    EXPECT_EQ(counter.paints, 0) << "data was shown before its frame was due";
    for (int i = 0; i < 30; ++i)
        view.addData(QByteArray::number(i), now - 33 + i);
    EXPECT_EQ(counter.paints, 0) << "a batch is shown after all of it was added, not line by line";
    passes(5);
    EXPECT_EQ(counter.paints, 1);
    ASSERT_EQ(view.lines().size(), 31);
    EXPECT_EQ(view.lines().first(), "fresh");
    EXPECT_EQ(view.lines().last(), "29");
}

TEST_F(LogViewTest, FollowsTheNewestLineUntilTheUserScrollsUp)
{
    QScrollBar *bar = view.verticalScrollBar();
    for (int i = 0; i < 100; ++i)
        view.addLine(QString::number(i));
    view.flush();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(view.viewport()->rect().contains(pointAt(int(view.lines().join('\n').size()) - 1)))
        << "the newest line is out of sight";

    bar->setValue(10);
    add({"more", "and more"});
    EXPECT_EQ(bar->value(), 10);

    bar->setValue(bar->maximum());
    add({"back at the end"});
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(LogViewTest, MouseSelectsCharactersWordsAndLinesAndCopiesWhatIsShown)
{
    add({"Connnected", "Receive Data : ok" + escaped(0x0D) + " : 3 Bytes", "DisConnect"});
    const QString second = "Receive Data : ok<CR> : 3 Bytes";
    const int start = 11; // where the second line starts: "Connnected\n"
    QWidget *viewport = view.viewport();

    // Drag from the first character of "Data" to past the end of the line.
    const QPoint from = pointAt(start + 8);
    const QPoint to(viewport->width() - 2, from.y());
    sendDrag(viewport, from, to);
    EXPECT_EQ(view.selectedText(), "Data : ok<CR> : 3 Bytes");
    view.copy();
    EXPECT_EQ(clipboard(), "Data : ok<CR> : 3 Bytes");

    // Shift and a click extend the selection from where it started.
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, pointAt(start + 2));
    EXPECT_EQ(view.selectedText(), "ceive ");

    QTest::mouseDClick(viewport, Qt::LeftButton, {}, pointAt(start + 10));
    EXPECT_EQ(view.selectedText(), "Data");
    QTest::mousePress(viewport, Qt::LeftButton, {}, pointAt(start + 10));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, pointAt(start + 10));
    EXPECT_EQ(view.selectedText(), second) << "a third click selects the line";

    // A drag over lines takes the breaks between them.
    sendDrag(viewport, pointAt(6), pointAt(start + second.size() + 1 + 3));
    EXPECT_EQ(view.selectedText(), "cted\n" + second + "\nDis");

    // A plain click only places the caret.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, pointAt(3));
    EXPECT_FALSE(view.hasSelection());
    EXPECT_EQ(view.cursorPosition(), 3);
}

TEST_F(LogViewTest, KeyboardMovesTheCaretSelectsAndCopies)
{
    add({"alpha beta", "alpine", "delta epsilon"});
    view.setFocus();
    auto key = [&](Qt::Key k, Qt::KeyboardModifiers m = {}) { QTest::keyClick(&view, k, m); };

    key(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(view.cursorPosition(), 0);
    key(Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(view.selectedText(), "alpha beta");
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard(), "alpha beta");

    // Down keeps the column; a selection over a line break copies the break.
    key(Qt::Key_Home);
    key(Qt::Key_Right);
    key(Qt::Key_Right);
    key(Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(view.selectedText(), "pha beta\nal");
    key(Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(view.selectedText(), "pha beta\nalpine");

    // An arrow without Shift drops the selection at its near end.
    key(Qt::Key_Left);
    EXPECT_FALSE(view.hasSelection());
    EXPECT_EQ(view.cursorPosition(), 2);

    key(Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(view.selectedText(), "pha beta\nalpine\ndelta epsilon");
    key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(view.selectedText(), view.lines().join('\n'));
    key(Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(view.cursorPosition(), QString("alpha beta\nalpine\ndelta ").size());
}

TEST_F(LogViewTest, ClearingDropsLinesQueuedLinesAndTheSelection)
{
    add({"one", "two"});
    view.addLine("queued");
    view.selectAll();
    view.clearLines();
    EXPECT_TRUE(view.lines().isEmpty());
    EXPECT_FALSE(view.hasSelection());
    EXPECT_EQ(text->characterCount(), 0);
    add({"three"});
    EXPECT_EQ(view.lines(), QStringList({"three"}));
}

// Which rows of the viewport hold pixels of a colour.
std::optional<QRect> areaOf(const QImage &image, QColor colour)
{
    QRect area;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == colour)
                area |= QRect(x, y, 1, 1);
    return area.isNull() ? std::nullopt : std::optional(area);
}

TEST_F(LogViewTest, MarksStandOutFromTheSameCharactersReceivedAsText)
{
    const QColor mark(255, 0, 0);
    view.setMarkColor(mark);
    add({"<CR>" + escaped(0x0D)});
    const QImage image = view.viewport()->grab().toImage();
    const std::optional<QRect> marked = areaOf(image, mark);
    ASSERT_TRUE(marked) << "no mark was drawn in the mark colour";
    // The received "<CR>" is drawn in the text colour, the mark after it in the mark
    // colour: the marked pixels all lie right of the received text.
    const QPoint receivedEnd = pointAt(3), markStart = pointAt(4);
    EXPECT_GT(marked->left(), receivedEnd.x());
    EXPECT_LE(marked->left(), markStart.x());
    EXPECT_TRUE(areaOf(image, view.palette().color(QPalette::Text)));
}

// The view's own glyph drawing against Qt's: the same pixels, or left to Qt.
class LogGlyphsTest : public ::testing::Test {
protected:
    // Glyphs of Latin-1 text at positions that overlap, fall between pixels, reach
    // past the image's edges and sit on several baselines.
    void place(const LogFont &font, int seed)
    {
        glyphs.clear();
        positions.clear();
        std::uint32_t state = std::uint32_t(seed) * 2654435761u + 1;
        const auto next = [&state](std::uint32_t range) {
            state = state * 1664525u + 1013904223u;
            return (state >> 8) % range;
        };
        for (int i = 0; i < 300; ++i) {
            const QChar c(char16_t(0x21 + next(0xFF - 0x21)));
            if (const quint32 glyph = font.glyph(c); glyph != 0 && (c.unicode() < 0x7F || c.unicode() > 0xA0)) {
                glyphs.push_back(glyph);
                positions.push_back(QPointF(qreal(next(2600)) / 10.0 - 20, qreal(10 + 17 * next(5))));
            }
        }
    }

    // Qt's own drawing of the same glyphs, as the view would ask for it.
    QImage drawnByQt(QImage image, const LogFont &font, QPoint offset, const QRegion &painted, const QColor &colour)
    {
        QPainter painter(&image);
        painter.translate(offset);
        painter.setClipRegion(painted);
        QGlyphRun run;
        run.setRawFont(font.rawFont());
        run.setRawData(glyphs.data(), positions.data(), int(glyphs.size()));
        painter.setPen(colour);
        painter.drawGlyphRun(QPointF(0, 0), run);
        return image;
    }

    std::vector<quint32> glyphs;
    std::vector<QPointF> positions;
};

TEST_F(LogGlyphsTest, SetsTheSamePixelsQtDraws)
{
    QFont proportional("DejaVu Sans");
    proportional.setPointSizeF(9.3); // advances that fall between pixels
    QFont slanted("DejaVu Serif");
    slanted.setPixelSize(17);
    slanted.setBold(true);
    slanted.setItalic(true); // glyphs that reach into their neighbours
    const struct {
        QFont font;
        QImage::Format format;
        QPoint offset;
        QRegion painted;
    } cases[] = {
        {QFont("DejaVu Sans Mono", 10), QImage::Format_RGB32, {0, 0}, QRect(0, 0, 260, 100)},
        {QFont("DejaVu Sans Mono", 10), QImage::Format_ARGB32_Premultiplied, {7, 3}, QRect(15, 9, 90, 41)},
        {proportional, QImage::Format_ARGB32, {-5, 11}, QRegion(0, 0, 40, 100) + QRegion(80, 20, 70, 30)},
        {proportional, QImage::Format_RGB32, {3, -2}, QRect(-10, -10, 400, 200)},
        {slanted, QImage::Format_ARGB32_Premultiplied, {1, 1}, QRect(30, 0, 150, 70)},
        {QFont("NanumGothic", 11), QImage::Format_RGB32, {0, 5}, QRect(0, 0, 250, 100)},
    };
    int seed = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(seed);
        const LogFont font(c.font);
        place(font, ++seed);
        for (const QColor &colour : {QColor(Qt::black), QColor(200, 30, 90)}) {
            QImage background(250, 100, c.format);
            background.fill(QColor(250, 250, 240));
            const QImage expected = drawnByQt(background, font, c.offset, c.painted, colour);

            QImage image = background.copy();
            QPainter painter(&image);
            painter.translate(c.offset);
            LogGlyphs own;
            own.setFont(font.rawFont());
            const LogGlyphs::Surface surface = LogGlyphs::surfaceOf(painter, c.painted);
            ASSERT_EQ(surface.image, &image);
            ASSERT_TRUE(own.draw(surface, glyphs.data(), positions.data(), qsizetype(glyphs.size()), colour));
            painter.end();
            EXPECT_NE(image, background) << "nothing was drawn";
            EXPECT_EQ(image, expected);
        }
    }
}

TEST_F(LogGlyphsTest, LeavesToQtWhatItCannotRepeatExactly)
{
    const LogFont font(QFont("DejaVu Sans Mono", 10));
    place(font, 1);
    QImage image(250, 100, QImage::Format_RGB32);
    image.fill(Qt::white);
    const QImage before = image.copy();
    LogGlyphs own;
    own.setFont(font.rawFont());
    {
        // A colour that is not opaque is blended, not set.
        QPainter painter(&image);
        const LogGlyphs::Surface surface = LogGlyphs::surfaceOf(painter, image.rect());
        EXPECT_FALSE(own.draw(surface, glyphs.data(), positions.data(), qsizetype(glyphs.size()), QColor(0, 0, 0, 128)));
    }
    {
        // Antialiased glyphs are blended too.
        QFont smooth("DejaVu Sans Mono", 10);
        smooth.setStyleStrategy(QFont::PreferAntialias);
        LogGlyphs blended;
        blended.setFont(QRawFont::fromFont(smooth));
        QPainter painter(&image);
        const LogGlyphs::Surface surface = LogGlyphs::surfaceOf(painter, image.rect());
        EXPECT_FALSE(blended.draw(surface, glyphs.data(), positions.data(), qsizetype(glyphs.size()), Qt::black));
    }
    EXPECT_EQ(image, before);
    {
        // Scaled, or not a 32-bit image: no surface.
        QPainter scaled(&image);
        scaled.scale(2, 2);
        EXPECT_EQ(LogGlyphs::surfaceOf(scaled, image.rect()).image, nullptr);
    }
    QImage indexed(50, 50, QImage::Format_RGB16);
    QPainter painter(&indexed);
    EXPECT_EQ(LogGlyphs::surfaceOf(painter, indexed.rect()).image, nullptr);
}

TEST_F(LogViewTest, ShowsTheSamePixelsDrawnByItselfAsByQt)
{
    // Into a 32-bit image the view sets its glyphs itself; into a 24-bit one, which
    // holds the same colours, Qt draws them: text, marks and a selection come out
    // the same.
    view.setMarkColor(QColor(0, 0, 255));
    QStringList lines;
    for (int i = 0; i < 12; ++i)
        lines << QString("Receive Data : T=2%1.5 H=40.%2 caf\u00e9 ~|{}").arg(i).arg(i % 7) + escaped(0x0D) + escaped(0x0A)
                     + QString(" : %1 Bytes").arg(20 + i);
    add(lines);
    view.setSelection(30, 140);
    QImage byQt(view.viewport()->size(), QImage::Format_RGB888);
    view.viewport()->render(&byQt);
    QImage own(view.viewport()->size(), QImage::Format_RGB32);
    view.viewport()->render(&own);
    EXPECT_EQ(own, byQt.convertToFormat(QImage::Format_RGB32));
}

// ---- every character drawn whole ----

// The fonts a log is shown in: the default one and DejaVu Sans Mono, at every size
// from 8 to 20 pixels.
std::vector<QFont> logFonts()
{
    std::vector<QFont> fonts;
    for (const QString &family : {QApplication::font().family(), QStringLiteral("DejaVu Sans Mono")}) {
        for (int pixels = 8; pixels <= 20; ++pixels) {
            QFont font(family);
            font.setPixelSize(pixels);
            fonts.push_back(font);
        }
    }
    return fonts;
}

// What sits highest and lowest: low lines, descenders, accents over capitals, and
// the descender-heavy letters of Cyrillic, Greek and Hangul (Hangul from a fallback
// font).
const QStringList kTallAndDeep = {
    QStringLiteral(u"ERR_TIMEOUT __init__ |gjpqy ÀÉ"),
    QStringLiteral(u"ķļņ ĺľ Ģģ ‗ Åý"),
    QStringLiteral(u"Щуфдрй ЦДЁЙ ђџ"),
    QStringLiteral(u"βγζηξρφχψς ΐΰ"),
    QStringLiteral(u"한글 값뷁훑읊똠"),
    QStringLiteral(u"ERR_TIMEOUT 한글 щ φ ÀÉ _"),
};

class LogRowsTest : public LogViewTest {
protected:
    void SetUp() override
    {
        // The project's fonts: DejaVu for the logs, fonts-nanum for Hangul.
        ASSERT_EQ(QFontInfo(logFonts().front()).family(), "DejaVu Sans");
        ASSERT_EQ(QFontInfo(logFonts().back()).family(), "DejaVu Sans Mono");
        ASSERT_TRUE(QFontDatabase::families(QFontDatabase::Korean).contains("NanumGothic"))
            << "fonts-nanum is not installed";
    }

    // The pixels on screen: what the view's last paints left in the window's backing
    // store, however much of it each paint painted.
    QImage onScreen() const
    {
        return view.screen()->grabWindow(view.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    }
};

// The pixels of `image` in `area` that are not `background`.
int inked(const QImage &image, const QRect &area, QRgb background)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += image.pixel(x, y) != background;
    return count;
}

TEST_F(LogRowsTest, RowsPaintedAloneLookAsInAFullRepaint)
{
    // Lines added one at a time paint only their own row, first into an empty part
    // of the view, then, once it is full, at the bottom of rows moved up.
    for (const QFont &font : logFonts()) {
        SCOPED_TRACE(QFontInfo(font).family().toStdString() + " " + std::to_string(font.pixelSize()) + " px");
        view.clearLines();
        view.setFont(font);
        QCoreApplication::processEvents();
        const int rows = 210 / LogFont(font).lineHeight();
        for (int i = 0; i < rows + 4; ++i) {
            add({kTallAndDeep[i % kTallAndDeep.size()]});
            QCoreApplication::processEvents();
            if (i == rows / 2) {
                const QImage appended = onScreen();
                view.viewport()->repaint();
                ASSERT_EQ(appended, onScreen()) << "rows appended into an empty view";
            }
        }
        const QImage scrolled = onScreen();
        view.viewport()->repaint();
        ASSERT_EQ(scrolled, onScreen()) << "rows appended at the bottom";
    }
}

TEST_F(LogRowsTest, EveryCharacterInksWhollyWithinItsRow)
{
    // Each character on a line of its own: its row holds every pixel that the
    // character sets when drawn unclipped, in a tall image, and nothing reaches
    // beyond the rows.
    QString characters;
    for (const QString &line : kTallAndDeep) {
        for (const QChar c : line) {
            if (c != ' ' && !characters.contains(c))
                characters += c;
        }
    }
    view.resize(200, 2000);
    view.clearFocus(); // no caret
    const QRgb background = view.palette().color(QPalette::Base).rgb();
    for (const QFont &font : logFonts()) {
        SCOPED_TRACE(QFontInfo(font).family().toStdString() + " " + std::to_string(font.pixelSize()) + " px");
        view.clearLines();
        view.setFont(font);
        QStringList lines;
        for (const QChar c : characters)
            lines << QString(c);
        add(lines);
        const QImage shown = view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const LogFont metrics(font);
        const int top = 4; // the view's margin
        // The view's rows, grown for the Hangul of the fallback font if need be.
        const int height = text->characterRect(0).height();
        ASSERT_GE(height, metrics.lineHeight());
        ASSERT_LE(top + height * characters.size(), shown.height());
        int inRows = 0;
        for (qsizetype i = 0; i < characters.size(); ++i) {
            SCOPED_TRACE(QString(characters[i]).toStdString());
            QImage alone(4 * height, 5 * height, QImage::Format_RGB32);
            alone.fill(background);
            {
                QPainter painter(&alone);
                painter.setFont(metrics.font());
                painter.drawText(QPointF(height, 2 * height), QString(characters[i]));
            }
            const int whole = inked(alone, alone.rect(), background);
            EXPECT_GT(whole, 0);
            const int row = inked(shown, QRect(0, top + int(i) * height, shown.width(), height), background);
            EXPECT_EQ(row, whole);
            inRows += row;
        }
        EXPECT_EQ(inked(shown, shown.rect(), background), inRows) << "pixels set outside every row";
    }
}

TEST_F(LogViewTest, AFontChangeMeasuresTheLinesInViewAtOnceAndTheRestAfterwards)
{
    // The widest line far above the view, a narrower one in it.
    QStringList lines = {QString(600, 'w')};
    for (int i = 0; i < 5000; ++i)
        lines << QString::number(i);
    lines << QString(300, 'w');
    QFont font("DejaVu Sans Mono");
    font.setPixelSize(14);
    LogView fontFirst; // the same lines with the font set before them
    fontFirst.resize(view.size());
    fontFirst.setFont(font);
    fontFirst.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fontFirst));
    for (const QString &line : lines)
        fontFirst.addLine(line);
    fontFirst.flush();
    add(lines);
    QCoreApplication::processEvents(); // the bars are laid out after the change
    QScrollBar *horizontal = view.horizontalScrollBar();
    const int widest = fontFirst.horizontalScrollBar()->maximum();
    ASSERT_GT(widest, 0);

    view.setFont(font);
    EXPECT_GT(horizontal->maximum(), 0) << "the line in view was not measured";
    EXPECT_LT(horizontal->maximum(), widest) << "every line was measured at once";
    EXPECT_TRUE(runUntil([&] { return horizontal->maximum() == widest; }, std::chrono::seconds(10)));
    EXPECT_EQ(horizontal->maximum(), widest);

    // Cleared while the lines are measured: nothing is measured of the lines gone.
    font.setPixelSize(9);
    view.setFont(font);
    view.clearLines();
    add({"short"});
    runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(horizontal->maximum(), 0);
}

TEST_F(LogViewTest, ScreenReaderReadsLinesSelectionAndCaretThroughTheTextInterface)
{
    add({"first line", "second", "third one"});
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(&view);
    EXPECT_EQ(face->role(), QAccessible::EditableText);
    EXPECT_TRUE(face->state().readOnly);
    EXPECT_TRUE(face->state().multiLine);

    const QString whole = "first line\nsecond\nthird one";
    ASSERT_EQ(text->characterCount(), whole.size());
    EXPECT_EQ(text->text(0, text->characterCount()), whole);
    EXPECT_EQ(text->text(6, 14), "line\nsec");

    const struct {
        int offset;
        QAccessible::TextBoundaryType boundary;
        QString at, before, after;
    } cases[] = {
        {13, QAccessible::LineBoundary, "second\n", "first line\n", "third one"},
        {10, QAccessible::LineBoundary, "first line\n", "", "second\n"},
        {2, QAccessible::CharBoundary, "r", "i", "s"},
        {7, QAccessible::WordBoundary, "line", " ", "\n"},
        {20, QAccessible::WordBoundary, "third", "\n", " "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.offset);
        int start = -1, end = -1;
        EXPECT_EQ(text->textAtOffset(c.offset, c.boundary, &start, &end), c.at);
        EXPECT_EQ(whole.mid(start, end - start), c.at);
        EXPECT_EQ(text->textBeforeOffset(c.offset, c.boundary, &start, &end), c.before);
        EXPECT_EQ(text->textAfterOffset(c.offset, c.boundary, &start, &end), c.after);
    }

    text->setSelection(0, 11, 17);
    EXPECT_EQ(view.selectedText(), "second");
    int start = 0, end = 0;
    ASSERT_EQ(text->selectionCount(), 1);
    text->selection(0, &start, &end);
    EXPECT_EQ(std::pair(start, end), std::pair(11, 17));
    EXPECT_EQ(text->cursorPosition(), 17);
    text->removeSelection(0);
    EXPECT_EQ(text->selectionCount(), 0);
    text->setCursorPosition(3);
    EXPECT_EQ(view.cursorPosition(), 3);

    // Where a character is drawn and which character is at a point agree.
    for (int offset : {0, 4, 11, 20}) {
        const QRect cell = text->characterRect(offset);
        EXPECT_EQ(text->offsetAtPoint(cell.center()), offset);
    }
}

TEST_F(LogViewTest, DoubleClickAndScreenReaderTakeTheSameWord)
{
    const QString rat = QString::fromUcs4(U"\U0001F400");
    add({"Receive Data : ok" + escaped(0x0D) + " : 3 Bytes", "x" + rat + " y-z", "", "end"});
    const QString whole = view.lines().join('\n');
    for (int offset = 0; offset < whole.size(); ++offset) {
        if (whole[offset].isLowSurrogate())
            continue; // half of the pair: no character of its own
        int start = -1, end = -1;
        const QString word = text->textAtOffset(offset, QAccessible::WordBoundary, &start, &end);
        // Anywhere on the character, its right half included.
        const QRect cell = text->characterRect(offset);
        for (const QPoint at : {cell.center(), QPoint(cell.right(), cell.center().y())}) {
            SCOPED_TRACE(std::to_string(offset) + " at x " + std::to_string(at.x() - cell.left()));
            QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, view.viewport()->mapFromGlobal(at));
            EXPECT_EQ(view.selectedText(), word);
            EXPECT_EQ(text->offsetAtPoint(at), offset);
        }
    }
}

TEST_F(LogViewTest, ScrollBarsShowOnlyWhileThereIsSomewhereToScroll)
{
    QScrollBar *vertical = view.verticalScrollBar();
    QScrollBar *horizontal = view.horizontalScrollBar();
    auto shown = [&] {
        QCoreApplication::processEvents(); // the bars are laid out after the change
        return std::pair(vertical->isVisible(), horizontal->isVisible());
    };
    add({"short"});
    EXPECT_EQ(shown(), std::pair(false, false));
    for (int i = 0; i < 100; ++i)
        view.addLine(QString::number(i));
    view.flush();
    EXPECT_EQ(shown(), std::pair(true, false));
    add({QString(500, 'w')});
    EXPECT_EQ(shown(), std::pair(true, true));
    view.clearLines();
    EXPECT_EQ(shown(), std::pair(false, false));
}

TEST_F(LogViewTest, NewLinesRepaintNoScrollBarThatLooksTheSame)
{
    // So many lines that a few more move the handle by less than a pixel, and one
    // wide line so that both bars show; the horizontal one does not change at all.
    QStringList lines;
    for (int i = 0; i < 20000; ++i)
        lines << QString::number(i);
    lines << QString(500, 'w');
    add(lines);
    QTest::qWait(100);
    ASSERT_TRUE(view.horizontalScrollBar()->isVisible());

    PaintCounter vertical, horizontal, frame;
    view.verticalScrollBar()->installEventFilter(&vertical);
    view.horizontalScrollBar()->installEventFilter(&horizontal);
    view.installEventFilter(&frame);
    for (int i = 0; i < 5; ++i) {
        add({"more"});
        QTest::qWait(40);
    }
    EXPECT_EQ(horizontal.paints, 0) << "the bars were laid out again for a change of range";
    EXPECT_LE(vertical.paints, 1);
    EXPECT_LE(frame.paints, 1);
}

} // namespace

TEST_F(LogRowsTest, ColumnsScrolledIntoViewLookAsInAFullRepaint)
{
    // Scrolled sideways a few pixels at a time, there and back, the rows move as they
    // are and only the columns that come into view are painted; a character cut at
    // the left edge of the text looks the same either way, selected or not.
    for (const LogTimes times : {LogTimes::None, LogTimes::TimeOfDay}) {
        SCOPED_TRACE(int(times));
        view.clearLines();
        view.setTimes(times);
        for (int i = 0; i < 6; ++i)
            add({QString("jy_ERR_TIMEOUT __init__ gjpqy |_| ").repeated(8 + i)}); // j's ink reaches left of it
        view.setSelection(40, 500);
        QCoreApplication::processEvents();
        QScrollBar *bar = view.horizontalScrollBar();
        for (int step = 0; step < 24; ++step) {
            bar->setValue(bar->value() + (step < 12 ? 3 : -3));
            QCoreApplication::processEvents();
            const QImage scrolled = onScreen();
            view.viewport()->repaint();
            ASSERT_EQ(scrolled, onScreen()) << "scrolled to " << bar->value();
        }
    }
}
