#pragma once

#include "cmdline/cmdline.h"
#include "formats/sendformat.h"

#include <QByteArrayList>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// COM1's device and line settings as a session keeps them: each kept option's long
// name ("baudrate", "port", "loopback") with its value as the command line writes it;
// an option without a value ("loopback") is there or not. A kept option is a row of
// the command line's table and its field in Com1Choice, tied to each other in
// cmdline.cpp alone; from there it is stored, offered and checked without code of its
// own here or in the dialog.
using SessionValues = QMap<QString, QString>;

class CodePage;

// One earlier send of a send line: its text, in the format it was written in.
struct SentText {
    SendFormat format = sfHex;
    QString text;
    friend bool operator==(const SentText &, const SentText &) = default;
};

// The session as command-line arguments, parsed by the command line's own parser so
// that the dialog and the command line share their rules and error texts. A value that
// is the option's default is left out (the parser would otherwise see "--rts off" with
// hard flow control as a contradiction); one without a default is always given, so a
// missing port is given empty, which the parser refuses.
QByteArrayList SessionArguments(const SessionValues &values);

// The kept values of a parsed command line that names a device.
SessionValues SessionValuesOf(const CommandLine &options);

// Earlier sends kept for each send line.
constexpr qsizetype kSentHistoryLimit = 100;

// The sessions and the last choice, in the user's configuration folder:
// $XDG_CONFIG_HOME/quorvel/quorvel.conf (~/.config when unset), an INI file with a
// group "last" and one group "sessions/NAME" per saved session, each key an option's
// long name (see SettingsFile for how it is read and written). The dialog's changes
// are waited for, a frame at a time with the event loop going on, and say what failed
// or are empty; the history is written behind the sender.
class SessionStore {
public:
    std::optional<SessionValues> last() const;
    QString setLast(const SessionValues &values);

    QStringList names() const; // sorted
    std::optional<SessionValues> session(const QString &name) const;
    // Replaces a session of the same name.
    QString save(const QString &name, const SessionValues &values);
    QString remove(const QString &name);

    // The earlier sends of send line 1 or 2, most recent first, in the group "history":
    // each its format ("hex" or "ascii") and the bytes its text stands for in
    // `codePage`, so that no byte a text stands for is lost in the file. At most
    // kSentHistoryLimit, whatever the file says.
    QList<SentText> history(int line, const CodePage &codePage) const;
    void setHistory(int line, const QList<SentText> &sent, const CodePage &codePage);

    // Why `name` cannot name a session (empty, or holding a slash or backslash, which
    // the file uses to nest groups), or empty when it can.
    static QString nameProblem(const QString &name);

    // Why the settings are not read from the file or not kept in it, or empty.
    static QString problem();
    // Until every change is in the file (or has failed): at the end of the program.
    static void waitForWrites();
};

// The command line `args` (parsed as `options`) with the saved session it names:
// the session's arguments parsed first, so that the command line's own change them,
// through the same parser and its rules. nullopt when no session of that name is saved.
std::optional<CommandLine> WithSavedSession(const CommandLine &options, const QByteArrayList &args,
                                            const SessionStore &store);
