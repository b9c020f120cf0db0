#include "cmdline/cmdline.h"

CommandLine ParseCommandLine(const QByteArrayList &args)
{
    CommandLine result;
    bool portGiven = false;
    auto fail = [&result](const QString &message) {
        result.action = CommandLine::Action::Error;
        result.error = message;
        return result;
    };
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QByteArray &arg = args.at(i);
        if (arg == "-h" || arg == "--help") {
            result.action = CommandLine::Action::Help;
            return result;
        }
        if (arg == "--version") {
            result.action = CommandLine::Action::Version;
            return result;
        }
        if (arg == "--loopback") {
            result.loopback = true;
        } else if (arg == "--port" || arg.startsWith("--port=")) {
            QByteArray path;
            if (arg == "--port") {
                if (i + 1 >= args.size())
                    return fail(QStringLiteral("option --port needs a PATH"));
                path = args.at(++i);
            } else {
                path = arg.mid(int(sizeof("--port=")) - 1);
            }
            if (path.isEmpty())
                return fail(QStringLiteral("option --port needs a PATH"));
            result.device = path;
            portGiven = true;
        } else {
            return fail(QStringLiteral("unknown argument '%1'").arg(QString::fromLocal8Bit(arg)));
        }
    }
    if (portGiven && result.loopback)
        return fail(QStringLiteral("--port and --loopback exclude each other"));
    return result;
}

QString UsageText(const QString &program)
{
    return QStringLiteral(
               "Usage: %1 [--port PATH | --loopback]\n"
               "A test terminal for one serial port, shown as COM1.\n"
               "\n"
               "  --port PATH   COM1 is the device PATH (default /dev/ttyS0)\n"
               "  --loopback    COM1 is a built-in device that sends back every byte\n"
               "  -h, --help    show this help and exit\n"
               "  --version     show the version and exit\n")
        .arg(program);
}
