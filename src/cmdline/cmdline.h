#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

// What the command line asks for. The window itself reads no settings; the command
// line only names the device that stands behind "COM1".
struct CommandLine {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    // COM1, as the bytes it was given: a device path goes to open(2) unchanged, even
    // one whose name is no valid text.
    QByteArray device = QByteArrayLiteral("/dev/ttyS0");
    bool loopback = false;
    QString error; // one line, for Action::Error
};

// args: the arguments without the program name, as argv holds them.
CommandLine ParseCommandLine(const QByteArrayList &args);

QString UsageText(const QString &program);
