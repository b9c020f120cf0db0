#pragma once

#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>

class ConnectAttempt;
class QWidget;

// Tells what a Connect to a port on another machine waits for once it has waited about
// a second (the connection, then the server's answers), and offers to cancel it: the
// waiting box a waiting send has. It goes when the Connect ends, however it ends.
class ConnectProgress : public QObject {
    Q_OBJECT
public:
    explicit ConnectProgress(QWidget *window);

    // Follows `attempt` until stop(); the box comes after kWaitingBoxAfter.
    void start(ConnectAttempt *attempt);
    void stop();

    // The box on screen, or null.
    QProgressDialog *box() const { return m_box; }

signals:
    // Cancel, Escape or the box's close button.
    void canceled();

private:
    void show();
    void update();

    QWidget *m_window;
    QTimer m_delay;
    QPointer<ConnectAttempt> m_attempt;
    QPointer<QProgressDialog> m_box;
};
