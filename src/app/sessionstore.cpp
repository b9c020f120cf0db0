/*
 * Turns session choices and sent-text history into groups of the settings file and back, and into
 * command line arguments. Reading and writing go through one shared SettingsFile, so separate
 * SessionStore objects see the same data. The command option table decides which keys count: only
 * options marked kept are read from a group or passed on as arguments. Saving or removing a
 * session waits for its write and returns the problem text, empty on success, while history is
 * written without waiting. Names given to save() and remove() must have passed nameProblem()
 * first, as neither checks.
 */
#include "app/sessionstore.h"

#include "app/settingsfile.h"
#include "formats/codepage.h"

#include <QCoreApplication>

namespace {

// These strings are group and key names in users' settings files, so changing one hides whatever
// was saved under the old name.
const QString kLast = QStringLiteral("last");
const QString kSessions = QStringLiteral("sessions");
const QString kHistory = QStringLiteral("history");
const QString kFormat = QStringLiteral("format");
const QString kText = QStringLiteral("text");
// The names of the formats in the file, in the order of SendFormat.
const QString kFormatNames[] = {QStringLiteral("hex"), QStringLiteral("ascii")};

QString historyArray(int line)
{
    return kHistory + QStringLiteral("/line%1").arg(line);
}

SettingsFile &settingsFile()
{
    return SettingsFile::instance();
}

// Null means the group has no entries at all. A group that holds only unknown or unkept keys gives
// an empty set of values instead, and those keys are dropped.
std::optional<SessionValues> readGroup(const QString &group)
{
    const SettingsEntries entries = settingsFile().group(group);
    if (entries.isEmpty())
        return std::nullopt;
    SessionValues values;
    for (const CommandOption &option : CommandOptions()) {
        const QString name = QLatin1String(option.longName);
        if (option.kept && entries.contains(name))
            values.insert(name, IniToText(entries.value(name)));
    }
    return values;
}

std::uint64_t writeGroup(const QString &group, const SessionValues &values)
{
    SettingsEntries entries;
    for (auto it = values.begin(); it != values.end(); ++it)
        entries.insert(it.key(), IniText(it.value()));
    return settingsFile().replaceGroup(group, entries);
}

// The dialog's answer waits for its write, a frame at a time: the window behind it
// goes on receiving and painting meanwhile, and what the user does waits its turn.
QString waitInSlices(std::uint64_t write)
{
    // Only an answer from waitFor() ends the loop, as there is no overall time limit. Timers and
    // notifiers run in between, so other code may use the store before this returns.
    for (;;) {
        if (const std::optional<QString> done = settingsFile().waitFor(write, std::chrono::milliseconds(16)))
            return *done;
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
}

QString sessionGroup(const QString &name)
{
    return kSessions + QLatin1Char('/') + name;
}

} // namespace

// Arguments come out in the option table's order. An option without a value counts by its
// presence, whatever text is stored with it. A value equal to its option's default is left out,
// but where the default is empty even an empty value is passed, as "--name=".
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
        else if (const QString fallback = OptionDefault(option); value != fallback || fallback.isEmpty())
            args << "--" + QByteArray(option.longName) + '=' + value.toLocal8Bit();
    }
    return args;
}

SessionValues SessionValuesOf(const CommandLine &options)
{
    SessionValues values;
    for (const CommandOption &option : CommandOptions()) {
        if (!option.kept)
            continue;
        if (const std::optional<QString> value = OptionValue(options, option))
            values.insert(QLatin1String(option.longName), *value);
    }
    return values;
}

std::optional<SessionValues> SessionStore::last() const
{
    return readGroup(kLast);
}

QString SessionStore::setLast(const SessionValues &values)
{
    return waitInSlices(writeGroup(kLast, values));
}

QStringList SessionStore::names() const
{
    QStringList names;
    const SettingsEntries sessions = settingsFile().group(kSessions);
    for (auto it = sessions.begin(); it != sessions.end(); ++it) {
        const QString name = it.key().section(QLatin1Char('/'), 0, 0);
        // A session's entries have keys of the form name/option, so one session shows up once per
        // option. Comparing with just the previous name removes the repeats as long as a session's
        // entries are adjacent, which key order gives.
        if (it.key().contains(QLatin1Char('/')) && (names.isEmpty() || names.last() != name))
            names.append(name);
    }
    names.sort();
    return names;
}

std::optional<SessionValues> SessionStore::session(const QString &name) const
{
    // A name holding a slash would address a group at another depth, so it counts as not found.
    if (!nameProblem(name).isEmpty())
        return std::nullopt;
    return readGroup(sessionGroup(name));
}

QString SessionStore::save(const QString &name, const SessionValues &values)
{
    return waitInSlices(writeGroup(sessionGroup(name), values));
}

QString SessionStore::remove(const QString &name)
{
    return waitInSlices(settingsFile().replaceGroup(sessionGroup(name), {}));
}

QList<SentText> SessionStore::history(int line, const CodePage &codePage) const
{
    // The size is the file's word, and the file may say anything: no more is read
    // than a line keeps.
    const SettingsEntries entries = settingsFile().group(historyArray(line));
    // A missing or unreadable size converts to 0 and a negative one is raised to 0, so both give
    // an empty history.
    const qsizetype size = qBound<qsizetype>(0, IniToText(entries.value(QStringLiteral("size"))).toLongLong(),
                                             kSentHistoryLimit);
    QList<SentText> sent;
    for (qsizetype i = 1; i <= size; ++i) {
        const QString entry = QString::number(i) + QLatin1Char('/');
        const QString format = IniToText(entries.value(entry + kFormat));
        if (format != kFormatNames[sfHex] && format != kFormatNames[sfAscii])
            continue; // not ours to guess
        sent.append({format == kFormatNames[sfHex] ? sfHex : sfAscii,
                     codePage.toText(IniToBytes(entries.value(entry + kText)))});
    }
    return sent;
}

void SessionStore::setHistory(int line, const QList<SentText> &sent, const CodePage &codePage)
{
    // Kept as QSettings keeps an array, entries counted from 1, as earlier versions did.
    SettingsEntries entries;
    entries.insert(QStringLiteral("size"), IniText(QString::number(sent.size())));
    for (qsizetype i = 0; i < sent.size(); ++i) {
        const QString entry = QString::number(i + 1) + QLatin1Char('/');
        entries.insert(entry + kFormat, IniText(kFormatNames[sent[i].format]));
        entries.insert(entry + kText, IniBytes(codePage.toBytes(sent[i].text)));
    }
    // The write's number is not kept, so a caller that needs the history written must call
    // waitForWrites().
    settingsFile().replaceGroup(historyArray(line), entries);
}

QString SessionStore::problem()
{
    return settingsFile().problem();
}

void SessionStore::waitForWrites()
{
    settingsFile().waitForAll();
}

QString SessionStore::nameProblem(const QString &name)
{
    // Trimming serves the test alone: a name with spaces around it is accepted and kept with them.
    if (name.trimmed().isEmpty())
        return QStringLiteral("a session needs a name");
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return QStringLiteral("a session's name holds no / or \\");
    return {};
}

std::optional<CommandLine> WithSavedSession(const CommandLine &options, const QByteArrayList &args,
                                            const SessionStore &store)
{
    const std::optional<SessionValues> session = store.session(options.session);
    if (!session)
        return std::nullopt;
    // The session's arguments go first, so the parser meets those given on the command line after
    // them. A parse error comes back inside the CommandLine; null means only that the session was
    // not found.
    return ParseCommandLine(SessionArguments(*session) + args);
}
