#pragma once

// A server program of the tests' own starting, in a process group of its own (a
// server that forks a child per client goes with its children), its output kept in a
// log file. Ended at once when it goes; the process also dies with the test.
#include <QByteArrayList>
#include <QString>

#include <cstdint>

#include <sys/types.h>

class ServerProcess {
public:
    // Runs `args` (the program first) and returns once something listens at
    // 127.0.0.1:`port`. Throws std::runtime_error when it ends or never listens.
    ServerProcess(const QByteArrayList &args, const QString &log, std::uint16_t port);
    ~ServerProcess() { kill(); }
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    // Ends it and its children at once, as a server that crashes.
    void kill();
    // Whether it still runs; reaps it once it has ended.
    bool running();
    QString output() const;

    // The program found on the path or in the system folders, or empty.
    static QString find(const QString &name);
    // A TCP port on 127.0.0.1 that nothing listens at now.
    static std::uint16_t freePort();

private:
    QString m_log;
    pid_t m_pid = -1; // while it runs; also its process group
};
