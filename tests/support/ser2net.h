#pragma once

// A serial port server on this machine for the remote port tests and benchmarks:
// ser2net, on 127.0.0.1 at a free TCP port, serving a pseudo-terminal, with a
// configuration of its own (no system files, no lock files). Stopped when it goes;
// the process also dies with the test.
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>

class ServerProcess;

class Ser2Net {
public:
    enum class Accepter { Rfc2217, Raw };

    // The program, or empty when it is not installed.
    static QString program();
    // A TCP port on 127.0.0.1 that nothing listens at now.
    static std::uint16_t freePort();

    // Serves `device` and returns once the server listens; `port` 0 takes a free one.
    // Throws std::runtime_error when it does not start.
    Ser2Net(const QString &device, Accepter accepter, std::uint16_t port = 0);
    ~Ser2Net();
    Ser2Net(const Ser2Net &) = delete;
    Ser2Net &operator=(const Ser2Net &) = delete;

    std::uint16_t port() const { return m_port; }
    // "rfc2217://127.0.0.1:PORT" or "socket://127.0.0.1:PORT".
    QByteArray url() const;
    // The configuration it runs with, as its YAML.
    QString configuration() const { return m_configuration; }
    // Ends it at once, as a server that crashes or a machine that goes away.
    void kill();

private:
    Accepter m_accepter;
    std::uint16_t m_port;
    QString m_configuration;
    QTemporaryDir m_dir;
    std::unique_ptr<ServerProcess> m_process; // while it runs
};
