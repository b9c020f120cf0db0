#include "cmdline/cmdline.h"
#include "port/comport.h"
#include "port/loopback.h"
#include "port/portlist.h"
#include "app/mainfrm.h"
#include "app/quitsignals.h"
#include "app/sessionfiles.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QScreen>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

int main(int argc, char **argv)
{
    // The command line is read before the application object exists, so that --help
    // and a wrong option work without a display. The arguments stay bytes: the device
    // path reaches open(2) as it was given.
    QByteArrayList args;
    for (int i = 1; i < argc; ++i)
        args << QByteArray(argv[i]);
    const QString program = QString::fromLocal8Bit(argc > 0 ? argv[0] : "quorvel");
    const CommandLine options = ParseCommandLine(args);
    switch (options.action) {
    case CommandLine::Action::Help:
        std::fputs(qPrintable(UsageText(program)), stdout);
        return 0;
    case CommandLine::Action::Version:
        std::printf("quorvel %s\n", QUORVEL_VERSION);
        return 0;
    case CommandLine::Action::List: {
        const std::vector<SerialPortInfo> ports = ListSerialPorts();
        for (const SerialPortInfo &port : ports)
            std::printf("%s\n", qPrintable(port.describe()));
        if (ports.empty())
            std::printf("no serial ports found\n");
        return 0;
    }
    case CommandLine::Action::Error:
        std::fprintf(stderr, "%s: %s\n%s", qPrintable(program), qPrintable(options.error),
                     qPrintable(UsageText(program)));
        return 2;
    case CommandLine::Action::Run:
        break;
    }
    // The session's files are opened before anything else: a file that cannot be
    // written is known before the user starts a session whose record would be lost.
    int logFd = -1, captureFd = -1;
    for (auto [path, fd] : {std::pair{&options.logFile, &logFd}, std::pair{&options.captureFile, &captureFd}}) {
        if (path->isEmpty())
            continue;
        *fd = OpenSessionFile(*path);
        if (*fd < 0) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(program), SessionFileOpenError(*path, errno).constData());
            return 2;
        }
    }
    // The built-in loopback device is made later, and is none of the user's files.
    if (const QByteArray refused = RefuseSessionFiles(options.loopback ? QByteArray() : options.device, logFd, captureFd);
        !refused.isEmpty()) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(program), refused.constData());
        return 2;
    }
    // A file may be a pipe (--log >(grep ...)): a reader that goes away is then a
    // failed write, reported, and not the end of the program.
    if (logFd >= 0 || captureFd >= 0)
        std::signal(SIGPIPE, SIG_IGN);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvel"));
    QApplication::setDesktopFileName(QStringLiteral("quorvel")); // data/quorvel.desktop
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/quorvel.png")));
    try {
        // Made before the window: a signal that comes while the window is being made
        // waits in its pipe until the event loop runs.
        QuitSignals quit;
        std::optional<LoopbackDevice> loopback;
        if (options.loopback)
            loopback.emplace();
        const LineSettings &settings = options.line;
        auto *port = loopback ? new TComPort(loopback->path(), settings) : new TComPort(options.device, settings);
        // A device that is not there: the hint names the serial ports that are.
        port->setPortLister(&ListSerialPortPaths);
        TQuorvelMainFrm window(port);
        window.ShowPortDetails(
            [&options, loopbackPath = loopback ? loopback->path() : QString()] {
                QString com1 = !loopbackPath.isEmpty()
                                   ? QStringLiteral("the built-in loopback device (%1)").arg(loopbackPath)
                                   : DescribeDevicePath(QFile::decodeName(options.device), ListSerialPorts());
                if (!options.comName.isEmpty())
                    com1 = options.comName + QStringLiteral(", ") + com1;
                return com1;
            },
            settings);
        auto sessionFile = [](int fd, const QByteArray &path, SessionFile::Holds holds) {
            return fd < 0 ? nullptr : new SessionFile(fd, QFile::decodeName(path), holds);
        };
        window.keepSession(sessionFile(logFd, options.logFile, SessionFile::Holds::Lines),
                           sessionFile(captureFd, options.captureFile, SessionFile::Holds::Bytes));
        // Asked to end from outside, the program ends as a closed window does, without
        // the close question: the event loop stops (nested ones included). A lost
        // display ends the program from inside Qt, with status 1.
        QObject::connect(&quit, &QuitSignals::received, &app, [] { QCoreApplication::exit(0); });
        RunAtDisplayLoss([&window] { window.EndSession(); });
        if (const QScreen *screen = window.screen())
            window.move(screen->availableGeometry().center() - window.frameGeometry().center());
        window.show();
        QApplication::exec();
        RunAtDisplayLoss({});
        window.EndSession();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(program), e.what());
        QMessageBox::critical(nullptr, QStringLiteral("Quorvel"), QString::fromUtf8(e.what()));
        return 1;
    }
    return 0;
}
