#pragma once

#include <QString>
#include <QStringList>

// What the command line asks for. The window itself reads no settings; the command
// line only names the device that stands behind "COM1".
struct CommandLine {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    QString device = QStringLiteral("/dev/ttyS0"); // COM1
    bool loopback = false;
    QString error; // one line, for Action::Error
};

// args: the arguments without the program name.
CommandLine ParseCommandLine(const QStringList &args);

QString UsageText(const QString &program);
