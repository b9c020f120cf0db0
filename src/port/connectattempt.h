#pragma once

#include "port/linesettings.h"
#include "port/remoteaddress.h"

#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <memory>

class PortLine;

// One try to reach a port on another machine, made on a thread of its own: the name
// resolved, the connection made and, over rfc2217://, the line agreed with the server.
// A name may be slow to resolve, a machine that is down leaves the connection
// unanswered for the whole NetworkLine::kConnectTime, and a server may be slow to
// answer the negotiation: the window goes on meanwhile. Deleting the try abandons it
// without waiting: its thread is woken (a negotiation under way sees its connection
// shut), ends on its own and ends a connection made too late.
class ConnectAttempt : public QObject {
    Q_OBJECT
public:
    // Starts the try. Raises EComPort when no thread can be started for it.
    ConnectAttempt(const RemoteAddress &address, const LineSettings &settings, QObject *parent = nullptr);
    ~ConnectAttempt() override;

    // Once finished: the line, ready for the reader, the caller's; or raises what
    // NetworkLine raised. Once.
    std::unique_ptr<PortLine> take();

    // "HOST:PORT", as the address was given.
    const QString &where() const { return m_where; }
    // The connection is made and the server's answers to the negotiation are awaited.
    bool negotiating() const { return m_negotiating; }

signals:
    // The connection is made; the negotiation begins (rfc2217:// only).
    void negotiationBegan();
    // The try is over, either way.
    void finished();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    QString m_where;
    bool m_negotiating = false;
    // Gone before what they watch.
    QSocketNotifier m_connected;
    QSocketNotifier m_done;
};
