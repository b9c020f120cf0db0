#pragma once

#include <QObject>

class QSocketNotifier;

// The signals that ask a program to end (SIGTERM, SIGINT, SIGHUP), delivered as a Qt
// signal from the event loop. The handler itself only writes the signal's number to a
// pipe that a socket notifier watches: nothing else is safe inside a handler. One
// object per process; while it lives it owns those three signals.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject *parent = nullptr); // throws std::runtime_error without a pipe
    ~QuitSignals() override; // the signals' default actions come back

signals:
    void received(int signalNumber);

private:
    void onReadable();

    int m_pipe[2] = {-1, -1};
    QSocketNotifier *m_notifier;
};
