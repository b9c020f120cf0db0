/*
 * Turns the program's arguments into a CommandLine, and answers questions about each option for
 * the usage text, the completion and the session dialog. One constant table gives an option's
 * spelling and texts, while withField ties its Id to the field it sets, handed over in a small
 * wrapper type that stands for its kind. Parser walks the arguments from left to right, finds the
 * table row, checks the value and writes it through that wrapper. A later value of a setting
 * replaces an earlier one, but a second device is refused. Rules between two options wait until
 * all arguments are read, so their order does not matter.
 */
#include "cmdline/cmdline.h"

#include "port/remoteaddress.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <type_traits>

namespace {

using Id = CommandOption::Id;

// The order of the rows is the order in which the usage text, the manual page and the completion
// list the options. The order inside `choices` matters too: a choice is stored by its place, so
// "odd", at place 1 of the parity list, becomes the enumerator of value 1. `letters` must run
// parallel to `choices`, since a letter found at some place stands for the choice at the same
// place.
constexpr CommandOption kOptions[] = {
    {Id::BaudRate, 'b', "baudrate", "N", nullptr, nullptr, true, "Speed (baud)", "line speed in baud, any the driver takes"},
    {Id::DataBits, 'd', "databits", "BITS", "5|6|7|8", nullptr, true, "Data bits", "data bits per character"},
    {Id::Parity, 'p', "parity", "PARITY", "none|odd|even|mark|space", "n|o|e|m|s", true, "Parity", "parity bit"},
    {Id::StopBits, 's', "stopbits", "BITS", "1|2", nullptr, true, "Stop bits", "stop bits"},
    {Id::Flow, 'f', "flow", "FLOW", "none|hard|soft", nullptr, true, "Flow control",
     "flow control: hard is RTS/CTS, soft XON/XOFF"},
    {Id::Dtr, '\0', "dtr", "STATE", "on|off", nullptr, true, "DTR", "the DTR line while open"},
    {Id::Rts, '\0', "rts", "STATE", "on|off", nullptr, true, "RTS", "the RTS line while open; not with --flow hard"},
    {Id::Port, '\0', "port", "PATH", nullptr, nullptr, true, "Port", "COM1 is the device PATH, as DEVICE"},
    {Id::Loopback, '\0', "loopback", nullptr, nullptr, nullptr, true, nullptr,
     "COM1 is a built-in device that sends back every byte"},
    {Id::Session, '\0', "session", "NAME", nullptr, nullptr, false, nullptr,
     "COM1 and its settings are those of the session NAME saved in the session dialog; "
     "the other options change them"},
    {Id::Log, '\0', "log", "FILE", nullptr, nullptr, false, nullptr, "append every line of both logs to FILE, with its time and log"},
    {Id::Capture, '\0', "capture", "FILE", nullptr, nullptr, false, nullptr, "append every received byte to FILE, exactly as read"},
    {Id::View, '\0', "view", "VIEW", "text|hex|hexdump", nullptr, true, "View",
     "how the receive log shows received data: as text, in hexadecimal, or hexadecimal and text"},
    {Id::Eol, '\0', "eol", "EOL", "none|cr|lf|crlf", nullptr, true, "Line ending",
     "what ends every ASCII send: nothing, CR, LF or CR LF; HEX sends carry exactly the typed bytes"},
    {Id::Reconnect, '\0', "reconnect", nullptr, nullptr, nullptr, true, "Reconnect when the device comes back",
     "when COM1's device vanishes, wait for it and open it again as it comes back, instead of an error"},
    {Id::List, 'l', "list", nullptr, nullptr, nullptr, false, nullptr, "list the serial ports of this machine and exit"},
    {Id::Help, 'h', "help", nullptr, nullptr, nullptr, false, nullptr, "show this help and exit"},
    {Id::Version, 'v', "version", nullptr, nullptr, nullptr, false, nullptr, "show the version and exit"},
};

// Any rate the driver may take: the port reports a rate it refuses when it opens.
constexpr auto kMaxBaudRate = std::numeric_limits<decltype(LineSettings::baudRate)>::max();

// The fields an option can set, one kind each.
struct NumberField {
    // Bound straight to the field in the CommandLine, so writing here sets the option. The field
    // must be exactly a std::uint32_t, or the reference does not bind.
    std::uint32_t &value;
};
// A choice, read and set as its place among the option's choices: an enumeration
// in their order, a count from `first` (data bits from 5), or a yes or no ("on|off").
template <class T>
struct ChoiceField {
    // Being a reference, it can be written even by the const method choose().
    T &value;
    // The value that stands at place 0. Left at 0 for enumerations and plain places, and not used
    // for bool.
    int first = 0;
    // The inverse of choose(): 8 data bits with first 5 give place 3, which is "8" in "5|6|7|8".
    int place() const
    {
        // "on" comes first in "on|off", so true is place 0. The plain conversion below would turn
        // it into 1, which reads as "off".
        if constexpr (std::is_same_v<T, bool>)
            return value ? 0 : 1;
        else
            return int(value) - first;
    }
    // Does no range check: the place has to come from the option's own list. Place 2 with first 5
    // sets 7 data bits.
    void choose(int place) const
    {
        if constexpr (std::is_same_v<T, bool>)
            value = place == 0;
        else
            value = T(first + place);
    }
};
struct SwitchField {
    // The parser can turn this on but has no way to turn it off again, so a switch given by a
    // session's arguments stays on whatever follows.
    bool &on;
};
// COM1's device: its path or COMn name, or none for the loopback device. The parser
// names it as a plain DEVICE argument does, through the same rules.
struct DeviceField {
    // Const, because setting a device takes more than one field: Parser::device fills the path and
    // the COMn name together.
    const Com1Choice &com1;
};
struct NameField {
    QString &name;
};
struct FileField {
    // Kept as bytes, unlike a name, so that a path which is no valid text still reaches the file
    // system unchanged.
    QByteArray &path;
};
struct ActionField {
    // A plain value and no reference: the field says which action the option asks for, and the
    // parser stores it.
    CommandLine::Action action;
};

// Joins several lambdas into one callable by inheriting their call operators. Overload resolution
// then picks the lambda by the type of field it is given, at compile time.
template <class... Visits>
struct Overloaded : Visits... {
    using Visits::operator()...;
};

// The one place where an option meets the field of a CommandLine it sets: `visit` is
// called with that field, as its kind. The parser, the defaults the usage text tells,
// a session's values and every kind the usage, completion and dialog go by are read
// through here. No default: an option the switch leaves out does not compile, and a
// visit without a kind's case does not either.
template <class Visit>
auto withField(CommandLine &options, Id id, Visit &&visit)
{
    LineSettings &line = options.line;
    // The return type is deduced from all of these returns, so a visitor must give the same type
    // for each kind. That is why the lambdas in OptionValue spell theirs out.
    switch (id) {
    case Id::BaudRate:
        return visit(NumberField{line.baudRate});
    case Id::DataBits:
        // T is deduced from the field, here a count whose first choice is "5".
        return visit(ChoiceField{line.dataBits, 5});
    case Id::Parity:
        return visit(ChoiceField{line.parity});
    case Id::StopBits:
        return visit(ChoiceField{line.stopBits, 1});
    case Id::Flow:
        return visit(ChoiceField{line.flow});
    case Id::Dtr:
        return visit(ChoiceField{line.dtr});
    case Id::Rts:
        return visit(ChoiceField{line.rts});
    case Id::Port:
        // Binds the Com1Choice part of the CommandLine, without a copy.
        return visit(DeviceField{options});
    case Id::Loopback:
        return visit(SwitchField{options.loopback});
    case Id::Session:
        return visit(NameField{options.session});
    case Id::Log:
        return visit(FileField{options.logFile});
    case Id::Capture:
        return visit(FileField{options.captureFile});
    case Id::View:
        return visit(ChoiceField{options.receiveView});
    case Id::Eol:
        return visit(ChoiceField{options.lineEnding});
    case Id::Reconnect:
        return visit(SwitchField{options.reconnect});
    case Id::List:
        return visit(ActionField{CommandLine::Action::List});
    case Id::Help:
        return visit(ActionField{CommandLine::Action::Help});
    case Id::Version:
        return visit(ActionField{CommandLine::Action::Version});
    }
    // Reached only with an Id that is none of the enumerators, which is undefined behaviour, so an
    // Id must not be made from an unchecked number.
    Q_UNREACHABLE();
}

// Ends the sentence "'x' is not ..." as well as "needs a value: ...". With a 32-bit field the
// upper bound reads 4294967295.
QString baudRateRule()
{
    return QStringLiteral("a whole number from 1 to %1").arg(kMaxBaudRate);
}

QString allowedText(const CommandOption &option)
{
    // For --parity this gives "one of none|odd|even|mark|space or n|o|e|m|s".
    if (option.choices && option.letters)
        return QStringLiteral("one of %1 or %2").arg(QLatin1String(option.choices), QLatin1String(option.letters));
    if (option.choices)
        return QStringLiteral("one of %1").arg(QLatin1String(option.choices));
    if (OptionKind(option) == CommandOption::Kind::Number)
        return baudRateRule();
    return QStringLiteral("a %1").arg(QLatin1String(option.valueName));
}

// The position of `value` among the option's choices or their letters, or -1.
int choiceIndex(const CommandOption &option, const QByteArray &value)
{
    // Compares whole list entries, case and all: "odd" gives 1, while "od", "ODD" and an empty
    // value give -1. The option must have choices.
    const int index = int(QByteArray(option.choices).split('|').indexOf(value));
    if (index >= 0 || !option.letters)
        return index;
    // "o" is not among the parity choices but stands at place 1 of the letters, the same place as
    // "odd".
    return int(QByteArray(option.letters).split('|').indexOf(value));
}

std::optional<std::uint32_t> parseBaudRate(const QByteArray &value)
{
    // Digits only: no sign, no blanks, no other base.
    if (value.isEmpty() || value.size() > 10)
        return std::nullopt;
    // toULongLong alone would let a sign or surrounding blanks through, so each character is
    // checked first. Leading zeros pass: "009600" is 9600.
    for (char c : value) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    // Ten digits make at most 9999999999, which fits in 64 bits, so the conversion cannot overflow
    // and the range test below sees the true number.
    const qulonglong rate = value.toULongLong();
    if (rate == 0 || rate > kMaxBaudRate)
        return std::nullopt;
    return std::uint32_t(rate);
}

// The whole name has to match: a shortened form such as "--baud" is not found, nor is the empty
// name of "--=x".
const CommandOption *findLong(const QByteArray &name)
{
    for (const CommandOption &option : kOptions) {
        if (name == option.longName)
            return &option;
    }
    return nullptr;
}

const CommandOption *findShort(char name)
{
    for (const CommandOption &option : kOptions) {
        // Options without a letter hold '\0' here. Without the first test a zero byte would match
        // the first of them, --dtr.
        if (option.shortName != '\0' && option.shortName == name)
            return &option;
    }
    return nullptr;
}

// Meant for one command line: the result and the two flags gather over the run and are not reset,
// so ParseCommandLine makes a new one for each call.
class Parser {
public:
    CommandLine parse(const QByteArrayList &args)
    {
        // The returned bool is not needed here, since m_result already holds the error or the
        // action.
        run(args);
        return m_result;
    }

private:
    bool run(const QByteArrayList &args);
    // Each returns false once the result holds its error or its final action.
    bool option(const CommandOption &option, const std::optional<QByteArray> &value);
    bool device(const QByteArray &given, const char *where);
    // Returns false so that a caller can report and stop in one statement. Settings read before
    // the error stay in the result; the action tells that they are not to be used.
    bool fail(const QString &message)
    {
        m_result.action = CommandLine::Action::Error;
        m_result.error = message;
        return false;
    }

    // Starts with the defaults of CommandLine, which remain for each option not given.
    CommandLine m_result;
    // Needed because m_result.device already holds a default path and so cannot tell whether one
    // was named.
    bool m_deviceGiven = false;
    // The flag alone tells that --rts was given; its on or off value looks the same as a default.
    bool m_rtsGiven = false;
};

// Stops at the first error or final action, leaving later arguments unread: "--help --nonsense"
// still shows the help. The checks after the loop are skipped then, too.
bool Parser::run(const QByteArrayList &args)
{
    bool operandsOnly = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QByteArray &arg = args.at(i);
        // Moves `i` on, so the loop does not read the value again as an argument. It takes
        // whatever comes next: in "--log --rts" the file is named "--rts".
        auto nextValue = [&]() -> std::optional<QByteArray> {
            if (i + 1 >= args.size())
                return std::nullopt;
            return args.at(++i);
        };
        // A lone "-" and an empty argument are too short to be options and go to device() as well.
        if (operandsOnly || arg.size() < 2 || arg.front() != '-') {
            if (!device(arg, nullptr))
                return false;
        } else if (arg == "--") {
            operandsOnly = true;
        } else if (arg.startsWith("--")) {
            const qsizetype equals = arg.indexOf('=');
            // The first '=' ends the name. In "--baudrate=9600" it stands at 10, so 8 characters
            // are taken from position 2; in "--log=a=b" the value is "a=b". Without one, -1 takes
            // all that is left.
            const QByteArray name = arg.mid(2, equals < 0 ? -1 : equals - 2);
            const CommandOption *found = findLong(name);
            if (!found)
                return fail(QStringLiteral("unknown option '--%1'").arg(QString::fromLocal8Bit(name)));
            std::optional<QByteArray> value;
            // "--log=" gives an empty value, not a missing one, and does not reach for the next
            // argument. option() then refuses it.
            if (equals >= 0) {
                if (!found->valueName)
                    return fail(QStringLiteral("option --%1 takes no value").arg(QLatin1String(found->longName)));
                value = arg.mid(equals + 1);
            } else if (found->valueName) {
                value = nextValue();
            }
            if (!option(*found, value))
                return false;
        } else {
            // Short options, bundled as "-lh"; a value follows its letter at once or
            // as the next argument ("-b9600", "-b 9600").
            for (qsizetype j = 1; j < arg.size(); ++j) {
                const CommandOption *found = findShort(arg.at(j));
                if (!found)
                    return fail(QStringLiteral("unknown option '-%1'").arg(QString::fromLocal8Bit(arg.mid(j, 1))));
                std::optional<QByteArray> value;
                // For "-b9600" the value is the text from position 2; for a bare "-b" it is the
                // next argument, or nothing at the end of the line.
                if (found->valueName)
                    value = j + 1 < arg.size() ? std::optional(arg.mid(j + 1)) : nextValue();
                if (!option(*found, value))
                    return false;
                // The rest of the argument was the value. Going on would look up the digits of
                // "9600" as option letters.
                if (found->valueName)
                    break;
            }
        }
    }
    // Stays false when the loop returned early, as no session or window is started from an error
    // or a final action.
    m_result.deviceNamed = m_deviceGiven || m_result.loopback || !m_result.session.isEmpty();
    if (m_deviceGiven && m_result.loopback)
        return fail(QStringLiteral("--loopback and a device (DEVICE or --port) exclude each other"));
    // Tests the flow control that holds at the end, so "--rts on --flow hard --flow none" passes,
    // and a --flow written before or after --rts counts alike.
    if (m_rtsGiven && m_result.line.flow == LineSettings::Flow::Hardware)
        return fail(QStringLiteral("option --rts: hardware flow control (--flow hard) drives RTS; leave --rts out"));
    return true;
}

// Checks in a fixed order: first that a needed value is there, then that it is an allowed choice,
// and last what its kind asks for. The later steps read *value without testing it again.
bool Parser::option(const CommandOption &option, const std::optional<QByteArray> &value)
{
    const QLatin1String name(option.longName);
    if (option.valueName && !value)
        return fail(QStringLiteral("option --%1 needs a value: %2").arg(name, allowedText(option)));
    // Each row with choices also has a value name, so the test above has made sure of the value.
    // The 0 for other options just passes the check below.
    const int choice = option.choices ? choiceIndex(option, *value) : 0;
    if (choice < 0) {
        return fail(QStringLiteral("option --%1: '%2' is not %3")
                        .arg(name, QString::fromLocal8Bit(*value), allowedText(option)));
    }
    // A name or a path is never empty.
    const auto given = [&] {
        // Yields true for a filled value; otherwise it records the error and yields fail()'s
        // false.
        return !value->isEmpty() || fail(QStringLiteral("option --%1 needs a %2").arg(name, QLatin1String(option.valueName)));
    };
    if (option.id == Id::Rts)
        m_rtsGiven = true;
    return withField(m_result, option.id,
                     Overloaded{
                         [&](NumberField field) {
                             const auto number = parseBaudRate(*value);
                             if (!number) {
                                 return fail(QStringLiteral("option --%1: '%2' is not %3")
                                                 .arg(name, QString::fromLocal8Bit(*value), allowedText(option)));
                             }
                             // Written only after the check, so a refused rate leaves the earlier
                             // one in place.
                             field.value = *number;
                             return true;
                         },
                         [&]<class T>(ChoiceField<T> field) {
                             // `choice` was found in the option's own list, which keeps the place
                             // in range.
                             field.choose(choice);
                             return true;
                         },
                         [](SwitchField field) {
                             field.on = true;
                             return true;
                         },
                         [&](DeviceField) { return given() && device(*value, "--port"); },
                         [&](NameField field) {
                             if (!given())
                                 return false;
                             field.name = QString::fromLocal8Bit(*value);
                             return true;
                         },
                         [&](FileField field) {
                             if (!given())
                                 return false;
                             field.path = *value;
                             return true;
                         },
                         [&](ActionField field) {
                             // False is no error here: it ends the reading, with the action as the
                             // result.
                             m_result.action = field.action;
                             return false;
                         },
                     });
}

// where: the option that gave the device, or null for a plain argument.
bool Parser::device(const QByteArray &given, const char *where)
{
    // DEVICE and --port share this flag, so giving both is refused, even when they name the same
    // path.
    if (m_deviceGiven)
        return fail(QStringLiteral("a second device '%1': COM1 is one device").arg(QString::fromLocal8Bit(given)));
    if (const ParsedRemoteAddress remote = ParseRemoteAddress(given); !remote.problem.isEmpty())
        return fail(QStringLiteral("malformed port URL '%1': %2").arg(QString::fromLocal8Bit(given), remote.problem));
    const QByteArray com = ComNameDevice(given);
    // A plain argument is a path or COMn; a bare word is far more often a mistyped
    // option or value than a file of that name in the current folder ("./name" is
    // still a path). --port takes any name, as it always has.
    if (!where && com.isEmpty() && !given.contains('/')) {
        return fail(QStringLiteral("unknown argument '%1': a DEVICE is a path such as /dev/ttyUSB0, or COMn")
                        .arg(QString::fromLocal8Bit(given)));
    }
    // "com3" is stored as the path /dev/ttyS2 with the name "COM3"; any other device keeps its
    // bytes and clears the name.
    m_result.device = com.isEmpty() ? given : com;
    m_result.comName = com.isEmpty() ? QString() : QString::fromLatin1(given.toUpper());
    m_deviceGiven = true;
    return true;
}

} // namespace

std::span<const CommandOption> CommandOptions()
{
    // The table is constant and lives as long as the program, so the span and pointers into it
    // stay valid.
    return kOptions;
}

const CommandOption &FindCommandOption(CommandOption::Id id)
{
    // The search result is used without a test for the end, so each Id needs its row in kOptions.
    return *std::find_if(std::begin(kOptions), std::end(kOptions), [id](const CommandOption &o) { return o.id == id; });
}

QStringList OptionChoices(const CommandOption &option)
{
    // Keeps the table's order, so that the place of a ChoiceField is also an index into this list.
    // An option without choices gives an empty list.
    return option.choices ? QString::fromLatin1(option.choices).split(QLatin1Char('|')) : QStringList();
}

QStringList UsualBaudRates()
{
    // Suggestions and no limit: the parser also takes rates that are not listed here.
    return {QStringLiteral("1200"), QStringLiteral("2400"), QStringLiteral("4800"), QStringLiteral("9600"),
            QStringLiteral("19200"), QStringLiteral("38400"), QStringLiteral("57600"), QStringLiteral("115200"),
            QStringLiteral("230400"), QStringLiteral("460800"), QStringLiteral("921600"), QStringLiteral("1000000"),
            QStringLiteral("1500000"), QStringLiteral("2000000"), QStringLiteral("3000000")};
}

CommandOption::Kind OptionKind(const CommandOption &option)
{
    using Kind = CommandOption::Kind;
    // A throwaway: the kind follows from the type of wrapper withField passes, and the values play
    // no part.
    CommandLine any;
    return withField(any, option.id,
                     Overloaded{
                         [](NumberField) { return Kind::Number; },
                         []<class T>(ChoiceField<T>) { return Kind::Choice; },
                         [](SwitchField) { return Kind::Switch; },
                         [](DeviceField) { return Kind::Device; },
                         [](NameField) { return Kind::Name; },
                         [](FileField) { return Kind::File; },
                         [](ActionField) { return Kind::Action; },
                     });
}

std::optional<QString> OptionValue(const CommandLine &options, const CommandOption &option)
{
    using Value = std::optional<QString>;
    // The fields are reached for writing as well: a copy, which shares the data.
    CommandLine fields = options;
    return withField(fields, option.id,
                     Overloaded{
                         [](NumberField field) -> Value { return QString::number(field.value); },
                         [&]<class T>(ChoiceField<T> field) -> Value { return OptionChoices(option).at(field.place()); },
                         [](SwitchField field) -> Value { return field.on ? Value(QString()) : std::nullopt; },
                         [](DeviceField field) -> Value {
                             const Com1Choice &com1 = field.com1;
                             // The loopback device has no port to tell. Giving both would be
                             // refused by the parser.
                             if (com1.loopback)
                                 return std::nullopt;
                             // COMn as it was named, which the path alone would forget.
                             return com1.comName.isEmpty() ? QString::fromLocal8Bit(com1.device) : com1.comName;
                         },
                         [](NameField field) -> Value { return field.name.isEmpty() ? std::nullopt : Value(field.name); },
                         [](FileField field) -> Value {
                             return field.path.isEmpty() ? std::nullopt : Value(QString::fromLocal8Bit(field.path));
                         },
                         [](ActionField) -> Value { return std::nullopt; }, // no setting
                     });
}

QString OptionDefault(const CommandOption &option)
{
    // Only a number and a choice have one: COM1's default device is told with DEVICE.
    const CommandOption::Kind kind = OptionKind(option);
    if (kind != CommandOption::Kind::Number && kind != CommandOption::Kind::Choice)
        return {};
    // Reads the value from an untouched CommandLine, so the default shown is the very one the
    // parser starts with: "none" for --eol.
    return OptionValue(CommandLine(), option).value_or(QString());
}

QByteArray ComNameDevice(const QByteArray &name)
{
    // Lets through COM and one to four digits, in any case, the first digit not 0: "com12" passes
    // this test, "COM0" and "COM01" do not. The length is tested first, so that at(3) exists.
    if (name.size() < 4 || name.size() > 7 || name.left(3).toUpper() != "COM" || name.at(3) == '0')
        return {};
    for (char c : name.mid(3)) {
        if (c < '0' || c > '9')
            return {};
    }
    // COM counts from 1 and ttyS from 0: "COM3" gives /dev/ttyS2. The checks above leave a number
    // from 1 to 9999, so the conversion cannot fail or go below 0.
    return "/dev/ttyS" + QByteArray::number(name.mid(3).toInt() - 1);
}

CommandLine ParseCommandLine(const QByteArrayList &args)
{
    return Parser().parse(args);
}
