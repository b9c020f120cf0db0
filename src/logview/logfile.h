#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

// The file the pages of the logs go to when they leave memory: one a folder, shared
// by the logs of the process, unlinked from its creation so that nothing is left
// behind however the program ends. Appended and read back by offset; the space of
// pages given back is returned to the file system at once.
//
// Once a write fails (disk full, no writable folder) it takes no more: the logs keep
// their pages in memory, and the message is handed out once, whichever log meets it.
class LogFile {
public:
    // The file of this folder; made when the first page goes to it.
    static std::shared_ptr<LogFile> in(const QString &folder);
    ~LogFile();
    LogFile(const LogFile &) = delete;
    LogFile &operator=(const LogFile &) = delete;

    // Writes the two pieces one after the other; where they start, or -1 if they
    // could not be written (see takeFailure).
    std::int64_t append(const void *first, std::size_t firstSize, const void *second, std::size_t secondSize);
    // Reads back what append wrote; a file that cannot be read back ends the program,
    // rather than showing lines that are not the log's.
    void read(std::int64_t offset, void *first, std::size_t firstSize, void *second, std::size_t secondSize) const;
    // The bytes from `offset` are no longer wanted.
    void release(std::int64_t offset, std::size_t size);

    bool hasFailed() const { return !m_failure.isEmpty(); }
    // The message of the failure, the first time it is asked for.
    std::optional<QString> takeFailure();

private:
    explicit LogFile(QString folder) : m_folder(std::move(folder)) {}
    bool open();
    void fail(int error);

    QString m_folder;
    int m_fd = -1;
    std::int64_t m_end = 0;
    std::int64_t m_live = 0; // bytes written and not released
    QString m_failure;
    bool m_told = false;
};
