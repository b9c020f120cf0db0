#pragma once

#include <QPlainTextEdit>
#include <QStringList>
#include <QTimer>

// A read-only log of lines. Lines are added at display rate, not one repaint per
// event: addLine only queues, and a short timer appends everything queued in one
// edit. Every queued line still becomes its own line, in the order added.
//
// A line is plain text, never markup. Characters that would hide a byte or break the
// line (control bytes, bytes the code page cannot show, line separators) are drawn
// as visible marks in a colour of their own, so one line stays one line.
class LogView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit LogView(QWidget *parent = nullptr);

    void addLine(const QString &line);
    void clearLines();
    // Appends what is queued now (tests, close).
    void flush();
    // The lines as shown, after a flush.
    QStringList lines();

    void setMarkColor(const QColor &color) { m_markColor = color; }

private:
    QStringList m_pending;
    QTimer m_flushTimer;
    QColor m_markColor;
    bool m_hasLines = false; // an empty first line leaves the document looking empty
};
