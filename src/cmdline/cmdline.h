#pragma once

#include "port/linesettings.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <QStringList>

#include <optional>
#include <span>

// COM1 as a session keeps it: the field of each option the table marks kept. The
// session dialog chooses one whole and a saved session holds one; a choice replaces
// another by assignment, so a new kept option's field travels with the rest.
struct Com1Choice {
    // COM1, as the bytes it was given: a device path goes to open(2) unchanged, even
    // one whose name is no valid text.
    QByteArray device = QByteArrayLiteral("/dev/ttyS0");
    // The name the user gave when it was COMn ("COM3"), else empty.
    QString comName;
    bool loopback = false;
    LineSettings line;
    // --view: how the receive log shows received data at start, as the place of the
    // choice in "text|hex|hexdump" (the receive log's own order of its forms).
    int receiveView = 0;
    // --eol: what ends every send of a line written as text, as the place of the
    // choice in "none|cr|lf|crlf".
    int lineEnding = 0;
    // --reconnect: a device that vanishes is waited for and opened again, without an
    // error, until the user disconnects.
    bool reconnect = false;
    friend bool operator==(const Com1Choice &, const Com1Choice &) = default;
};

// What the command line asks for. The window itself reads no settings; the command
// line names the device that stands behind "COM1" and how its line is set.
struct CommandLine : Com1Choice {
    enum class Action { Run, Help, Version, List, Error };
    Action action = Action::Run;
    // A device was named: DEVICE, --port, --loopback or --session. Without one the
    // program asks for it in the session dialog.
    bool deviceNamed = false;
    // --session: the saved session to start with, looked up by the caller; its
    // arguments come before the command line's own, so these override them.
    QString session;
    // Files the session is kept in, as given (bytes, as the device); empty when not
    // asked for.
    QByteArray logFile;     // --log: every line of both logs with its time
    QByteArray captureFile; // --capture: every received byte as read
    QString error; // one line, for Action::Error
};

// args: the arguments without the program name, as argv holds them.
CommandLine ParseCommandLine(const QByteArrayList &args);

// One option of the command line. The usage text, the manual page and the shell
// completion are all made from the table of these, so none of them can tell of an
// option the parser does not know. An option a session keeps is a row marked kept and
// its field in Com1Choice; cmdline.cpp's withField ties the two, and the parser, the
// dialog and the saved sessions follow.
struct CommandOption {
    enum class Id {
        BaudRate, DataBits, Parity, StopBits, Flow, Dtr, Rts, Port, Loopback, Session, Log, Capture, View, Eol, Reconnect, List, Help, Version
    };
    // What an option's value is, as the field it sets in a CommandLine makes it:
    // a number, one of its choices, none (the option is there or not), COM1's device,
    // a name, a file, or an action that ends the reading of the command line.
    enum class Kind { Number, Choice, Switch, Device, Name, File, Action };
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

CommandOption::Kind OptionKind(const CommandOption &option);

// The option's value in `options` as the command line writes it ("9600", "odd", the
// device; empty for a switch that is on), or nullopt where the command line would not
// give the option: a switch that is off, the port of the loopback device, no file.
std::optional<QString> OptionValue(const CommandLine &options, const CommandOption &option);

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
