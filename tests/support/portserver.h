#pragma once

// RFC 2217 servers other than ser2net, serving a pseudo-terminal on 127.0.0.1 for
// the remote port tests: sredird (an inetd-style server on its standard input and
// output, run by socat, one per client) and pyserial's PortManager (through
// rfc2217_server.py here). Ended when it goes.
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>

class ServerProcess;

class PortServer {
public:
    enum class Kind { Sredird, PySerial };

    // What is missing for `kind` to run (a program, a Python module), or empty.
    static QString missing(Kind kind);

    // Serves `device` and returns once the server listens; `port` 0 takes a free one.
    // Throws std::runtime_error when it does not start.
    PortServer(Kind kind, const QString &device, std::uint16_t port = 0);
    ~PortServer();
    PortServer(const PortServer &) = delete;
    PortServer &operator=(const PortServer &) = delete;

    std::uint16_t port() const { return m_port; }
    QByteArray url() const { return "rfc2217://127.0.0.1:" + QByteArray::number(m_port); }
    // Ends it at once, with the clients it serves, as a server that crashes.
    void kill();
    // Whether it would take a client now. sredird refuses one while the client before
    // still holds the line (its lock file stays until that sredird has ended), so a
    // test that connects again waits for this; pyserial's queues clients.
    bool free() const;

private:
    std::uint16_t m_port;
    QTemporaryDir m_dir;
    QString m_lock; // sredird's, or empty
    std::unique_ptr<ServerProcess> m_process;
};
