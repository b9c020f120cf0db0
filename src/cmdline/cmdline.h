#pragma once

#include "port/linesettings.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <QStringList>

#include <span>

// What the command line asks for. The window itself reads no settings; the command
// line names the device that stands behind "COM1" and how its line is set.
struct CommandLine {
    enum class Action { Run, Help, Version, List, Error };
    Action action = Action::Run;
    // COM1, as the bytes it was given: a device path goes to open(2) unchanged, even
    // one whose name is no valid text.
    QByteArray device = QByteArrayLiteral("/dev/ttyS0");
    // The name the user gave when it was COMn ("COM3"), else empty.
    QString comName;
    bool loopback = false;
    // A device was named: DEVICE, --port, --loopback or --session. Without one the
    // program asks for it in the session dialog.
    bool deviceNamed = false;
    // --session: the saved session to start with, looked up by the caller; its
    // arguments come before the command line's own, so these override them.
    QString session;
    LineSettings line;
    // Files the session is kept in, as given (bytes, as the device); empty when not
    // asked for.
    QByteArray logFile;     // --log: every line of both logs with its time
    QByteArray captureFile; // --capture: every received byte as read
    // --view: how the receive log shows received data at start, as the place of the
    // choice in "text|hex|hexdump" (the receive log's own order of its forms).
    int receiveView = 0;
    // --eol: what ends every send of a line written as text, as the place of the
    // choice in "none|cr|lf|crlf".
    int lineEnding = 0;
    // --reconnect: a device that vanishes is waited for and opened again, without an
    // error, until the user disconnects.
    bool reconnect = false;
    QString error; // one line, for Action::Error
};

// args: the arguments without the program name, as argv holds them.
CommandLine ParseCommandLine(const QByteArrayList &args);

// One option of the command line. The usage text, the manual page and the shell
// completion are all made from the table of these, so none of them can tell of an
// option the parser does not know.
struct CommandOption {
    enum class Id {
        BaudRate, DataBits, Parity, StopBits, Flow, Dtr, Rts, Port, Loopback, Session, Log, Capture, View, Eol, Reconnect, List, Help, Version
    };
    Id id;
    char shortName;        // '\0': a long name only
    const char *longName;  // without the dashes
    const char *valueName; // nullptr: takes no value
    const char *choices;   // the values allowed, separated by '|'; nullptr: any of valueName's kind
    const char *letters;   // one letter for each choice, in the same order, or nullptr
    bool kept;             // a setting of COM1 that a saved session keeps and the session dialog offers
    const char *label;     // what the session dialog calls a kept option, or nullptr
    const char *help;      // one line, without the default
};

std::span<const CommandOption> CommandOptions();

const CommandOption &FindCommandOption(CommandOption::Id id);

// What an option's value is when the option is not given ("9600"), or empty.
QString OptionDefault(const CommandOption &option);

// The choices of an option, as the command line writes them ("none", "odd", ...).
QStringList OptionChoices(const CommandOption &option);

// The line speeds most devices use, slowest first: what a list of speeds offers.
QStringList UsualBaudRates();

// Where "COMn" leads: COM1 is /dev/ttyS0, COM2 /dev/ttyS1, and so on. Empty for any
// other name.
QByteArray ComNameDevice(const QByteArray &name);

QString UsageText(const QString &program);
// The manual page, section 1, in man(7) markup.
QString ManualPage(const QString &version);
// A bash completion script for the options, their values and serial device names.
QString BashCompletion();
