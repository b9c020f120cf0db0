#pragma once

// The GoogleTest fixture of the window tests: a main window on a pseudo-terminal,
// shown offscreen (support/windowonpty.h), whose clicks and Connect are checked.
#include "support/windowonpty.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

// Both let Qt's events go on while they wait, and sleep between them: a test that
// measures the program's CPU time must not spend it itself.
inline bool waitFor(const std::function<bool()> &done, int milliseconds = 3000)
{
    return QTest::qWaitFor(done, milliseconds);
}

inline void pause(int milliseconds)
{
    QTest::qWait(milliseconds);
}

// A box belongs over its window: its centre lies within the window's frame, wherever
// the window is on the screen.
inline ::testing::AssertionResult placedOver(const QWidget *box, const QWidget *window)
{
    const QPoint centre = box->frameGeometry().center();
    if (window->frameGeometry().contains(centre))
        return ::testing::AssertionSuccess();
    const QRect frame = window->frameGeometry();
    return ::testing::AssertionFailure() << "box centre (" << centre.x() << ", " << centre.y() << ") outside the window at ("
                                         << frame.x() << ", " << frame.y() << ") " << frame.width() << "x" << frame.height();
}

class WindowTest : public ::testing::Test, public WindowOnPty {
protected:
    explicit WindowTest(TComPort *port = nullptr) : WindowOnPty(port) {}

    void click(QAbstractButton *button)
    {
        ASSERT_TRUE(WindowOnPty::click(button)) << button->objectName().toStdString() << " is disabled";
    }

    void connectPort()
    {
        click(ui.btnConnect);
        ASSERT_TRUE(access().connected()) << errors.join(QLatin1Char('\n')).toStdString();
    }
};
