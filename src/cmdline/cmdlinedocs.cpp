// The usage text, the manual page and the bash completion, each made from the one
// option table (cmdline.cpp) and the few sentences below, so they cannot disagree.
#include "cmdline/cmdline.h"

#include <QStringList>

namespace {

// Stands in both the usage text and the manual page, so it is kept free of markup; roff() adds
// what the manual needs.
const char kSummary[] = "A test terminal for one serial port, shown as COM1.";
// One paragraph without line breaks: the usage text wraps it itself, and the manual leaves the
// filling of lines to the man formatter. A line break in here would escape roff()'s check of the
// line start.
const char kDeviceText[] = "DEVICE is the serial device behind COM1: a path such as /dev/ttyUSB0 or a link in "
                           "/dev/serial/by-id, or COMn for /dev/ttyS(n-1); or a port on another machine, "
                           "rfc2217://HOST:PORT (served with its line settings, as by ser2net) or socket://HOST:PORT "
                           "(a raw TCP stream; line settings cannot be sent), HOST being a name, an IPv4 address or "
                           "[IPv6]. Without one (nor --port, --loopback or "
                           "--session) the session dialog asks for the port and its settings first.";
const char kSynopsis[] = "[OPTION]... [DEVICE]";
// Where a description starts in the usage text; a longer option stands on a line of its own.
constexpr int kHelpColumn = 26;

// The option as written in the usage text: "-b, --baudrate N".
QString optionTerm(const CommandOption &option)
{
    // The four blanks are as wide as "-b, ", so the long names stand in one column whether or not
    // an option has a letter.
    QString term = option.shortName ? QStringLiteral("-%1, ").arg(QLatin1Char(option.shortName)) : QStringLiteral("    ");
    term += QStringLiteral("--") + QLatin1String(option.longName);
    // The choices themselves are shown where there are some, as in "--eol none|cr|lf|crlf", and
    // the value's name otherwise.
    if (option.valueName)
        term += QLatin1Char(' ') + QLatin1String(option.choices ? option.choices : option.valueName);
    return term;
}

// Adds to the table's help what can be worked out from the row, so the help itself should not
// state a default. For --view the text ends in "(default text)".
QString optionDescription(const CommandOption &option)
{
    const QString fallback = OptionDefault(option);
    QString text = QLatin1String(option.help);
    if (option.letters)
        text += QStringLiteral("; or its first letter, %1").arg(QLatin1String(option.letters));
    // Empty for switches, files, names, actions and the port, which then get no default note.
    if (!fallback.isEmpty())
        text += QStringLiteral(" (default %1)").arg(fallback);
    return text;
}

// Text set in man(7) markup as it reads: no request, no escape, every hyphen a minus.
QString roff(const QString &text)
{
    QString escaped = text;
    // Backslashes must go first. The other way round, the backslash just put before a hyphen would
    // itself be escaped, and "-" would come out as "\e-", printed as a backslash and a hyphen.
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\e")).replace(QLatin1Char('-'), QLatin1String("\\-"));
    // A line that begins with a dot or an apostrophe is read as a request and would vanish from
    // the page. The zero-width "\&" in front prevents that. Only the start of the text is looked
    // at, so it must be a single line.
    if (escaped.startsWith(QLatin1Char('.')) || escaped.startsWith(QLatin1Char('\'')))
        escaped.prepend(QLatin1String("\\&"));
    return escaped;
}

// A paragraph broken into lines of at most `width` characters at blanks.
QString wrapped(const QString &paragraph, qsizetype width = 79)
{
    QString text, line;
    for (const QString &word : paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The 1 is the blank between them: a line of 70 characters takes a word of 8, making 79,
        // but not one of 9. A word longer than the width gets a line of its own and is not cut.
        if (!line.isEmpty() && line.size() + 1 + word.size() > width) {
            text += line + QLatin1Char('\n');
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    // The last line has no line break, so the caller adds its own.
    return text + line;
}

} // namespace

QString UsageText(const QString &program)
{
    // All four texts go into one arg() call, which fills them in at once, so a "%1" inside the
    // program's name is not taken for a place to fill.
    QString text = QStringLiteral("Usage: %1 %2\n%3\n\n%4\n\n")
                       .arg(program, QLatin1String(kSynopsis), QLatin1String(kSummary), wrapped(QLatin1String(kDeviceText)));
    for (const CommandOption &option : CommandOptions()) {
        const QString term = QStringLiteral("  ") + optionTerm(option);
        // Asks for at least two blanks before the description. "  -b, --baudrate N" has 18
        // characters and is padded to 26; the term of --parity, with its choices, has 39 and goes
        // on a line of its own, the description below it at the same column.
        if (term.size() + 2 <= kHelpColumn)
            text += term.leftJustified(kHelpColumn);
        else
            text += term + QLatin1Char('\n') + QString(kHelpColumn, QLatin1Char(' '));
        text += optionDescription(option) + QLatin1Char('\n');
    }
    return text;
}

// Puts together a fixed head, one entry for each table row and a fixed tail. Only the head and the
// entries use roff(), on the texts put into them, because the surrounding literals hold real
// markup that must not be escaped.
QString ManualPage(const QString &version)
{
    QString page = QStringLiteral(".TH QUORVEL 1 \"\" \"quorvel %1\" \"User Commands\"\n"
                                  ".SH NAME\nquorvel \\- serial port test terminal\n"
                                  ".SH SYNOPSIS\n.B quorvel\n%2\n"
                                  ".SH DESCRIPTION\n%3\n.PP\n%4\n"
                                  ".SH OPTIONS\n")
                       .arg(roff(version), roff(QLatin1String(kSynopsis)), roff(QLatin1String(kSummary)),
                            roff(QLatin1String(kDeviceText)));
    for (const CommandOption &option : CommandOptions()) {
        // .TP takes the next line as the term and what follows as its indented text. The term is
        // trimmed because an option without a letter starts with four blanks, and a leading blank
        // has a meaning of its own in roff.
        page += QStringLiteral(".TP\n\\fB%1\\fR\n%2\n")
                    .arg(roff(optionTerm(option).trimmed()), roff(optionDescription(option)));
    }
    // Added as it stands, through neither roff() nor arg(), so hyphens and backslashes are escaped
    // by hand here: "\\-" in the source reaches the page as "\-". The option names and examples
    // are written out as well and do not follow the table, so a renamed option has to be changed
    // here too.
    page += QStringLiteral(".SH SESSION FILES\n"
                           "Both files are opened for appending and created when missing, never truncated; "
                           "clearing a log in the window does not touch them. What is added is written at "
                           "most one frame (33 ms) later. A write that fails is reported once in the window, "
                           "and the file takes nothing more, so it never holds a gap.\n"
                           ".PP\n"
                           "A line of the \\fB\\-\\-log\\fR file is UTF\\-8 text of three fields separated by tabs: "
                           "the local time of the line's event with milliseconds and the offset from UTC "
                           "(ISO 8601, as 2026\\-12\\-15T14:03:07.123+01:00; for a receive line the moment its "
                           "bytes were read), the log (\\fBsend\\fR or \\fBreceive\\fR), and the line exactly as "
                           "the log shows it, control bytes as marks such as <CR>, so that no field holds a tab "
                           "and no line a line break.\n"
                           ".PP\n"
                           "The \\fB\\-\\-capture\\fR file holds the received bytes and nothing else.\n"
                           ".SH SESSIONS\n"
                           "Started without a device, Quorvel shows its session dialog: the port (the serial "
                           "ports there are, the built\\-in loopback device, or any path typed), the line "
                           "settings of the options above, checked as the command line checks them, and the "
                           "sessions saved by name. Open starts the window with that choice and remembers it "
                           "for the next time; Quit ends the program. While the window is disconnected, "
                           "Ctrl+Shift+P or \\fBPort and settings...\\fR in either log's context menu opens the "
                           "dialog again, for the next Connect.\n"
                           ".PP\n"
                           "The last choice and the saved sessions are kept in "
                           "\\fI$XDG_CONFIG_HOME/quorvel/quorvel.conf\\fR (\\fI~/.config\\fR when unset): "
                           "the group \\fB[last]\\fR and a group \\fB[sessions]\\fR whose keys are "
                           "\\fINAME\\fR\\e\\fIoption\\fR, each option by its long name "
                           "(\\fBport\\fR or \\fBloopback\\fR, \\fBbaudrate\\fR, \\fBparity\\fR, ...) with "
                           "its value as the command line writes it. A device named on the command line is "
                           "used, not remembered. The group \\fB[history]\\fR keeps the last 100 texts sent "
                           "from each send line, which Up and Down bring back.\n"
                           ".SH EXIT STATUS\n"
                           ".TP\n0\nThe window was closed, the session dialog quit, or the help, the version or the port list was shown.\n"
                           ".TP\n1\nThe window could not start.\n"
                           ".TP\n2\nThe command line was wrong: one line says what, the usage follows; or a "
                           "session file could not be opened: one line names it and the reason; or no session of "
                           "the name given to \\fB\\-\\-session\\fR is saved: one line names it and the saved ones.\n"
                           ".SH EXAMPLES\n"
                           ".TP\nquorvel \\-l\nList the serial ports.\n"
                           ".TP\nquorvel \\-b 115200 /dev/ttyUSB0\nOpen the first USB serial adapter at 115200 baud, 8N1.\n"
                           ".TP\nquorvel \\-\\-loopback\nTry the window without any hardware.\n"
                           ".TP\nquorvel \\-\\-session bench\nStart with the session saved as bench in the session dialog.\n"
                           ".TP\nquorvel \\-\\-log session.log \\-\\-capture session.bin /dev/ttyUSB0\n"
                           "Keep every log line with its time, and the received bytes as they came.\n");
    return page;
}

QString BashCompletion()
{
    // Two parts come out of the loop: `names`, the words offered once a dash is typed, and
    // `valueCases`, the arms of the script's case on the word before the cursor.
    QStringList names;
    QString valueCases;
    for (const CommandOption &option : CommandOptions()) {
        QString patterns = QStringLiteral("--") + QLatin1String(option.longName);
        names << patterns;
        if (option.shortName) {
            names << QStringLiteral("-%1").arg(QLatin1Char(option.shortName));
            // Makes one pattern for both spellings, such as "-b|--baudrate", from the short name
            // just added to the list.
            patterns = names.last() + QLatin1Char('|') + patterns;
        }
        // Without a default, so that a compiler which warns about unhandled enumerators can point
        // here when a kind is added.
        switch (OptionKind(option)) {
        case CommandOption::Kind::Device:
            // The helper fills COMPREPLY itself, so the arm returns before the general part after
            // the case could replace its result.
            valueCases += QStringLiteral("    %1) _quorvel_devices; return ;;\n").arg(patterns);
            break;
        case CommandOption::Kind::Name:
            // Returns with COMPREPLY still empty, so nothing is offered. Without this arm, the
            // word would be completed with device paths.
            valueCases += QStringLiteral("    %1) return ;;\n").arg(patterns); // a name of the user's, no device
            break;
        case CommandOption::Kind::File:
            valueCases += QStringLiteral("    %1) COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n").arg(patterns);
            break;
        case CommandOption::Kind::Number:
            // Sets `words` and does not return: the part after the case matches them against what
            // is typed. Other rates can still be typed by hand.
            valueCases += QStringLiteral("    %1) words=\"%2\" ;;\n").arg(patterns, UsualBaudRates().join(QLatin1Char(' ')));
            break;
        case CommandOption::Kind::Choice:
            // The list separated by '|' becomes one separated by blanks, as compgen -W splits it.
            valueCases += QStringLiteral("    %1) words=\"%2\" ;;\n").arg(patterns, OptionChoices(option).join(QLatin1Char(' ')));
            break;
        case CommandOption::Kind::Switch:
        case CommandOption::Kind::Action:
            // No arm is written, so the word after such an option is completed as if it stood
            // alone, as an option or a device.
            break; // no value to complete
        }
    }
    // For "--parity=o" the cursor is on "o" and the word before is "=", so the script steps back
    // two words to find --parity and offers "odd". In _quorvel_devices, errors are silenced before
    // the type file is opened, as the shell handles redirections from left to right; a device
    // without that file leaves the type empty and stays in the list. A '%' in the script must not
    // be followed by a digit, or arg() would take it for a place to fill; "%/device" is left
    // alone.
    return QStringLiteral(
               "# bash completion for quorvel: options, their values and serial devices.\n"
               "# Made from the program's own option table; edit that, not this.\n"
               "\n"
               "# Serial devices: ttys that sit on a device of their own (virtual consoles and\n"
               "# pseudo-terminals do not), less the empty slots of 8250-type UARTs, and the\n"
               "# stable links in /dev/serial/by-id.\n"
               "_quorvel_devices()\n"
               "{\n"
               "    local d name type devices=()\n"
               "    for d in /sys/class/tty/*/device; do\n"
               "        [[ -e $d ]] || continue\n"
               "        name=${d%/device}\n"
               "        type=\n"
               "        read -r type 2>/dev/null < \"${name}/type\"\n"
               "        [[ $type == 0 ]] && continue\n"
               "        devices+=(\"/dev/${name##*/}\")\n"
               "    done\n"
               "    for d in /dev/serial/by-id/*; do\n"
               "        [[ -e $d ]] && devices+=(\"$d\")\n"
               "    done\n"
               "    local IFS=$'\\n'\n"
               "    COMPREPLY=($(compgen -W \"${devices[*]}\" -- \"$cur\"))\n"
               "}\n"
               "\n"
               "_quorvel()\n"
               "{\n"
               "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} words=\n"
               "    # --option=value comes as three words: --option, = and the value.\n"
               "    if [[ $cur == = ]]; then\n"
               "        prev=${COMP_WORDS[COMP_CWORD-1]}\n"
               "        cur=\n"
               "    elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then\n"
               "        prev=${COMP_WORDS[COMP_CWORD-2]}\n"
               "    fi\n"
               "    COMPREPLY=()\n"
               "    case $prev in\n"
               "%1"
               "    esac\n"
               "    if [[ -n $words ]]; then\n"
               "        COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
               "    elif [[ $cur == -* ]]; then\n"
               "        COMPREPLY=($(compgen -W \"%2\" -- \"$cur\"))\n"
               "    else\n"
               "        _quorvel_devices\n"
               "    fi\n"
               "}\n"
               "complete -F _quorvel quorvel\n")
        .arg(valueCases, names.join(QLatin1Char(' ')));
}
