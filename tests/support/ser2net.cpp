#include "support/ser2net.h"

#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <stdexcept>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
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
    m_process.setProgram(program());
    m_process.setArguments({QStringLiteral("-n"), QStringLiteral("-u"), QStringLiteral("-P"),
                            m_dir.filePath(QStringLiteral("ser2net.pid")), QStringLiteral("-Y"), yaml});
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_process.start();
    if (!m_process.waitForStarted(5000))
        throw std::runtime_error("ser2net does not start: " + m_process.errorString().toStdString());
    for (int tries = 0; tries < 500 && !listening(m_port); ++tries) {
        if (m_process.state() != QProcess::Running)
            throw std::runtime_error("ser2net ended: " + m_process.readAll().toStdString());
        QThread::msleep(10);
    }
    if (!listening(m_port))
        throw std::runtime_error("ser2net does not listen at port " + std::to_string(m_port));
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
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(5000);
}
