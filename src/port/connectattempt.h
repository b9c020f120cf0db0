#pragma once

#include "port/remoteaddress.h"

#include <QObject>
#include <QSocketNotifier>

#include <memory>

// One try to connect to a port on another machine, made on a thread of its own: a
// name may be slow to resolve and a machine that is down leaves the connection
// unanswered for the whole NetworkLine::kConnectTime, and the window must go on
// meanwhile. Deleting the try abandons it without waiting: its thread is woken, ends
// on its own and closes a connection made too late.
class ConnectAttempt : public QObject {
    Q_OBJECT
public:
    // Starts the try. Raises EComPort when no thread can be started for it.
    ConnectAttempt(const RemoteAddress &address, QObject *parent = nullptr);
    ~ConnectAttempt() override;

    // Once finished: the connection, the caller's to close; or raises what ConnectTo
    // raised. Once.
    int take();

signals:
    // The try is over, either way; emitted on the thread that made it.
    void finished();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    QSocketNotifier m_done; // gone before what it watches
};
