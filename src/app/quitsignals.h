#pragma once

#include <QObject>

#include <functional>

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

// Qt ends the program with exit(1) when the connection to the X server breaks, from
// its event processing on the user-interface thread, right after saying so as a
// warning; nothing of ours runs after that but static destructors. That warning is
// the last moment at which the window and the port are still whole, so `ending` runs
// then, once, on the user-interface thread. Other messages go on to the handler that
// was there before.
void RunAtDisplayLoss(std::function<void()> ending);
