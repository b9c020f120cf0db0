// The program's command line, run as a user runs it.
#include "cmdline/cmdline.h"
#include "support/bashcompletion.h"
#include "support/ptydevice.h"

#include <QFile>
#include <QRegularExpression>

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What one run left behind. A status of -1 stands for a crash; a real exit code lies between 0 and
// 255, so a crash cannot pass for the 0 or 2 that the tests expect.
struct ProgramRun {
    int status;
    QString out;
    QString err;
};

// Runs the built program as a process of its own and collects both output streams. The arguments
// go over as a list with no shell between, so blanks and special characters arrive as written.
ProgramRun quorvel(const QStringList &args)
{
    QProcess process;
    // No display: what is tested here must not need one.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Removed as well, because a platform such as offscreen set in the tester's environment would
    // let a window open without a display and hide a run that got too far.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(QUORVEL_PROGRAM), args);
    process.waitForFinished(10000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAllStandardOutput()),
            QString::fromLocal8Bit(process.readAllStandardError())};
}

} // namespace

// Looks for fragments rather than the whole text, so the help can be reworded as long as these
// options and the parity letters stay in it.
TEST(CommandLine, HelpAndVersionAnswerAndExit)
{
    const ProgramRun help = quorvel({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.contains("--port PATH")) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains("--loopback"));
    EXPECT_TRUE(help.out.contains("--session NAME"));
    EXPECT_TRUE(help.out.contains("or its first letter, n|o|e|m|s")) << help.out.toStdString();

    const ProgramRun version = quorvel({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.startsWith("quorvel ")) << version.out.toStdString();
}

// Covers an unknown option, an option without its value, an empty value, a bare word that is no
// device, and two options that exclude each other. Standard output has to stay empty, so a script
// reading it gets no error text.
TEST(CommandLine, WrongUsePrintsOneErrorLineAndTheUsageAndExits2)
{
    for (const QStringList &args : {QStringList{"--bogus"}, QStringList{"--port"}, QStringList{"--port="},
                                    QStringList{"stray"}, QStringList{"--port", "/dev/null", "--loopback"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const ProgramRun run = quorvel(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.out.isEmpty());
        const QStringList lines = run.err.split('\n');
        // An assertion that stops the test, since lines.at(1) below would be out of range if the
        // program printed nothing.
        ASSERT_GE(lines.size(), 2);
        EXPECT_FALSE(lines.first().startsWith("Usage"));
        EXPECT_TRUE(lines.at(1).startsWith("Usage: ")) << run.err.toStdString();
    }
}

// Checks what the parser makes of the device, not whether it exists: nothing is opened here. COMn
// counts from 1 and ttyS from 0, so COM2 becomes /dev/ttyS1, and with no device given the result
// is that of COM1, /dev/ttyS0.
TEST(CommandLine, ChoosesTheDeviceBehindCom1)
{
    const struct {
        QByteArrayList args;
        QByteArray device;
        bool loopback;
        // The default lets a row leave this out; the two rows without a device, a session or
        // --loopback spell out false. --session and --loopback count as naming one, although the
        // device field still holds /dev/ttyS0.
        bool named = true; // without a device named, the program asks for one
    } cases[] = {
        {{}, "/dev/ttyS0", false, false},
        {{"-b", "115200", "--log", "x.log"}, "/dev/ttyS0", false, false},
        {{"/dev/ttyACM0"}, "/dev/ttyACM0", false},
        {{"COM2"}, "/dev/ttyS1", false},
        {{"--session", "bench"}, "/dev/ttyS0", false}, // what it names comes from the saved session
        {{"--port", "/dev/ttyUSB0"}, "/dev/ttyUSB0", false},
        {{"--port=/dev/serial/by-id/usb-x"}, "/dev/serial/by-id/usb-x", false},
        {{"--port", "$(touch /tmp/owned) ; *"}, "$(touch /tmp/owned) ; *", false}, // a name, never a command
        {{"--port", "/dev/serial/\xFF\xFE"}, "/dev/serial/\xFF\xFE", false}, // bytes, not text
        {{"--port=/dev/\xC3"}, "/dev/\xC3", false},
        {{"--loopback"}, "/dev/ttyS0", true},
        {{"rfc2217://rack-7.lab:2217"}, "rfc2217://rack-7.lab:2217", false},
        {{"--port", "socket://192.168.1.20:4001"}, "socket://192.168.1.20:4001", false},
        {{"--port=rfc2217://[fe80::1]:2217"}, "rfc2217://[fe80::1]:2217", false},
    };
    for (const auto &c : cases) {
        const CommandLine parsed = ParseCommandLine(c.args);
        EXPECT_EQ(parsed.action, CommandLine::Action::Run);
        EXPECT_EQ(parsed.device, c.device);
        EXPECT_EQ(parsed.loopback, c.loopback);
        EXPECT_EQ(parsed.deviceNamed, c.named);
    }
}

namespace {

// Builds an expected value from the default settings and one change, so a row states just what its
// options alter. The parameter is a plain function pointer, which a lambda converts to as long as
// it captures nothing.
LineSettings with(void (*change)(LineSettings &))
{
    LineSettings settings;
    change(settings);
    return settings;
}

} // namespace

// Compares the whole LineSettings, so an option that also disturbed another field would fail its
// row. Rows that expect plain LineSettings{} show which values are the defaults: no parity, for
// instance, whether written n or none.
TEST(CommandLine, EachOptionSetsTheLine)
{
    using P = LineSettings::Parity;
    using F = LineSettings::Flow;
    // The rates run to both ends of the accepted range, 1 and 4294967295, the latter being the
    // largest unsigned 32-bit number. --rts off with --flow soft expects nothing but the flow to
    // change, as off is what rts starts with.
    const struct {
        QByteArrayList args;
        LineSettings line;
    } cases[] = {
        {{}, LineSettings{}},
        {{"-b", "115200"}, with([](LineSettings &s) { s.baudRate = 115200; })},
        {{"-b250000"}, with([](LineSettings &s) { s.baudRate = 250000; })}, // any rate: the driver decides
        {{"--baudrate=1"}, with([](LineSettings &s) { s.baudRate = 1; })},
        {{"--baudrate", "4294967295"}, with([](LineSettings &s) { s.baudRate = 4294967295u; })},
        {{"-d", "5"}, with([](LineSettings &s) { s.dataBits = 5; })},
        {{"--databits=7"}, with([](LineSettings &s) { s.dataBits = 7; })},
        {{"-p", "odd"}, with([](LineSettings &s) { s.parity = P::Odd; })},
        {{"--parity", "even"}, with([](LineSettings &s) { s.parity = P::Even; })},
        {{"-pmark"}, with([](LineSettings &s) { s.parity = P::Mark; })},
        {{"--parity=space"}, with([](LineSettings &s) { s.parity = P::Space; })},
        {{"-p", "n"}, LineSettings{}},
        {{"-po"}, with([](LineSettings &s) { s.parity = P::Odd; })},
        {{"--parity=e"}, with([](LineSettings &s) { s.parity = P::Even; })},
        {{"-p", "m"}, with([](LineSettings &s) { s.parity = P::Mark; })},
        {{"--parity", "s"}, with([](LineSettings &s) { s.parity = P::Space; })},
        {{"-p", "odd", "-p", "none"}, LineSettings{}}, // the last one counts
        {{"-s", "2"}, with([](LineSettings &s) { s.stopBits = 2; })},
        {{"-f", "hard"}, with([](LineSettings &s) { s.flow = F::Hardware; })},
        {{"--flow=soft"}, with([](LineSettings &s) { s.flow = F::Software; })},
        {{"--dtr", "on"}, with([](LineSettings &s) { s.dtr = true; })},
        {{"--rts=on"}, with([](LineSettings &s) { s.rts = true; })},
        {{"--rts", "off", "--flow", "soft"}, with([](LineSettings &s) { s.flow = F::Software; })},
        {{"--dtr", "on", "--flow", "hard"}, with([](LineSettings &s) { s.dtr = true, s.flow = F::Hardware; })},
        {{"-b", "57600", "-d", "7", "-p", "even", "-s", "2", "-f", "soft", "--dtr=on", "--rts=on", "/dev/ttyUSB0"},
         LineSettings{57600, 7, P::Even, 2, F::Software, true, true}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CommandLine parsed = ParseCommandLine(c.args);
        // Ends the test at the first row that does not parse, since the settings of a failed parse
        // say nothing; the parser's message is printed with it.
        ASSERT_EQ(parsed.action, CommandLine::Action::Run) << parsed.error.toStdString();
        // The description is printed on a mismatch so that the parsed settings can be read in the
        // failure.
        EXPECT_TRUE(parsed.line == c.line) << DescribeLineSettings(parsed.line).toStdString();
    }
}

// The view is a plain number: 0 for text, 1 for hex, 2 for hexdump, and 0 when the option is
// absent. In the last row text follows hex and wins, so the result is 0.
TEST(CommandLine, ViewChoosesHowTheReceiveLogStarts)
{
    const struct {
        QByteArrayList args;
        int view;
    } cases[] = {
        {{}, 0}, {{"--view", "text"}, 0}, {{"--view", "hex"}, 1}, {{"--view=hexdump"}, 2}, {{"--view", "hex", "--view", "text"}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CommandLine parsed = ParseCommandLine(c.args);
        ASSERT_EQ(parsed.action, CommandLine::Action::Run) << parsed.error.toStdString();
        EXPECT_EQ(parsed.receiveView, c.view);
    }
}

// The ending is a number too: none is 0, cr 1, lf 2 and crlf 3, with 0 as the default. Both ways
// of giving a value, as the next word and after an equals sign, are tried.
TEST(CommandLine, EolChoosesTheEndingOfTextSends)
{
    const struct {
        QByteArrayList args;
        int ending;
    } cases[] = {
        {{}, 0}, {{"--eol", "none"}, 0}, {{"--eol", "cr"}, 1}, {{"--eol=lf"}, 2}, {{"--eol", "crlf"}, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CommandLine parsed = ParseCommandLine(c.args);
        ASSERT_EQ(parsed.action, CommandLine::Action::Run) << parsed.error.toStdString();
        EXPECT_EQ(parsed.lineEnding, c.ending);
    }
    // Values are matched by case: cr is accepted above, while CR is refused with the user's own
    // spelling quoted back.
    const CommandLine wrong = ParseCommandLine({"--eol", "CR"});
    EXPECT_EQ(wrong.error, "option --eol: 'CR' is not one of none|cr|lf|crlf");
}

// The option is a bare switch. A value attached with an equals sign is an error rather than being
// ignored, so --reconnect=no cannot turn it on by surprise.
TEST(CommandLine, ReconnectIsOffUnlessAsked)
{
    EXPECT_FALSE(ParseCommandLine({"/dev/ttyUSB0"}).reconnect);
    EXPECT_TRUE(ParseCommandLine({"--reconnect", "/dev/ttyUSB0"}).reconnect);
    const CommandLine withValue = ParseCommandLine({"--reconnect=yes"});
    EXPECT_EQ(withValue.action, CommandLine::Action::Error);
    EXPECT_EQ(withValue.error, "option --reconnect takes no value");
}

// Compares complete messages, so a change of wording in the parser has to be made here as well.
// The message uses the long name even when the short form was typed: -b 0 is reported as
// --baudrate.
TEST(CommandLine, AWrongValueIsNamedWithWhatIsAllowed)
{
    // The rate rows hold forms a lenient number parser might take: a sign, a leading blank, a
    // hexadecimal prefix. 4294967296 is one more than 32 bits hold, and 96000000000000000000 is
    // beyond 64 bits, so a parser that let its total wrap would be caught. A missing word gives
    // "needs a value", while an empty value such as --baudrate= is judged as a wrong one. --rts
    // with --flow hard is refused in either order, and -xl stops at the x.
    const struct {
        QByteArrayList args;
        const char *error;
    } cases[] = {
        {{"-b", "0"}, "option --baudrate: '0' is not a whole number from 1 to 4294967295"},
        {{"-b", "fast"}, "option --baudrate: 'fast' is not a whole number from 1 to 4294967295"},
        {{"-b", "-9600"}, "option --baudrate: '-9600' is not a whole number from 1 to 4294967295"},
        {{"-b", "+9600"}, "option --baudrate: '+9600' is not a whole number from 1 to 4294967295"},
        {{"-b", " 9600"}, "option --baudrate: ' 9600' is not a whole number from 1 to 4294967295"},
        {{"-b", "0x2580"}, "option --baudrate: '0x2580' is not a whole number from 1 to 4294967295"},
        {{"-b", "4294967296"}, "option --baudrate: '4294967296' is not a whole number from 1 to 4294967295"},
        {{"-b", "96000000000000000000"},
         "option --baudrate: '96000000000000000000' is not a whole number from 1 to 4294967295"},
        {{"--baudrate="}, "option --baudrate: '' is not a whole number from 1 to 4294967295"},
        {{"-b"}, "option --baudrate needs a value: a whole number from 1 to 4294967295"},
        {{"-d", "9"}, "option --databits: '9' is not one of 5|6|7|8"},
        {{"-d", "4"}, "option --databits: '4' is not one of 5|6|7|8"},
        {{"--databits=08"}, "option --databits: '08' is not one of 5|6|7|8"},
        {{"-d"}, "option --databits needs a value: one of 5|6|7|8"},
        {{"-p", "ODD"}, "option --parity: 'ODD' is not one of none|odd|even|mark|space or n|o|e|m|s"},
        {{"-p", "N"}, "option --parity: 'N' is not one of none|odd|even|mark|space or n|o|e|m|s"},
        {{"-p", "od"}, "option --parity: 'od' is not one of none|odd|even|mark|space or n|o|e|m|s"},
        {{"--session="}, "option --session needs a NAME"},
        {{"--session"}, "option --session needs a value: a NAME"},
        {{"-s", "1.5"}, "option --stopbits: '1.5' is not one of 1|2"},
        {{"-s", "0"}, "option --stopbits: '0' is not one of 1|2"},
        {{"-f", "rtscts"}, "option --flow: 'rtscts' is not one of none|hard|soft"},
        {{"--flow"}, "option --flow needs a value: one of none|hard|soft"},
        {{"--dtr", "1"}, "option --dtr: '1' is not one of on|off"},
        {{"--rts=yes"}, "option --rts: 'yes' is not one of on|off"},
        {{"--rts", "on", "-f", "hard"}, "option --rts: hardware flow control (--flow hard) drives RTS; leave --rts out"},
        {{"-f", "hard", "--rts=off"}, "option --rts: hardware flow control (--flow hard) drives RTS; leave --rts out"},
        {{"--list=yes"}, "option --list takes no value"},
        {{"--log"}, "option --log needs a value: a FILE"},
        {{"--log="}, "option --log needs a FILE"},
        {{"--capture", ""}, "option --capture needs a FILE"},
        {{"--view", "binary"}, "option --view: 'binary' is not one of text|hex|hexdump"},
        {{"--view"}, "option --view needs a value: one of text|hex|hexdump"},
        {{"-x"}, "unknown option '-x'"},
        {{"-xl"}, "unknown option '-x'"},
        {{"--baud", "9600"}, "unknown option '--baud'"},
        {{"stray"}, "unknown argument 'stray': a DEVICE is a path such as /dev/ttyUSB0, or COMn"},
        {{"COM0"}, "unknown argument 'COM0': a DEVICE is a path such as /dev/ttyUSB0, or COMn"},
        {{"COM1x"}, "unknown argument 'COM1x': a DEVICE is a path such as /dev/ttyUSB0, or COMn"},
        {{"/dev/ttyS0", "/dev/ttyS1"}, "a second device '/dev/ttyS1': COM1 is one device"},
        {{"--port", "/dev/ttyS0", "COM2"}, "a second device 'COM2': COM1 is one device"},
        {{"/dev/ttyUSB0", "--loopback"}, "--loopback and a device (DEVICE or --port) exclude each other"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CommandLine parsed = ParseCommandLine(c.args);
        EXPECT_EQ(parsed.action, CommandLine::Action::Error);
        // Compared as std::string so that a failure prints both messages as readable text.
        EXPECT_EQ(parsed.error.toStdString(), c.error);
    }
}

// A bare word has to look like a path or COMn, while --port accepts a word such as stray as it is.
// COMn is recognised in both places and in lower case.
TEST(CommandLine, TheDeviceAsAnArgumentOrAsCOMn)
{
    // comName is the COM name in capitals, and empty when the device was given in another form. So
    // com10 gives COM10 and /dev/ttyS9, while ./COM4 is a path and gives an empty comName.
    const struct {
        QByteArrayList args;
        QByteArray device;
        const char *comName;
    } cases[] = {
        {{"/dev/ttyUSB0"}, "/dev/ttyUSB0", ""},
        {{"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9XK2J1L-if00-port0"},
         "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9XK2J1L-if00-port0", ""},
        {{"./pty"}, "./pty", ""},
        {{"/dev/\xFF\xFE"}, "/dev/\xFF\xFE", ""}, // bytes, not text
        {{"COM1"}, "/dev/ttyS0", "COM1"},
        {{"COM2"}, "/dev/ttyS1", "COM2"},
        {{"com10"}, "/dev/ttyS9", "COM10"},
        {{"--port", "COM4"}, "/dev/ttyS3", "COM4"},
        {{"--port", "./COM4"}, "./COM4", ""}, // a file of that name is still reached
        {{"--port", "stray"}, "stray", ""},   // --port takes any name, as it always did
        {{"-b", "9600", "/dev/ttyACM0", "-p", "odd"}, "/dev/ttyACM0", ""},
        {{"--", "-odd/name"}, "-odd/name", ""}, // after "--" no option
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CommandLine parsed = ParseCommandLine(c.args);
        ASSERT_EQ(parsed.action, CommandLine::Action::Run) << parsed.error.toStdString();
        EXPECT_EQ(parsed.device, c.device);
        EXPECT_EQ(parsed.comName.toStdString(), c.comName);
        EXPECT_FALSE(parsed.loopback);
    }
}

// When several actions are given in one word the first decides: -lh lists and does not print the
// help. Other options before the action, as in -b 9600 -l, do not hide it.
TEST(CommandLine, ShortAndLongFormsAnswerAlike)
{
    const struct {
        QByteArrayList args;
        CommandLine::Action action;
    } cases[] = {
        {{"-h"}, CommandLine::Action::Help},      {{"--help"}, CommandLine::Action::Help},
        {{"-v"}, CommandLine::Action::Version},   {{"--version"}, CommandLine::Action::Version},
        {{"-l"}, CommandLine::Action::List},      {{"--list"}, CommandLine::Action::List},
        {{"-lh"}, CommandLine::Action::List},     {{"-b", "9600", "-l"}, CommandLine::Action::List},
        {{"--", "-l"}, CommandLine::Action::Error}, // after "--" a device, and a bare word is none
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        EXPECT_EQ(ParseCommandLine(c.args).action, c.action);
    }
}

// A port URL is checked by its form alone, without looking up the host or connecting. The expected
// text is the part after the quoted URL, so a row also shows which problem is reported when a URL
// could be faulted in several ways.
TEST(CommandLine, AMalformedPortUrlIsRefusedSayingWhatIsWrong)
{
    // The port rows sit on both edges of the range: 0 is one below the lowest port and 65536 one
    // above 65535. An address such as ::1:4001 needs brackets because its last colon could belong
    // to the address or introduce the port.
    const struct {
        const char *device;
        const char *problem;
    } cases[] = {
        {"rfc2217://host", "no port number after the host (HOST:PORT)"},
        {"rfc2217://host:", "the port number is 1 to 65535, not ''"},
        {"socket://host:0", "the port number is 1 to 65535, not '0'"},
        {"socket://host:65536", "the port number is 1 to 65535, not '65536'"},
        {"socket://host:http", "the port number is 1 to 65535, not 'http'"},
        {"socket://:4001", "no host before the port number"},
        {"socket://bad_name:4001", "'bad_name' is no host name or address"},
        {"socket://::1:4001", "an IPv6 address goes in brackets: [::1]"},
        {"socket://[::1:4001", "the IPv6 address has no closing ']'"},
        {"socket://[nope]:4001", "'nope' is no IPv6 address"},
        {"socket://[::1]4001", "a ':' and the port number come after the ']'"},
        {"socket://[::1]", "no port number after the host (HOST:PORT)"},
        {"rfc2217://host:2217/", "a port URL is rfc2217://HOST:PORT, with no path, options or user"},
        {"rfc2217://host:2217?logging=debug", "a port URL is rfc2217://HOST:PORT, with no path, options or user"},
        {"telnet://host:23", "a port URL is rfc2217://HOST:PORT or socket://HOST:PORT, not telnet://"},
    };
    for (const auto &c : cases) {
        // Gives the URL once as a bare argument and once through --port, so the two ways in have
        // to refuse it with the same words.
        for (const QByteArrayList &args : {QByteArrayList{c.device}, QByteArrayList{"--port", c.device}}) {
            SCOPED_TRACE(args.join(' ').toStdString());
            const CommandLine parsed = ParseCommandLine(args);
            EXPECT_EQ(parsed.action, CommandLine::Action::Error);
            EXPECT_EQ(parsed.error, QStringLiteral("malformed port URL '%1': %2").arg(c.device, c.problem));
        }
    }
    // Refused as the command line is read, before any window or connection.
    const ProgramRun run = quorvel({"rfc2217://host"});
    // The parser alone was tried above; this run shows that the program turns its error into exit
    // status 2 and a line on standard error.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.section('\n', 0, 0), QStringLiteral(QUORVEL_PROGRAM)
                                               + ": malformed port URL 'rfc2217://host': no port number after the host (HOST:PORT)");
}

// Follows one wrong value through the real program: status 2, nothing on standard output, and the
// parser's message behind the path the program was started by.
TEST(CommandLine, AWrongValueExits2WithItsLineAndTheUsage)
{
    const ProgramRun run = quorvel({"--parity", "bogus", "/dev/ttyUSB0"});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_EQ(run.err.section('\n', 0, 0),
              QStringLiteral(QUORVEL_PROGRAM) + ": option --parity: 'bogus' is not one of none|odd|even|mark|space or n|o|e|m|s");
    // From the second line to the end the output has to equal the usage text exactly, so nothing
    // may be printed between the error line and the usage or after it.
    EXPECT_EQ(run.err.section('\n', 1), UsageText(QStringLiteral(QUORVEL_PROGRAM)));
}

// Whole outputs are compared here, so the short forms cannot drift from what UsageText and
// --version give.
TEST(CommandLine, HelpAndVersionHaveShortForms)
{
    EXPECT_EQ(quorvel({"-h"}).out, UsageText(QStringLiteral(QUORVEL_PROGRAM)));
    EXPECT_EQ(quorvel({"-v"}).out, quorvel({"--version"}).out);
}

namespace {

// The man(7) markup as it reads: fonts dropped, escapes undone.
QString plain(QString roff)
{
    // Static, so the pattern is compiled once for the many calls. The order of the steps below
    // matters: \e becomes a backslash last, because a backslash made earlier could join the next
    // characters into a new escape. The markup \e- has to read as a backslash and a hyphen; with
    // \e undone first, it would become \- and then a lone hyphen.
    static const QRegularExpression font(QStringLiteral(R"(\\f[BIRP])"));
    return roff.remove(font).replace(QStringLiteral("\\-"), QStringLiteral("-")).replace(QStringLiteral("\\e"), QStringLiteral("\\"));
}

// (option, description) pairs: from the usage's option lines, or from the manual's OPTIONS.
using OptionLines = QList<QPair<QString, QString>>;

// Reads the option lines back out of the printed help. A line such as "  -b N  rate" gives the
// pair "-b N" and "rate"; an option too long for that layout has its description on the next line,
// and its pair is completed when that line is reached.
OptionLines usageOptions(const QString &usage)
{
    OptionLines options;
    for (const QString &line : usage.split('\n')) {
        // Two blanks and a hyphen begin an option that has a short form, six blanks and two
        // hyphens one with a long form alone. Other indentation is not taken as an option.
        if (line.startsWith(QStringLiteral("  -")) || line.startsWith(QStringLiteral("      --"))) {
            const qsizetype start = line.indexOf('-');
            // The search starts at the hyphen, since the indentation is itself two blanks and
            // would be found first. In "  -b N  rate" start is 2 and gap is 6, which leaves the
            // four characters "-b N".
            const qsizetype gap = line.indexOf(QStringLiteral("  "), start);
            options.append({line.mid(start, gap < 0 ? -1 : gap - start), gap < 0 ? QString() : line.mid(gap).trimmed()});
        } else if (line.startsWith(QStringLiteral("        ")) && !options.isEmpty()) {
            // Assigned rather than appended, so a description is taken to fill one line. The check
            // for an empty list above keeps indented lines before the first option from reaching
            // last().
            options.last().second = line.trimmed(); // the description of a long option
        }
    }
    return options;
}

// Reads the same pairs from the manual's source. Each .TP item has the option on its first line
// and the description on the lines after it, which are joined with blanks because man fills them
// into one paragraph.
OptionLines manualOptions(const QString &manual)
{
    // Cuts out what lies between the OPTIONS heading and the next heading. Without an OPTIONS
    // heading the section is empty, the list comes out empty, and the comparison with the help
    // fails instead of passing unnoticed.
    const QString section = manual.section(QStringLiteral(".SH OPTIONS\n"), 1).section(QStringLiteral("\n.SH "), 0, 0);
    OptionLines options;
    for (const QString &item : section.split(QStringLiteral(".TP\n"), Qt::SkipEmptyParts)) {
        const QStringList lines = item.trimmed().split('\n');
        options.append({plain(lines.value(0)), plain(lines.mid(1).join(' '))});
    }
    return options;
}

// Puts one option on each line, so that a mismatch between the manual and the help shows up as a
// difference of single lines in the test's output.
QString joined(const OptionLines &options)
{
    QStringList lines;
    for (const auto &[option, description] : options)
        lines << option + QStringLiteral(" = ") + description;
    return lines.join('\n');
}

} // namespace

// Keeps three sources in step: the parser's option table, the printed help and the manual page. A
// new option, a reworded description or a new version number has to reach all of them before this
// passes.
TEST(CommandLine, TheManualTellsWhatTheHelpTells)
{
    QFile manualFile(QStringLiteral(QUORVEL_MANPAGE));
    ASSERT_TRUE(manualFile.open(QIODevice::ReadOnly));
    const QString manual = QString::fromUtf8(manualFile.readAll());
    const QString help = quorvel({"--help"}).out;

    const OptionLines options = usageOptions(help);
    // Guards the reading itself: if usageOptions missed lines of the help, the comparison below
    // could still agree on a shortened list.
    EXPECT_EQ(options.size(), qsizetype(CommandOptions().size()));
    // Both lists are joined in the order they were read, so the manual has to name the options in
    // the same order as the help, too.
    EXPECT_EQ(joined(manualOptions(manual)).toStdString(), joined(options).toStdString());
    // The prose above the options, word for word.
    const QString manualText = plain(manual).simplified();
    // Takes the first two paragraphs of the help. Both sides are passed through simplified(),
    // which turns line breaks and runs of blanks into single blanks, so the manual may wrap its
    // lines elsewhere.
    for (const QString &paragraph : help.section(QStringLiteral("\n\n"), 0, 1).split(QStringLiteral("\n\n"))) {
        // The usage paragraph loses its first line, the synopsis, and only what follows it has to
        // be found in the manual.
        const QString text = paragraph.startsWith(QStringLiteral("Usage:")) ? paragraph.section('\n', 1) : paragraph;
        EXPECT_TRUE(manualText.contains(text.simplified())) << text.toStdString();
    }
    EXPECT_TRUE(manual.startsWith(QStringLiteral(".TH QUORVEL 1 ")));
    // Searches the raw markup for the first line of --version, so the manual must hold the
    // program's name and version unbroken by font changes.
    EXPECT_TRUE(manual.contains(quorvel({"--version"}).out.section('\n', 0, 0))) << "the manual names another version";
}

// Runs the completion script itself against typed words. What it offers is kept apart from the
// parser, so a new option or value has to be added to the script as well, and the row for a lone
// hyphen then has to list it.
TEST(CommandLine, BashCompletesOptionsAndTheirValues)
{
    const QString script = QStringLiteral(QUORVEL_BASH_COMPLETION);
    const struct {
        // The words after the program's name, the last being the one under completion; an empty
        // last word asks for everything that fits. An equals sign is a word of its own because
        // bash splits the line there, so --parity=m arrives as three words.
        QStringList words;
        const char *offered;
    } cases[] = {
        {{"--pa"}, "--parity"},
        {{"--d"}, "--databits --dtr"},
        {{"-"}, "--baudrate --capture --databits --dtr --eol --flow --help --list --log --loopback --parity --port --reconnect --rts "
                "--session --stopbits --version --view -b -d -f -h -l -p -s -v"},
        {{"--session", ""}, ""}, // a name of the user's: no devices, no files
        {{"--parity", ""}, "even mark none odd space"},
        {{"-p", "o"}, "odd"},
        {{"--parity", "=", "m"}, "mark"},
        {{"--parity", "="}, "even mark none odd space"},
        {{"-d", ""}, "5 6 7 8"},
        {{"--stopbits", ""}, "1 2"},
        {{"-f", "h"}, "hard"},
        {{"--dtr", ""}, "off on"},
        {{"--rts", "o"}, "off on"},
        {{"-b", "1152"}, "115200"},
        {{"--baudrate", "=", "96"}, "9600"},
        {{"--view", ""}, "hex hexdump text"},
        {{"--view", "hexd"}, "hexdump"},
        {{"--eol", "cr"}, "cr crlf"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.words.join(' ').toStdString());
        EXPECT_EQ(BashCompletions(script, c.words).join(' ').toStdString(), c.offered);
    }
    // A session file is any file name, not a device.
    QTemporaryDir dir;
    // Opening for writing creates the file, and the temporary object closes it at the end of the
    // statement. Completion can offer just files that exist, and this one is alone in its folder,
    // so the expected answer is exactly its path.
    QFile(dir.filePath("session.log")).open(QIODevice::WriteOnly);
    for (const QStringList &words : {QStringList{"--log", dir.filePath("ses")}, QStringList{"--capture", "=", dir.filePath("s")}})
        EXPECT_EQ(BashCompletions(script, words), QStringList{dir.filePath("session.log")}) << words.join(' ').toStdString();
}

// The two files are independent options that may stand in any order around the device, and an
// empty name means that the file was not asked for. The names stay byte arrays, because a file
// name on Linux need not be valid text.
TEST(CommandLine, NamesTheFilesTheSessionIsKeptIn)
{
    const struct {
        QByteArrayList args;
        QByteArray log;
        QByteArray capture;
    } cases[] = {
        {{}, "", ""},
        {{"--log", "session.log"}, "session.log", ""},
        {{"--log=/tmp/a b.log"}, "/tmp/a b.log", ""},
        {{"--capture", "raw.bin", "--loopback"}, "", "raw.bin"},
        {{"--capture=raw.bin", "--log", "s.log", "/dev/ttyUSB0"}, "s.log", "raw.bin"},
        {{"--log", "--capture"}, "--capture", ""}, // the word after the option is its file
        {{"--log", "/tmp/\xFF\xFE.log"}, "/tmp/\xFF\xFE.log", ""}, // bytes, not text
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CommandLine parsed = ParseCommandLine(c.args);
        EXPECT_EQ(parsed.action, CommandLine::Action::Run) << parsed.error.toStdString();
        EXPECT_EQ(parsed.logFile, c.log);
        EXPECT_EQ(parsed.captureFile, c.capture);
    }
}

// Runs the program against files that cannot serve, each for a different reason: a missing folder,
// a directory, a pipe without a reader, one file named twice, and the port's own device. The last
// would feed received data back onto the line.
TEST(CommandLine, AFileThatCannotBeOpenedOrKeptEndsTheRunBeforeAnyWindow)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath("no/such/dir/s.log");
    const QString same = dir.filePath("same");
    const QString good = dir.filePath("good.log");
    // A named pipe nobody reads, and one with a reader under two names.
    const QString unread = dir.filePath("unread");
    const QString pipe = dir.filePath("pipe"), pipeLink = dir.filePath("pipe-link");
    ASSERT_EQ(::mkfifo(QFile::encodeName(unread).constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // A hard link gives the same pipe a second name with nothing in the path to show it, so the
    // program has to compare the files themselves and not their names.
    ASSERT_EQ(::link(QFile::encodeName(pipe).constData(), QFile::encodeName(pipeLink).constData()), 0);
    // Opening a pipe for reading without blocking succeeds although nobody writes yet. The reader
    // stays open until the loop is over; without it the pipe would be refused for having no
    // reader, and the check for the same file would not be reached.
    const int pipeReader = ::open(QFile::encodeName(pipe).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(pipeReader, 0);
    // The port's device, and another name for it.
    PtyDevice device;
    // A symbolic link to the device, used in the last row: the log goes by the link and the port
    // by the real path, and the two still have to be found equal.
    const QString deviceLink = dir.filePath("device-link");
    ASSERT_TRUE(QFile::link(device.path(), deviceLink));
    const QString intoTheDevice = "names the port's device " + device.path()
                                  + ": what the port receives would be written back onto the line";
    const struct {
        QStringList args;
        // Compared with the end of the line, which leaves the text in front of it free. System
        // errors come from strerror, so the test does not fix their wording itself.
        QString reason; // the end of the one line on standard error
    } cases[] = {
        {{"--log", missing}, missing + ": " + QString::fromLocal8Bit(std::strerror(ENOENT))},
        {{"--capture", dir.path()}, dir.path() + ": " + QString::fromLocal8Bit(std::strerror(EISDIR))},
        {{"--log", good, "--capture", missing}, missing + ": " + QString::fromLocal8Bit(std::strerror(ENOENT))},
        {{"--capture", unread},
         unread + ": " + QString::fromLocal8Bit(std::strerror(ENXIO)) + " (nothing reads the pipe: start its reader first)"},
        {{"--log", same, "--capture", dir.path() + "/./same"}, "--log and --capture name the same file"},
        {{"--log", pipe, "--capture", pipeLink}, "--log and --capture name the same file"},
        {{"--log", "/dev/stdout", "--capture", "/dev/stdout"}, "--log and --capture name the same file"},
        {{"--port", device.path(), "--capture", device.path()}, "--capture " + intoTheDevice},
        {{"--log", deviceLink, device.path()}, "--log " + intoTheDevice},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // No display is there: a run that got as far as the window would fail otherwise.
        const ProgramRun run = quorvel(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.out.isEmpty());
        // Exactly one line, so the usage is not printed here, unlike for a wrong option value: the
        // command line was well formed and the usage would not help.
        EXPECT_EQ(run.err.count('\n'), 1) << run.err.toStdString();
        EXPECT_TRUE(run.err.trimmed().endsWith(c.reason)) << run.err.toStdString();
    }
    ::close(pipeReader);
}

// Two nodes with the same device number are one device, though they differ in path and in inode. A
// check that compared just those would let the log through, so this asks for a comparison of the
// device number.
TEST(CommandLine, ASessionFileOnTheDevicesOwnNumberUnderAnotherNodeIsRefused)
{
    // A second node for the device, as a copy under another folder is. (The run ends
    // before the port opens, so any character device stands for it.)
    struct stat info {};
    // st_rdev is the number of the device the node stands for, which mknod below gives to the
    // second node; st_dev would be the file system that /dev/null lies on.
    ASSERT_EQ(::stat("/dev/null", &info), 0);
    QTemporaryDir dir;
    const QString node = dir.filePath("node");
    // Making a device node usually needs privileges an ordinary user lacks, so a refusal skips the
    // test and gives the system's reason instead of failing.
    if (::mknod(QFile::encodeName(node).constData(), S_IFCHR | 0600, info.st_rdev) != 0)
        GTEST_SKIP() << "mknod: " << std::strerror(errno);
    const ProgramRun run = quorvel({"--port", "/dev/null", "--log", node});
    EXPECT_EQ(run.status, 2);
    // The message names the device as --port gave it, not the node the log was given as.
    EXPECT_TRUE(run.err.trimmed().endsWith("--log names the port's device /dev/null: what the port receives would "
                                           "be written back onto the line"))
        << run.err.toStdString();
}
