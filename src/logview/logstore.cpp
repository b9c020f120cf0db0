#include "logview/logstore.h"

#include "formats/byteclass.h"
#include "formats/codepage.h"
#include "logview/logfile.h"
#include "logview/logtext.h"

#include <algorithm>
#include <cstring>

namespace {

// A line's places in the shown texts are kept from its page's first line in 32 bits:
// a page's text up to here stays far below that, whatever its marks and forms.
constexpr std::size_t kLargestPage = std::size_t(64) << 20;
// Lines a page holds at most, so that a page of short lines stays as small as one
// of long ones.
constexpr std::size_t kBytesPerLine = 32;

// A narrow line takes one byte a character. Received text is mostly printable
// Latin-1 with ASCII controls in it (CR, LF), which the code page has turned into
// escapes; those escapes are kept as the control byte values themselves, which a
// line of received text never holds as characters.
char16_t escapeOf(unsigned char byte)
{
    return char16_t(CodePage::kEscapeBase + byte);
}

bool isNarrow(QStringView line)
{
    return std::all_of(line.begin(), line.end(), [](QChar c) {
        const char16_t u = c.unicode();
        if (u < 0x100)
            return !ByteClass::isAsciiControl(u);
        return u >= escapeOf(0) && ByteClass::isAsciiControl(char16_t(u - CodePage::kEscapeBase));
    });
}

// The text a narrow line was kept as, from its bytes as Latin-1.
void escapeControls(QChar *text, qsizetype size)
{
    for (QChar *c = text; c < text + size; ++c) {
        if (ByteClass::isAsciiControl(c->unicode()))
            *c = QChar(escapeOf(uchar(c->unicode())));
    }
}

} // namespace

LogStore::LogStore(LogKeeping keeping)
{
    setKeeping(std::move(keeping));
}

LogStore::~LogStore()
{
    clear();
}

void LogStore::setKeeping(LogKeeping keeping)
{
    m_keeping = std::move(keeping);
    m_keeping.pageBytes = std::clamp<std::size_t>(m_keeping.pageBytes, kBytesPerLine, kLargestPage);
}

void LogStore::setFailureHandler(std::function<void(const QString &)> handler)
{
    m_onFailure = std::move(handler);
}

char *LogStore::room(std::size_t bytes)
{
    // A line starts within the first pageBytes of its page; a line larger than a
    // page has a page of its own.
    if (!m_pages.empty()) {
        Page &last = m_pages.back();
        const Body &body = *last.body;
        if (last.used < m_keeping.pageBytes && body.capacity - last.used >= bytes
            && body.lines.size() < body.lines.capacity())
            return body.text.get() + last.used;
    }
    Page fresh;
    fresh.first = m_size;
    fresh.shownStart = m_totals;
    fresh.body = std::make_unique<Body>();
    fresh.body->capacity = std::max(bytes, m_keeping.pageBytes);
    // Memory of a page is only taken from the system as it is written.
    fresh.body->text.reset(new char[fresh.body->capacity]);
    fresh.body->lines.reserve(m_keeping.pageBytes / kBytesPerLine);
    m_inMemory += fresh.body->bytes();
    m_pages.push_back(std::move(fresh));
    trim(nullptr);
    return m_pages.back().body->text.get();
}

void LogStore::append(QStringView line, std::int64_t time)
{
    const bool wide = !isNarrow(line);
    const std::size_t bytes = std::size_t(line.size()) * (wide ? 2 : 1);
    char *to = room(bytes);
    if (wide) {
        std::memcpy(to, line.utf16(), bytes);
    } else {
        for (QChar c : line)
            *to++ = char(c.unicode() < 0x100 ? c.unicode() : c.unicode() - CodePage::kEscapeBase);
    }
    // The forms other than text differ only for receive lines.
    const qsizetype shown = LogShownLength(line);
    index(bytes, wide ? kWide : 0u, {shown, shown, shown}, time);
}

void LogStore::append(const LogRecord &line)
{
    if (!line.isReceive()) {
        append(line.text, line.time);
        return;
    }
    const auto bytes = std::size_t(line.bytes.size());
    std::memcpy(room(bytes), line.bytes.constData(), bytes);
    index(bytes, kReceived,
          {LogFormLength(LogForm::Text, line), LogFormLength(LogForm::Hex, line), LogFormLength(LogForm::HexDump, line)},
          line.time);
}

void LogStore::index(std::size_t bytes, std::uint32_t kind, const std::array<qsizetype, kForms> &lengths,
                     std::int64_t time)
{
    Page &page = m_pages.back();
    Line entry{std::uint32_t(page.used) | kind, {}, time};
    page.used += bytes;
    for (int f = 0; f < kForms; ++f) {
        const qsizetype length = lengths[size_t(f)];
        if (m_size > 0)
            ++m_totals[size_t(f)]; // the '\n' after the line before
        if (page.count == 0)
            page.shownStart[size_t(f)] = m_totals[size_t(f)];
        entry.shown[f] = std::uint32_t(m_totals[size_t(f)] - page.shownStart[size_t(f)]);
        m_totals[size_t(f)] += length;
        if (f > 0 && length > m_longestLength[size_t(f)]) {
            m_longestLength[size_t(f)] = length;
            m_longest[size_t(f)] = m_size;
        }
    }
    if (page.count == 0)
        page.firstTime = time;
    page.body->lines.push_back(entry);
    ++page.count;
    ++m_size;
}

void LogStore::clear()
{
    for (const Page &page : m_pages) {
        if (page.fileOffset >= 0)
            m_file->release(page.fileOffset, page.used + page.count * sizeof(Line));
    }
    m_pages.clear();
    m_pages.shrink_to_fit();
    m_inMemory = 0;
    m_size = 0;
    m_totals = {};
    m_longest.fill(-1);
    m_longestLength.fill(-1);
}

LogStore::Page &LogStore::pageOf(qsizetype line) const
{
    const auto after = std::upper_bound(m_pages.begin(), m_pages.end(), line,
                                        [](qsizetype l, const Page &page) { return l < page.first; });
    return *std::prev(after);
}

const LogStore::Body &LogStore::bodyOf(Page &page) const
{
    page.lastUse = ++m_useClock;
    if (!page.body) {
        auto body = std::make_unique<Body>();
        body->capacity = page.used;
        body->text.reset(new char[page.used]);
        body->lines.resize(page.count);
        m_file->read(page.fileOffset, body->text.get(), page.used, body->lines.data(), page.count * sizeof(Line));
        m_inMemory += body->bytes();
        page.body = std::move(body);
        trim(&page);
    }
    return *page.body;
}

void LogStore::trim(const Page *keep) const
{
    while (m_inMemory > m_keeping.memoryBytes) {
        const bool writable = !m_keeping.folder.isEmpty() && !(m_file && m_file->hasFailed());
        Page *oldest = nullptr;
        for (auto page = m_pages.begin(); page + 1 < m_pages.end(); ++page) {
            if (page->body && &*page != keep && (writable || page->fileOffset >= 0)
                && (!oldest || page->lastUse < oldest->lastUse))
                oldest = &*page;
        }
        if (!oldest)
            return;
        if (oldest->fileOffset < 0 && !writeOut(*oldest))
            continue; // stays in memory, and no page goes to the file any more
        m_inMemory -= oldest->body->bytes();
        oldest->body.reset();
    }
}

bool LogStore::writeOut(Page &page) const
{
    if (!m_file)
        m_file = LogFile::in(m_keeping.folder);
    const Body &body = *page.body;
    page.fileOffset = m_file->append(body.text.get(), page.used, body.lines.data(), page.count * sizeof(Line));
    if (page.fileOffset >= 0)
        return true;
    if (const std::optional<QString> message = m_file->takeFailure(); message && m_onFailure)
        m_onFailure(*message);
    return false;
}

LogRecord LogStore::line(qsizetype line) const
{
    Page &page = pageOf(line);
    const Body &body = bodyOf(page);
    const auto i = size_t(line - page.first);
    const Line &entry = body.lines[i];
    const std::uint32_t offset = entry.offset & kOffset;
    const std::size_t end = i + 1 < page.count ? body.lines[i + 1].offset & kOffset : page.used;
    const char *text = body.text.get() + offset;
    const auto size = qsizetype(end - offset);
    if (entry.offset & kReceived) {
        // Made as the window made it: receive lines are made in the system's code page.
        // ASCII, nearly every read, is its own narrow text in every code page.
        QByteArray bytes(text, size);
        if (!std::all_of(bytes.cbegin(), bytes.cend(), [](char b) { return uchar(b) < 0x80; }))
            return MakeReceiveRecord(std::move(bytes), entry.time, CodePage::system());
        LogRecord record = ReceiveRecordOf(std::move(bytes), QLatin1StringView(text, size), entry.time);
        escapeControls(record.text.data() + record.dataFrom, size);
        return record;
    }
    if (entry.offset & kWide) {
        QString result(size / 2, Qt::Uninitialized);
        std::memcpy(result.data(), text, end - offset);
        return {result, -1, -1, {}, entry.time};
    }
    QString result = QString::fromLatin1(text, size);
    escapeControls(result.data(), size);
    return {result, -1, -1, {}, entry.time};
}

std::int64_t LogStore::time(qsizetype line) const
{
    Page &page = pageOf(line);
    return bodyOf(page).lines[size_t(line - page.first)].time;
}

std::int64_t LogStore::shownStart(qsizetype line, LogForm form) const
{
    Page &page = pageOf(line);
    const Line &entry = bodyOf(page).lines[size_t(line - page.first)];
    return page.shownStart[size_t(form)] + entry.shown[int(form)];
}

std::int64_t LogStore::shownLength(qsizetype line, LogForm form) const
{
    const std::int64_t end = line + 1 < size() ? shownStart(line + 1, form) - 1 : shownTotal(form);
    return end - shownStart(line, form);
}

qsizetype LogStore::lineAtShown(std::int64_t position, LogForm form) const
{
    if (m_pages.empty())
        return 0;
    const auto f = size_t(form);
    // The last line whose start is at or before the position: its page first.
    const auto after = std::upper_bound(m_pages.begin(), m_pages.end(), position,
                                        [f](std::int64_t p, const Page &page) { return p < page.shownStart[f]; });
    if (after == m_pages.begin())
        return 0;
    Page &page = *std::prev(after);
    const std::vector<Line> &lines = bodyOf(page).lines;
    const auto within = std::upper_bound(lines.begin(), lines.end(), position - page.shownStart[f],
                                         [f](std::int64_t p, const Line &l) { return p < l.shown[f]; });
    return page.first + qsizetype(within - lines.begin()) - 1;
}

qsizetype LogStore::longestLine(LogForm form) const
{
    return form == LogForm::Text ? -1 : m_longest[size_t(form)];
}

std::optional<std::int64_t> LogStore::lastTimeAtOrBefore(std::int64_t time) const
{
    const auto after = std::upper_bound(m_pages.begin(), m_pages.end(), time,
                                        [](std::int64_t t, const Page &page) { return t < page.firstTime; });
    if (after == m_pages.begin())
        return std::nullopt;
    Page &page = *std::prev(after);
    const std::vector<Line> &lines = bodyOf(page).lines;
    const auto within = std::upper_bound(lines.begin(), lines.end(), time,
                                         [](std::int64_t t, const Line &l) { return t < l.time; });
    return std::prev(within)->time;
}

LogStore::Pages LogStore::pages() const
{
    Pages pages;
    pages.bytesInMemory = m_inMemory;
    for (const Page &page : m_pages)
        ++(page.body ? pages.inMemory : pages.inFile);
    return pages;
}
