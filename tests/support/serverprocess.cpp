#include "support/serverprocess.h"

#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <stdexcept>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Whether a socket listens at 127.0.0.1:port, as the kernel lists them: asked
// without connecting, which would make the server open its device.
bool listening(std::uint16_t port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray local = "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields.at(1) == local && fields.at(3) == "0A")
            return true;
    }
    return false;
}

} // namespace

QString ServerProcess::find(const QString &name)
{
    QString found = QStandardPaths::findExecutable(name);
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return found;
}

std::uint16_t ServerProcess::freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), size) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        throw std::runtime_error("no free TCP port");
    ::close(fd);
    return ntohs(address.sin_port);
}

ServerProcess::ServerProcess(const QByteArrayList &args, const QString &log, std::uint16_t port) : m_log(log)
{
    const QByteArray logPath = QFile::encodeName(log);
    const QString name = QString::fromLocal8Bit(args.value(0));
    // Made before the fork: the child of a process with threads may only make calls
    // that are safe in a signal handler until it execs.
    std::vector<char *> argv;
    for (const QByteArray &arg : args)
        argv.push_back(const_cast<char *>(arg.constData()));
    argv.push_back(nullptr);
    // A plain fork, which the thread checker follows: Qt's own way of starting a
    // process makes the child with a system call of its own, and the checker then
    // loses what this process's threads synchronised before.
    m_pid = ::fork();
    if (m_pid < 0)
        throw std::runtime_error(name.toStdString() + " does not start: no process");
    if (m_pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int out = ::open(logPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::setpgid(m_pid, m_pid); // either side may get there first
    for (int tries = 0; tries < 500 && !listening(port); ++tries) {
        if (!running())
            throw std::runtime_error(name.toStdString() + " ended: " + output().toStdString());
        QThread::msleep(10);
    }
    if (!listening(port))
        throw std::runtime_error(name.toStdString() + " does not listen at port " + std::to_string(port));
}

bool ServerProcess::running()
{
    if (m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
        ::kill(-m_pid, SIGKILL); // children it left
        m_pid = -1;
    }
    return m_pid > 0;
}

QString ServerProcess::output() const
{
    QFile log(m_log);
    return log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()) : QString();
}

void ServerProcess::kill()
{
    if (!running())
        return;
    ::kill(-m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}
