/*
 * Builds and shows a main window together with a pseudo-terminal, gathers its error reports, and
 * passes clicks and log reads to its form.
 */
#include "support/windowonpty.h"

#include "logview/logview.h"
#include "support/input.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>

WindowOnPty::WindowOnPty(TComPort *port) : WindowOnPty(PtyDevice(), port) {}

// Members are built in declared order: the window needs device's path, ui needs the window, and on
// destruction the window goes before the device.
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
    // The window member is public and may have been reset, and access() would then dereference
    // null.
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
    return click(ui.btnConnect) && access().connected();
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
