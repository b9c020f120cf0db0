/*
 * Shows a main window on a pseudo-terminal, or on a port given by the caller, clicks its buttons
 * and gathers its error reports as they come. The members' order matters: the device must exist
 * before the window opens its path, and the form is reached through the window. Destruction closes
 * an open error box before it hides the window.
 */
#include "support/windowonpty.h"

#include "logview/logview.h"
#include "support/eventloop.h"
#include "support/input.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>

WindowOnPty::WindowOnPty(TComPort *port) : WindowOnPty(PtyDevice(), port) {}

WindowOnPty::WindowOnPty(PtyDevice pseudoTerminal, TComPort *port)
    : device(std::move(pseudoTerminal)),
      window(port ? std::make_unique<TQuorvelMainFrm>(port) : std::make_unique<TQuorvelMainFrm>(device.path())),
      ui(access().form())
{
    QObject::connect(access().errors(), &ErrorReporter::reported,
                     [this](const QString &message) { errors << message; });
    window->show();
}

WindowOnPty::~WindowOnPty()
{
    // The member is public, so its owner may have destroyed the window already.
    if (!window)
        return;
    dismissErrors();
    window->hide();
}

bool WindowOnPty::click(QAbstractButton *button)
{
    if (!button->isEnabled())
        return false;
    sendClick(button);
    return true;
}

bool WindowOnPty::connectPort()
{
    if (!click(ui.btnConnect))
        return false;
    // A port on another machine opens once the network has answered.
    runUntil([this] { return !access().connecting(); }, std::chrono::seconds(30));
    // The wait may also have run out, so an attempt still going on counts as not connected.
    return access().connected() && !access().connecting();
}

void WindowOnPty::dismissErrors()
{
    if (QMessageBox *box = access().errors()->box())
        box->done(QMessageBox::Ok);
    QCoreApplication::processEvents();
}

QStringList WindowOnPty::sendLog() const
{
    return ui.memoSendDataView->lines();
}

QStringList WindowOnPty::receiveLog() const
{
    return ui.memoReceiveData->lines();
}
