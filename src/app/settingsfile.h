#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

// A file's entries: each full key ("sessions/bench/port") with its value as the file
// spells it, so that entries of other versions are written back as they were read.
using SettingsEntries = QMap<QString, QByteArray>;

// Values in the spelling of Qt's INI files (QSettings), so that the file stays the one
// earlier versions wrote and a person or QSettings can read it.
QByteArray IniText(const QString &text);
QByteArray IniBytes(const QByteArray &bytes);
QString IniToText(QByteArrayView value);
QByteArray IniToBytes(QByteArrayView value);

QByteArray WriteIni(const SettingsEntries &entries);
SettingsEntries ReadIni(QByteArrayView file);

// The largest settings file read or replaced. Ours stays far below (two lines of 100
// texts of at most 4096 characters, escaped, are under 10 MB); anything larger is not
// ours to rewrite, and reading it would hold up the start.
constexpr std::int64_t kSettingsFileLimit = 16 * 1024 * 1024;

// The program's settings file, $XDG_CONFIG_HOME/quorvel/quorvel.conf: read once, kept
// in memory, and written away from the caller's thread, whole, by QSaveFile. Only a
// regular file (or a link to one, written through so that the link stays) is read or
// replaced, and only one of at most kSettingsFileLimit bytes: a pipe is never opened,
// a device node never replaced. Such a file leaves the program without remembered
// settings; problem() says why, and it is said once on standard error.
//
// Each write replaces one group and is applied to the file as it is then, so that what
// another copy of the program kept meanwhile in other groups stays.
class SettingsFile {
public:
    static SettingsFile &instance();
    ~SettingsFile();

    QString path() const;
    SettingsEntries group(const QString &group) const;
    // Replaces every entry under `group` by `entries` (keys relative to it), here at
    // once and in the file soon. A number to wait for.
    std::uint64_t replaceGroup(const QString &group, const SettingsEntries &entries);
    // Waits at most `limit` for the writes up to `write`: once they are done, why the
    // last of them failed, or empty (a write holds every earlier change too).
    std::optional<QString> waitFor(std::uint64_t write, std::chrono::milliseconds limit);
    void waitForAll();
    // Why the file is not read or not written (the system's reason), or empty.
    QString problem() const;

private:
    struct Change {
        QString path;
        QString group;
        SettingsEntries entries;
    };

    SettingsFile() = default;
    void loadLocked() const;
    void run();
    void setProblem(const QString &problem) const;

    mutable std::mutex m_mutex;
    std::condition_variable m_written;
    mutable QString m_loadedPath;
    mutable SettingsEntries m_entries;
    mutable QString m_problem;
    mutable QString m_reported;
    std::deque<Change> m_pending;
    std::uint64_t m_queued = 0;
    std::uint64_t m_done = 0;
    QString m_writeProblem;
    bool m_running = false;
    std::thread m_writer;
};
