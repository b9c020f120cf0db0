#pragma once

// A main window on a pseudo-terminal, shown, with what tests and benchmarks need to
// drive it as a user would and to watch what it reports. No test framework in it:
// the GoogleTest fixture (windowtest.h) and the benchmarks build on it.
#include "app/mainfrm.h"
#include "support/ptydevice.h"
#include "support/windowaccess.h"

#include <QStringList>

#include <memory>

class QAbstractButton;

class WindowOnPty {
public:
    // On a pseudo-terminal of its own; or on `port` (taken over), the pseudo-terminal
    // then there for the caller to put behind it.
    explicit WindowOnPty(TComPort *port = nullptr);
    // On `pseudoTerminal`, made before: a far-end process must be forked before Qt
    // starts any thread.
    explicit WindowOnPty(PtyDevice pseudoTerminal, TComPort *port = nullptr);
    // Destroyed without the close question, as at the end of a run.
    ~WindowOnPty();
    WindowOnPty(const WindowOnPty &) = delete;
    WindowOnPty &operator=(const WindowOnPty &) = delete;

    WindowAccess access() const { return WindowAccess(*window); }

    // A click as the user gives it; false, and nothing clicked, when the button is
    // disabled.
    bool click(QAbstractButton *button);
    // Clicks Connect and waits for it to end (a port on another machine opens once the
    // network has answered); whether the window is connected then.
    bool connectPort();
    // Closes the error box, as the user would after reading it.
    void dismissErrors();

    QStringList sendLog() const;
    QStringList receiveLog() const;

    PtyDevice device;
    std::unique_ptr<TQuorvelMainFrm> window;
    Ui::TQuorvelMainFrm &ui;
    QStringList errors; // every report, in order
};
