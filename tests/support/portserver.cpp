/*
 * Builds the command line for one of two servers and hands it to a ServerProcess, which is held
 * for as long as the server should run. The port is settled first, since both the arguments and
 * the ServerProcess need it. Only the sredird branch sets a lock path, and free() takes an empty
 * one as ready.
 */
#include "support/portserver.h"

#include "support/serverprocess.h"

#include <QFile>

namespace {

const char *const kPython = "/usr/bin/python3"; // the system's, with its python3-serial

QString script()
{
    return QStringLiteral(QUORVEL_TEST_SUPPORT_DIR "/rfc2217_server.py");
}

} // namespace

QString PortServer::missing(Kind kind)
{
    if (kind == Kind::Sredird) {
        for (const char *name : {"socat", "sredird"}) {
            if (ServerProcess::find(QString::fromLatin1(name)).isEmpty())
                return QString::fromLatin1(name);
        }
        return {};
    }
    // Looks for the file without starting Python, so a module installed anywhere else counts as
    // missing.
    return QFile::exists(QStringLiteral("/usr/lib/python3/dist-packages/serial/rfc2217.py")) ? QString()
                                                                                          : QStringLiteral("python3-serial");
}

PortServer::PortServer(Kind kind, const QString &device, std::uint16_t port)
    : m_port(port != 0 ? port : ServerProcess::freePort())
{
    const QByteArray tcpPort = QByteArray::number(m_port);
    QByteArrayList args;
    if (kind == Kind::Sredird) {
        // Its lock file here, not in the system's lock folder.
        m_lock = m_dir.filePath(QStringLiteral("LCK..served"));
        const QByteArray lock = QFile::encodeName(m_lock);
        // With fork, socat goes on listening after the first client; reuseaddr lets a new server
        // bind a port just used by an ended one.
        args = {QFile::encodeName(ServerProcess::find(QStringLiteral("socat"))),
                "TCP-LISTEN:" + tcpPort + ",bind=127.0.0.1,reuseaddr,fork",
                "EXEC:" + QFile::encodeName(ServerProcess::find(QStringLiteral("sredird"))) + " 5 " + QFile::encodeName(device)
                    + " " + lock};
    } else {
        args = {kPython, QFile::encodeName(script()), QFile::encodeName(device), tcpPort};
    }
    m_process = std::make_unique<ServerProcess>(args, m_dir.filePath(QStringLiteral("server.log")), m_port);
}

PortServer::~PortServer()
{
    kill();
}

void PortServer::kill()
{
    // Resetting an empty pointer does nothing, so the destructor can follow an explicit kill().
    m_process.reset();
}

bool PortServer::free() const
{
    return m_lock.isEmpty() || !QFile::exists(m_lock);
}
