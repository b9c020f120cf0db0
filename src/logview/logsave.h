#pragma once

#include "logview/logshown.h"

#include <QSaveFile>
#include <QString>

#include <cstdint>
#include <functional>

// What the user chose for Save As: the file (empty: cancelled) and whether each line
// goes out after its time.
struct LogSaveChoice {
    QString path;
    bool withTimes = false;
};

// Why a save must not replace the file `path` names, or empty: a file that is being
// written while the program runs would be cut off from its writer.
using LogSaveGuard = std::function<QString(const QString &path)>;

// Writes the lines a view shows to a file as UTF-8 text, one line a log line,
// exactly as shown (marks in place, in the form shown), each optionally after its
// time and a tab, and after the times column's text and a tab when the view shows
// that column: the shown text never holds a tab (it is shown as <HT>), so a script
// splits there.
// Written in slices, so that the window goes on between them; the file is replaced
// whole on commit, or left as it was. Only a regular file is replaced: the new file
// takes the old one's place, which would destroy a device node or a named pipe.
class LogSaveFile {
public:
    // `column`: the times column's text of a line; null when the view shows none.
    using Column = std::function<QString(qsizetype line)>;
    LogSaveFile(const LogShown &shown, Column column, bool withTimes, const QString &path,
                LogSaveGuard guard = {});

    bool open();
    // Writes up to `lines` more lines.
    bool write(qsizetype lines);
    bool atEnd() const { return m_next == m_count; }
    qsizetype written() const { return m_next; }
    qsizetype count() const { return m_count; }
    bool commit();
    QString fileName() const { return m_file.fileName(); }
    // Why the last step failed, naming the file, in the system's words.
    QString error() const;

private:
    // Why the file there now must not be replaced, or empty.
    QString refusal() const;
    bool fail(const QString &reason);

    const LogShown m_shown; // the lines and the form as they were when the save began
    const Column m_column;
    const qsizetype m_count;
    const bool m_withTimes;
    const LogSaveGuard m_guard;
    qsizetype m_next = 0;
    QSaveFile m_file;
    QString m_text; // reused for each slice
    // Kept at the failing step: the file's own error text is gone once it closes.
    QString m_reason;
};
