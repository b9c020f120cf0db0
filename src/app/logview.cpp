#include "logview.h"

#include "codepage.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// About one frame: often enough to look live, rarely enough that a flood of tiny
// receive events costs one layout per frame instead of one per event.
constexpr auto kFlushInterval = std::chrono::milliseconds(16);

// The visible mark for a character that must not be shown as itself, or a null
// string for an ordinary character: control bytes by their ASCII names, other
// bytes that are no text by their value, all inside angle brackets. Plain ASCII, so
// every font has the glyphs; the mark colour tells a mark from the same characters
// received as text.
QString markFor(QChar c)
{
    static constexpr const char *controlNames[] = {
        "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS", "HT", "LF",
        "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
        "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US",
    };
    int byte = CodePage::escapedByte(c);
    if (byte < 0 && (c.unicode() < 0x20 || c.unicode() == 0x7F))
        byte = c.unicode();
    if (byte >= 0 && byte < 0x20)
        return QStringLiteral("<%1>").arg(QLatin1String(controlNames[byte]));
    if (byte == 0x7F)
        return QStringLiteral("<DEL>");
    if (byte >= 0)
        return QStringLiteral("<%1>").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
    const auto category = c.category();
    if (category == QChar::Separator_Line || category == QChar::Separator_Paragraph
        || category == QChar::Other_Control)
        return QStringLiteral("<U+%1>").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
    return {};
}

} // namespace

LogView::LogView(QWidget *parent) : QPlainTextEdit(parent), m_markColor(Qt::blue)
{
    setReadOnly(true);
    setUndoRedoEnabled(false);
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(kFlushInterval);
    connect(&m_flushTimer, &QTimer::timeout, this, &LogView::flush);
}

void LogView::addLine(const QString &line)
{
    m_pending.append(line);
    if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

void LogView::clearLines()
{
    m_pending.clear();
    m_flushTimer.stop();
    m_hasLines = false;
    clear();
}

void LogView::flush()
{
    m_flushTimer.stop();
    if (m_pending.isEmpty())
        return;

    QScrollBar *bar = verticalScrollBar();
    const bool followEnd = bar->value() == bar->maximum();

    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    QTextCharFormat plain;
    QTextCharFormat mark;
    mark.setForeground(m_markColor);
    for (const QString &line : std::as_const(m_pending)) {
        if (m_hasLines)
            cursor.insertBlock();
        m_hasLines = true;
        qsizetype runStart = 0;
        for (qsizetype i = 0; i < line.size(); ++i) {
            const QString shown = markFor(line.at(i));
            if (shown.isNull())
                continue;
            if (i > runStart)
                cursor.insertText(line.mid(runStart, i - runStart), plain);
            cursor.insertText(shown, mark);
            runStart = i + 1;
        }
        if (runStart < line.size())
            cursor.insertText(line.mid(runStart), plain);
    }
    cursor.endEditBlock();
    m_pending.clear();

    if (followEnd)
        bar->setValue(bar->maximum());
}

QStringList LogView::lines()
{
    flush();
    QStringList result;
    if (!m_hasLines)
        return result;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        result << block.text();
    return result;
}
