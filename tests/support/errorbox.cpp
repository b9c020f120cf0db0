/*
 * Counts the message boxes on screen, and adds up line by line how many reports a box's text
 * stands for.
 */
#include "support/errorbox.h"

#include <QApplication>
#include <QMessageBox>
#include <QRegularExpression>

int visibleErrorBoxes()
{
    int boxes = 0;
    for (QWidget *widget : QApplication::topLevelWidgets())
        boxes += qobject_cast<QMessageBox *>(widget) && widget->isVisible();
    return boxes;
}

qsizetype reportsInBox(const QString &boxText)
{
    static const QRegularExpression repeated(QStringLiteral(" \\((\\d+) times\\)$"));
    static const QRegularExpression more(QStringLiteral("^\\.\\.\\. and (\\d+) more errors$"));
    qsizetype reports = 0;
    // "A (3 times)", "B" and "... and 5 more errors" give 3 + 1 + 5 = 9. An empty text splits into
    // one empty line and so counts as 1.
    for (const QString &line : boxText.split(QLatin1Char('\n'))) {
        if (const auto m = more.match(line); m.hasMatch())
            reports += m.captured(1).toLongLong();
        else if (const auto r = repeated.match(line); r.hasMatch())
            reports += r.captured(1).toLongLong();
        else
            reports += 1;
    }
    return reports;
}
