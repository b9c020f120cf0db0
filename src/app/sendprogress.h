#pragma once

#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>

class QWidget;
class SendOperation;

// Offers to cancel a send that has waited for the device for about a second, and
// shows how many of its bytes are out. The offer is a small box of its own beside
// the window: not modal and never taking the keyboard focus, so the window goes on
// as before. It goes away when the send ends, however it ends.
class SendProgress : public QObject {
    Q_OBJECT
public:
    SendProgress(SendOperation &send, QWidget *window);

    // The box on screen, or null.
    QProgressDialog *box() const { return m_box; }

private:
    void show();
    void update(qint64 bytesOut, qint64 byteCount);
    void hide();

    SendOperation &m_send;
    QWidget *m_window;
    QTimer m_delay;
    QPointer<QProgressDialog> m_box;
};
