#include "cmdline/cmdline.h"
#include "port/comport.h"
#include "port/portlist.h"
#include "app/com1session.h"
#include "app/mainfrm.h"
#include "app/quitsignals.h"
#include "app/sessiondialog.h"
#include "app/sessionfiles.h"
#include "app/sessionstore.h"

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
    CommandLine options = ParseCommandLine(args);
    if (options.action == CommandLine::Action::Run && !options.session.isEmpty()) {
        const SessionStore store;
        const std::optional<CommandLine> withSession = WithSavedSession(options, args, store);
        if (!withSession) {
            const QStringList names = store.names();
            std::fprintf(stderr, "%s: no saved session '%s'; %s\n", qPrintable(program), qPrintable(options.session),
                         names.isEmpty() ? "none is saved"
                                         : qPrintable(QStringLiteral("saved: ") + names.join(QStringLiteral(", "))));
            return 2;
        }
        options = *withSession;
    }
    switch (options.action) {
    case CommandLine::Action::Help:
        std::fputs(qPrintable(UsageText(program)), stdout);
        return 0;
    case CommandLine::Action::Version:
        std::printf("quorvel %s\n"
                    "Copyright (C) 2026 the Quorvel developers\n"
                    "License GPL-3.0-or-later: GNU GPL version 3 or later <https://www.gnu.org/licenses/gpl.html>\n"
                    "This is free software: you are free to change and redistribute it.\n"
                    "There is NO WARRANTY, to the extent permitted by law.\n",
                    QUORVEL_VERSION);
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
    // The built-in loopback device is made later, and is none of the user's files; a
    // device the session dialog chooses is checked once it is chosen.
    const auto refuseSessionFiles = [&](const CommandLine &com1) {
        const QByteArray refused = RefuseSessionFiles(com1.loopback || !com1.deviceNamed ? QByteArray() : com1.device,
                                                      logFd, captureFd);
        if (!refused.isEmpty())
            std::fprintf(stderr, "%s: %s\n", qPrintable(program), refused.constData());
        return !refused.isEmpty();
    };
    if (refuseSessionFiles(options))
        return 2;
    // A file may be a pipe (--log >(grep ...)): a reader that goes away is then a
    // failed write, reported, and not the end of the program.
    if (logFd >= 0 || captureFd >= 0)
        std::signal(SIGPIPE, SIG_IGN);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvel"));
    QApplication::setDesktopFileName(QStringLiteral("quorvel")); // data/quorvel.desktop
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/quorvel.png")));
    try {
        // Asked to end from outside, the program ends as a closed window does, without
        // the close question: the event loop stops (nested ones included, the session
        // dialog's too). A signal that comes while a window is being made waits in the
        // pipe until an event loop runs.
        QuitSignals quit;
        QObject::connect(&quit, &QuitSignals::received, &app, [] { QCoreApplication::exit(0); });
        // Without a device the session dialog asks for one; Quit ends the program as
        // closing the window does.
        if (!options.deviceNamed) {
            SessionDialog dialog;
            if (dialog.exec() != QDialog::Accepted)
                return 0;
            // The dialog's COM1 whole; the command line keeps its files.
            static_cast<Com1Choice &>(options) = dialog.choice();
            options.deviceNamed = true;
            if (refuseSessionFiles(options))
                return 2;
        }
        Com1Session com1(options);
        TComPort *port = com1.makePort();
        TQuorvelMainFrm window(port);
        com1.attach(window, *port);
        auto sessionFile = [](int fd, const QByteArray &path, SessionFile::Holds holds) {
            return fd < 0 ? nullptr : new SessionFile(fd, QFile::decodeName(path), holds);
        };
        window.keepSession(sessionFile(logFd, options.logFile, SessionFile::Holds::Lines),
                           sessionFile(captureFd, options.captureFile, SessionFile::Holds::Bytes));
        // A lost display ends the program from inside Qt, with status 1.
        RunAtDisplayLoss([&window] { window.EndSession(); });
        if (const QScreen *screen = window.screen())
            window.move(screen->availableGeometry().center() - window.frameGeometry().center());
        window.show();
        QApplication::exec();
        RunAtDisplayLoss({});
        window.EndSession();
        // The last sends' history is written behind the window: kept before the end.
        SessionStore::waitForWrites();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(program), e.what());
        QMessageBox::critical(nullptr, QStringLiteral("Quorvel"), QString::fromUtf8(e.what()));
        return 1;
    }
    return 0;
}
