#pragma once

// A main window on a pseudo-terminal, shown offscreen, with what the tests need to
// drive it as a user would and to watch what it reports.
#include "logview/logview.h"
#include "support/ptydevice.h"
#include "support/windowaccess.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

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

class WindowTest : public ::testing::Test {
protected:
    explicit WindowTest(TComPort *port = nullptr)
        : window(port ? std::make_unique<TQuorvelMainFrm>(port)
                      : std::make_unique<TQuorvelMainFrm>(device.path())),
          ui(access().form())
    {
        QObject::connect(access().errors(), &ErrorReporter::reported,
                         [this](const QString &message) { errors << message; });
        window->show();
    }

    ~WindowTest() override
    {
        if (!window)
            return;
        dismissErrors();
        window->hide(); // destroyed without the close question, as at the end of a run
    }

    WindowAccess access() const { return WindowAccess(*window); }

    void click(QAbstractButton *button)
    {
        ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }

    void connectPort()
    {
        click(ui.btnConnect);
        ASSERT_TRUE(access().connected()) << errors.join(QLatin1Char('\n')).toStdString();
    }

    // Closes the error box, as the user would after reading it.
    void dismissErrors()
    {
        if (QMessageBox *box = access().errors()->box())
            box->done(QMessageBox::Ok);
        QCoreApplication::processEvents();
    }

    QStringList sendLog() { return ui.memoSendDataView->lines(); }
    QStringList receiveLog() { return ui.memoReceiveData->lines(); }

    PtyDevice device;
    std::unique_ptr<TQuorvelMainFrm> window;
    Ui::TQuorvelMainFrm &ui;
    QStringList errors;
};
