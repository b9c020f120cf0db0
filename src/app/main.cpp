#include "cmdline/cmdline.h"
#include "port/comport.h"
#include "port/loopback.h"
#include "app/mainfrm.h"
#include "app/quitsignals.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>

#include <cstdio>
#include <memory>
#include <optional>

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
    case CommandLine::Action::Error:
        std::fprintf(stderr, "%s: %s\n%s", qPrintable(program), qPrintable(options.error),
                     qPrintable(UsageText(program)));
        return 2;
    case CommandLine::Action::Run:
        break;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvel"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/quorvel.png")));
    try {
        // Asked to end from outside, the program ends as a closed window does, without
        // the close question: the event loop stops (nested ones included), and the
        // window's end stops its timers and closes the port, which removes the lock file.
        QuitSignals quit;
        QObject::connect(&quit, &QuitSignals::received, &app, [] { QCoreApplication::exit(0); });
        std::optional<LoopbackDevice> loopback;
        if (options.loopback)
            loopback.emplace();
        // The command line does not set the line yet: the window's own settings.
        const LineSettings settings;
        TQuorvelMainFrm window(loopback ? new TComPort(loopback->path(), settings)
                                        : new TComPort(options.device, settings));
        if (const QScreen *screen = window.screen())
            window.move(screen->availableGeometry().center() - window.frameGeometry().center());
        window.show();
        QApplication::exec();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(program), e.what());
        QMessageBox::critical(nullptr, QStringLiteral("Quorvel"), QString::fromUtf8(e.what()));
        return 1;
    }
    return 0;
}
