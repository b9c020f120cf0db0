/*
 * Keeps sessions in an INI file and converts them between a parsed command line, a map from option
 * name to value, and command-line arguments. SessionValuesOf makes the map from a parsed choice,
 * writeGroup stores it, readGroup brings it back, and SessionArguments turns it into arguments for
 * the parser. The store holds no state of its own: each operation opens the settings anew, so the
 * file is all they share. The send history lives in the same file, as arrays of format and bytes.
 */
#include "app/sessionstore.h"

#include "formats/codepage.h"

#include <QSettings>

namespace {

const QString kLast = QStringLiteral("last");
const QString kSessions = QStringLiteral("sessions");
const QString kHistory = QStringLiteral("history");
const QString kFormat = QStringLiteral("format");
const QString kText = QStringLiteral("text");
// The names of the formats in the file, in the order of SendFormat.
const QString kFormatNames[] = {QStringLiteral("hex"), QStringLiteral("ascii")};

QString historyArray(int line)
{
    return QStringLiteral("line%1").arg(line);
}

// The native format of Linux is an INI text file, one a person can read and edit:
// $XDG_CONFIG_HOME/quorvel/quorvel.conf.
QSettings settingsFile()
{
    // Each call makes a new QSettings, returned without a copy, which the class does not allow.
    // Its destructor writes pending changes out, so callers need no sync().
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("quorvel"), QStringLiteral("quorvel"));
}

// nullopt means the group has no keys at all. A group whose keys are all unknown to the option
// table gives an empty map instead.
std::optional<SessionValues> readGroup(const QString &group)
{
    QSettings settings = settingsFile();
    settings.beginGroup(group);
    const QStringList keys = settings.childKeys();
    if (keys.isEmpty())
        return std::nullopt;
    SessionValues values;
    for (const CommandOption &option : CommandOptions()) {
        const QString name = QLatin1String(option.longName);
        // Absent keys are left out rather than read as empty text: SessionArguments takes the mere
        // presence of an option without a value as switched on.
        if (option.kept && keys.contains(name))
            values.insert(name, settings.value(name).toString());
    }
    return values;
}

void writeGroup(const QString &group, const SessionValues &values)
{
    QSettings settings = settingsFile();
    // The earlier keys must go first: after a change from loopback to a port, a leftover
    // "loopback" key would be read back beside the new "port".
    settings.remove(group);
    settings.beginGroup(group);
    for (auto it = values.begin(); it != values.end(); ++it)
        settings.setValue(it.key(), it.value());
}

QString sessionGroup(const QString &name)
{
    return kSessions + QLatin1Char('/') + name;
}

} // namespace

QByteArrayList SessionArguments(const SessionValues &values)
{
    QByteArrayList args;
    for (const CommandOption &option : CommandOptions()) {
        const QString name = QLatin1String(option.longName);
        if (!option.kept || !values.contains(name))
            continue;
        const QString value = values.value(name);
        if (!option.valueName)
            args << "--" + QByteArray(option.longName);
        else if (value != OptionDefault(option) || option.id == CommandOption::Id::Port)
            args << "--" + QByteArray(option.longName) + '=' + value.toLocal8Bit();
    }
    return args;
}

SessionValues SessionValuesOf(const CommandLine &options)
{
    SessionValues values;
    const LineSettings &line = options.line;
    auto choice = [](CommandOption::Id id, int index) { return OptionChoices(FindCommandOption(id)).at(index); };
    using Id = CommandOption::Id;
    for (const CommandOption &option : CommandOptions()) {
        const QString name = QLatin1String(option.longName);
        switch (option.id) {
        case Id::BaudRate:
            values.insert(name, QString::number(line.baudRate));
            break;
        case Id::DataBits:
            // Data bits count from 5 and stop bits from 1, so 8 data bits pick index 3 and 2 stop
            // bits index 1. Parity and flow serve as indexes directly, so their enumerators must
            // keep the order of the option's choices.
            values.insert(name, choice(option.id, line.dataBits - 5));
            break;
        case Id::Parity:
            values.insert(name, choice(option.id, int(line.parity)));
            break;
        case Id::StopBits:
            values.insert(name, choice(option.id, line.stopBits - 1));
            break;
        case Id::Flow:
            values.insert(name, choice(option.id, int(line.flow)));
            break;
        case Id::Dtr:
            values.insert(name, choice(option.id, line.dtr ? 0 : 1));
            break;
        case Id::Rts:
            values.insert(name, choice(option.id, line.rts ? 0 : 1));
            break;
        case Id::Port:
            if (!options.loopback)
                values.insert(name, QString::fromLocal8Bit(options.device));
            break;
        case Id::Loopback:
            if (options.loopback)
                values.insert(name, QString());
            break;
        case Id::View:
            values.insert(name, choice(option.id, options.receiveView));
            break;
        case Id::Eol:
            values.insert(name, choice(option.id, options.lineEnding));
            break;
        case Id::Reconnect:
            if (options.reconnect)
                values.insert(name, QString());
            break;
        default:
            break;
        }
    }
    return values;
}

std::optional<SessionValues> SessionStore::last() const
{
    return readGroup(kLast);
}

void SessionStore::setLast(const SessionValues &values)
{
    writeGroup(kLast, values);
}

QStringList SessionStore::names() const
{
    QSettings settings = settingsFile();
    settings.beginGroup(kSessions);
    QStringList names = settings.childGroups();
    names.sort();
    return names;
}

std::optional<SessionValues> SessionStore::session(const QString &name) const
{
    // A slash nests groups, so a name such as "a/b" would reach into a group inside another
    // session; it reads as not saved.
    if (!nameProblem(name).isEmpty())
        return std::nullopt;
    return readGroup(sessionGroup(name));
}

void SessionStore::save(const QString &name, const SessionValues &values)
{
    writeGroup(sessionGroup(name), values);
}

void SessionStore::remove(const QString &name)
{
    settingsFile().remove(sessionGroup(name));
}

// The list can be shorter than the stored array, as entries with an unknown format are skipped.
// The text is decoded from bytes, so `codePage` should be the one it was stored with: another may
// turn the same bytes into other characters.
QList<SentText> SessionStore::history(int line, const CodePage &codePage) const
{
    QSettings settings = settingsFile();
    settings.beginGroup(kHistory);
    const int size = settings.beginReadArray(historyArray(line));
    QList<SentText> sent;
    for (int i = 0; i < size; ++i) {
        settings.setArrayIndex(i);
        const QString format = settings.value(kFormat).toString();
        if (format != kFormatNames[sfHex] && format != kFormatNames[sfAscii])
            continue; // not ours to guess
        sent.append({format == kFormatNames[sfHex] ? sfHex : sfAscii,
                     codePage.toText(settings.value(kText).toByteArray())});
    }
    return sent;
}

void SessionStore::setHistory(int line, const QList<SentText> &sent, const CodePage &codePage)
{
    QSettings settings = settingsFile();
    settings.beginGroup(kHistory);
    // Old entries are cleared first: going from five sends to three would otherwise leave the keys
    // of the last two in the file.
    settings.remove(historyArray(line));
    settings.beginWriteArray(historyArray(line), int(sent.size()));
    for (int i = 0; i < int(sent.size()); ++i) {
        settings.setArrayIndex(i);
        settings.setValue(kFormat, kFormatNames[sent[i].format]);
        settings.setValue(kText, codePage.toBytes(sent[i].text));
    }
    settings.endArray();
}

QString SessionStore::nameProblem(const QString &name)
{
    if (name.trimmed().isEmpty())
        return QStringLiteral("a session needs a name");
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return QStringLiteral("a session's name holds no / or \\");
    return {};
}

// The joined arguments are parsed afresh, so the result replaces `options` rather than adding to
// it. A name that nameProblem refuses gives nullopt too.
std::optional<CommandLine> WithSavedSession(const CommandLine &options, const QByteArrayList &args,
                                            const SessionStore &store)
{
    const std::optional<SessionValues> session = store.session(options.session);
    if (!session)
        return std::nullopt;
    return ParseCommandLine(SessionArguments(*session) + args);
}
