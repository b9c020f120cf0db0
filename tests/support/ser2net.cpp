#include "support/ser2net.h"

#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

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

QString Ser2Net::program()
{
    QString found = QStandardPaths::findExecutable(QStringLiteral("ser2net"));
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(QStringLiteral("ser2net"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return found;
}

std::uint16_t Ser2Net::freePort()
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

Ser2Net::Ser2Net(const QString &device, Accepter accepter, std::uint16_t port)
    : m_accepter(accepter), m_port(port != 0 ? port : freePort())
{
    // `local`: the device's modem lines are not waited for (a pseudo-terminal has none).
    m_configuration = QStringLiteral("connection: &com1\n"
                                     "  accepter: %1,127.0.0.1,%2\n"
                                     "  connector: serialdev,%3,9600n81,local\n")
                          .arg(accepter == Accepter::Rfc2217 ? QStringLiteral("telnet(rfc2217),tcp") : QStringLiteral("tcp"))
                          .arg(m_port)
                          .arg(device);
    QString yaml = m_configuration;
    yaml.replace(QLatin1Char('\n'), QLatin1Char('#')); // its way of writing a line break in -Y
    // -n: in the foreground; -u: no UUCP lock file; -P: its pid file kept here.
    const QByteArrayList args{QFile::encodeName(program()), "-n", "-u", "-P",
                              QFile::encodeName(m_dir.filePath(QStringLiteral("ser2net.pid"))), "-Y", yaml.toUtf8()};
    const QByteArray log = QFile::encodeName(m_dir.filePath(QStringLiteral("ser2net.log")));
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
        throw std::runtime_error("ser2net does not start: no process");
    if (m_pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int out = ::open(log.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    for (int tries = 0; tries < 500 && !listening(m_port); ++tries) {
        if (!running())
            throw std::runtime_error("ser2net ended: " + output().toStdString());
        QThread::msleep(10);
    }
    if (!listening(m_port))
        throw std::runtime_error("ser2net does not listen at port " + std::to_string(m_port));
}

bool Ser2Net::running()
{
    if (m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == m_pid)
        m_pid = -1;
    return m_pid > 0;
}

QString Ser2Net::output() const
{
    QFile log(m_dir.filePath(QStringLiteral("ser2net.log")));
    return log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()) : QString();
}

Ser2Net::~Ser2Net()
{
    kill();
}

QByteArray Ser2Net::url() const
{
    return (m_accepter == Accepter::Rfc2217 ? "rfc2217://127.0.0.1:" : "socket://127.0.0.1:") + QByteArray::number(m_port);
}

void Ser2Net::kill()
{
    if (!running())
        return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}
