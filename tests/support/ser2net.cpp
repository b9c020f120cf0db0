#include "support/ser2net.h"

#include "support/serverprocess.h"

#include <QFile>

QString Ser2Net::program()
{
    return ServerProcess::find(QStringLiteral("ser2net"));
}

std::uint16_t Ser2Net::freePort()
{
    return ServerProcess::freePort();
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
    m_process = std::make_unique<ServerProcess>(args, m_dir.filePath(QStringLiteral("ser2net.log")), m_port);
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
    m_process.reset();
}
