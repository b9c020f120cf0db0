/*
 * Builds the Qt progress dialog shown during a wait, set up to stay clear of the user's work.
 */
#include "app/waitingbox.h"

#include "app/windowtexts.h"

#include <QProgressDialog>

QProgressDialog *NewWaitingBox(QWidget *window)
{
    auto *box = new QProgressDialog(window);
    box->setWindowTitle(WindowText::Title);
    box->setCancelButtonText(WindowText::CancelWait);
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_ShowWithoutActivating);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Reaching the maximum neither closes nor resets the box.
    box->setAutoClose(false);
    box->setAutoReset(false);
    box->setMinimumDuration(0);
    return box;
}
