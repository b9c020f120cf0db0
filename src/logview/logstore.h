#pragma once

#include "logview/logform.h"

#include <QString>
#include <QStringView>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class LogFile;

// How much of a log stays in memory, and where the rest goes.
struct LogKeeping {
    // The pages held in memory: the one being filled and those read back last.
    std::size_t memoryBytes = std::size_t(16) << 20;
    // The text a page holds; a page also holds 24 bytes about each of its lines.
    std::size_t pageBytes = std::size_t(1) << 20;
    // Where the file of pages that do not stay in memory is made; empty: none, every
    // page stays in memory.
    QString folder;
};

// The lines of a log, kept compactly enough for millions of them and in bounded
// memory: the text sits in large pages, one byte a character for lines of Latin-1
// text and escaped control bytes and two otherwise; of a receive line only its
// received bytes are kept, one byte each, its text being made from them by the line
// format again when it is asked for. Beside it, for each line, where it starts in
// the page's text, in each form's shown text and when it happened. A page that is
// full and has not been used for a while goes to a file (LogFile) and is read back
// when a line of it is asked for; only a few numbers a page stay in memory. A line
// is appended in constant time, whatever the number before it.
//
// It knows each line's place in the shown text of every form (marks in place, lines
// joined by one '\n'; logform.h), so that a position in the whole log maps to a
// line and back without building the text.
class LogStore {
public:
    explicit LogStore(LogKeeping keeping = {});
    ~LogStore();
    LogStore(const LogStore &) = delete;
    LogStore &operator=(const LogStore &) = delete;

    // Takes effect for the pages made from now on; the pages in memory above the
    // new bound go to the file at the next page.
    void setKeeping(LogKeeping keeping);
    // Called once, with a message for the user, when pages cannot go to the file
    // (no folder, disk full): from then on they stay in memory, nothing is lost.
    // Said once for all the logs that share the file.
    void setFailureHandler(std::function<void(const QString &message)> handler);

    // A line without data (see LogRecord), as it is shown; `time`: when the line's
    // event happened, in ms since the epoch (UTC).
    void append(QStringView line, std::int64_t time = 0);
    // A line as it was made: a receive line with its text, its data's place and bytes.
    void append(const LogRecord &line);
    // Gives back the memory and the file space the lines took.
    void clear();

    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    // The line as it was appended, and its text.
    LogRecord line(qsizetype line) const;
    QString at(qsizetype line) const { return this->line(line).text; }
    std::int64_t time(qsizetype line) const;

    // Where the line's shown text starts in the whole shown text, and its length.
    std::int64_t shownStart(qsizetype line, LogForm form = LogForm::Text) const;
    std::int64_t shownLength(qsizetype line, LogForm form = LogForm::Text) const;
    // The length of the whole shown text, the '\n' between lines included.
    std::int64_t shownTotal(LogForm form = LogForm::Text) const { return m_totals[size_t(form)]; }
    // The line that holds a position of the shown text; a position on the '\n'
    // after a line belongs to that line. Clamped to the first and last line.
    qsizetype lineAtShown(std::int64_t position, LogForm form = LogForm::Text) const;
    // A line with the most characters as a form other than text shows it (-1 when
    // empty); the text form's widest line is measured as lines are added.
    qsizetype longestLine(LogForm form) const;

    // The time of the last line added at or before `time` (lines are added in the
    // order they happened), if any.
    std::optional<std::int64_t> lastTimeAtOrBefore(std::int64_t time) const;

    // How many pages are in memory and how many only in the file (tests, benchmarks).
    struct Pages {
        qsizetype inMemory = 0;
        qsizetype inFile = 0;
        std::size_t bytesInMemory = 0;
    };
    Pages pages() const;

private:
    static constexpr int kForms = 3; // LogForm's values
    // What a page knows of each of its lines, in memory and in the file.
    struct Line {
        std::uint32_t offset; // in the page's text; and kWide or kReceived
        std::uint32_t shown[kForms]; // from the page's first line's shown start
        std::int64_t time;
    };
    static_assert(sizeof(Line) == 24);
    struct Body {
        std::unique_ptr<char[]> text;
        std::size_t capacity = 0;
        std::vector<Line> lines;
        std::size_t bytes() const { return capacity + lines.capacity() * sizeof(Line); }
    };
    // What stays in memory of every page.
    struct Page {
        qsizetype first = 0; // its first line
        std::array<std::int64_t, kForms> shownStart{}; // of its first line
        std::int64_t firstTime = 0;
        std::uint32_t count = 0; // lines
        std::size_t used = 0; // bytes of text
        std::int64_t fileOffset = -1; // where it is in the file, once written
        std::unique_ptr<Body> body; // null while it is only in the file
        std::uint64_t lastUse = 0;
    };
    // kWide: the text is UTF-16; kReceived: the text is a receive line's bytes.
    // Offsets stay far below both (kLargestPage).
    static constexpr std::uint32_t kWide = 0x8000'0000u;
    static constexpr std::uint32_t kReceived = 0x4000'0000u;
    static constexpr std::uint32_t kOffset = ~(kWide | kReceived);

    char *room(std::size_t bytes);
    // Keeps `bytes` of text written in room() as the next line, shown at `lengths`.
    void index(std::size_t bytes, std::uint32_t kind, const std::array<qsizetype, kForms> &lengths, std::int64_t time);
    // The page that holds a line, in memory.
    Page &pageOf(qsizetype line) const;
    const Body &bodyOf(Page &page) const;
    // Moves pages out of memory, the least recently used first, until they fit the
    // bound; `keep` and the page being filled stay.
    void trim(const Page *keep) const;
    bool writeOut(Page &page) const;

    LogKeeping m_keeping;
    std::function<void(const QString &)> m_onFailure;
    mutable std::shared_ptr<LogFile> m_file; // made when the first page goes out
    mutable std::vector<Page> m_pages;
    mutable std::size_t m_inMemory = 0; // bytes of the bodies in memory
    mutable std::uint64_t m_useClock = 0;
    qsizetype m_size = 0;
    std::array<std::int64_t, kForms> m_totals{};
    // The forms other than text: the line with the most characters.
    std::array<qsizetype, kForms> m_longest{-1, -1, -1};
    std::array<qsizetype, kForms> m_longestLength{-1, -1, -1};
};
