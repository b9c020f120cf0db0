#include "logview/logstore.h"

#include "formats/byteclass.h"
#include "formats/codepage.h"
#include "logview/logtext.h"

#include <algorithm>
#include <cstring>

namespace {

// Large enough that the allocator's own bookkeeping vanishes, small enough that the
// unused end of the last page costs little. Memory of a page is only taken from the
// system as it is written.
constexpr std::uint32_t kPageBytes = 1u << 20;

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

} // namespace

LogStore::LogStore() = default;
LogStore::~LogStore() = default;

char *LogStore::room(std::size_t bytes, std::uint32_t *page, std::uint32_t *offset)
{
    // A line starts within the first kPageBytes of its page, so its offset always
    // fits the index; a line larger than a page has a page of its own.
    const bool fits = !m_pages.empty() && m_pages.back().used < kPageBytes
                      && m_pages.back().capacity - m_pages.back().used >= bytes;
    if (!fits) {
        Page fresh;
        fresh.capacity = std::max<std::size_t>(bytes, kPageBytes);
        fresh.data.reset(new char[fresh.capacity]);
        m_pages.push_back(std::move(fresh));
    }
    Page &last = m_pages.back();
    *page = std::uint32_t(m_pages.size() - 1);
    *offset = std::uint32_t(last.used);
    last.used += bytes;
    return last.data.get() + *offset;
}

void LogStore::append(QStringView line, std::int64_t time)
{
    const bool wide = !isNarrow(line);
    const std::size_t bytes = std::size_t(line.size()) * (wide ? 2 : 1);
    std::uint32_t page = 0, offset = 0;
    char *to = room(bytes, &page, &offset);
    if (wide) {
        std::memcpy(to, line.utf16(), bytes);
    } else {
        for (QChar c : line)
            *to++ = char(c.unicode() < 0x100 ? c.unicode() : c.unicode() - CodePage::kEscapeBase);
    }
    const bool first = m_index.empty();
    if (!first)
        ++m_shownTotal; // the '\n' after the line before
    const auto number = qsizetype(m_index.size());
    m_index.push_back({page, offset | (wide ? kWide : 0u), m_shownTotal, time});
    const qsizetype shown = LogShownLength(line);
    m_shownTotal += shown;
    // The other forms differ only for receive lines, whose length there is read off
    // their count.
    const std::optional<LogDataPiece> piece = LogDataPieceOf(line);
    for (int f = 0; f < kOtherForms; ++f) {
        FormIndex &index = m_forms[f];
        const qsizetype length = piece ? LogFormLength(LogForm(f + 1), line) : shown;
        if (!first)
            ++index.total;
        if (number % kFormStride == 0)
            index.starts.push_back(index.total);
        index.total += length;
        if (length > index.longestLength) {
            index.longestLength = length;
            index.longest = number;
        }
    }
}

void LogStore::clear()
{
    m_pages.clear();
    m_pages.shrink_to_fit();
    m_index.clear();
    m_index.shrink_to_fit();
    m_shownTotal = 0;
    for (FormIndex &index : m_forms)
        index = FormIndex();
    m_known = Known();
}

QString LogStore::at(qsizetype line) const
{
    const Entry &entry = m_index[size_t(line)];
    const Page &page = m_pages[entry.page];
    const std::uint32_t offset = entry.offset & ~kWide;
    std::size_t end = page.used;
    if (size_t(line) + 1 < m_index.size() && m_index[size_t(line) + 1].page == entry.page)
        end = m_index[size_t(line) + 1].offset & ~kWide;
    const char *text = page.data.get() + offset;
    if (entry.offset & kWide) {
        QString result(qsizetype(end - offset) / 2, Qt::Uninitialized);
        std::memcpy(result.data(), text, end - offset);
        return result;
    }
    QString result = QString::fromLatin1(text, qsizetype(end - offset));
    for (QChar &c : result) {
        if (ByteClass::isAsciiControl(c.unicode()))
            c = QChar(escapeOf(uchar(c.unicode())));
    }
    return result;
}

std::int64_t LogStore::shownStart(qsizetype line, LogForm form) const
{
    if (form == LogForm::Text)
        return m_index[size_t(line)].shownStart;
    // From the nearest line before it whose start is known: the last one asked for,
    // or the one kept.
    const FormIndex &index = m_forms[int(form) - 1];
    const qsizetype kept = line / kFormStride;
    qsizetype from = kept * kFormStride;
    std::int64_t start = index.starts[size_t(kept)];
    if (m_known.form == form && m_known.line >= from && m_known.line <= line) {
        from = m_known.line;
        start = m_known.start;
    }
    for (; from < line; ++from)
        start += LogFormLength(form, at(from)) + 1;
    m_known = {form, line, start};
    return start;
}

std::int64_t LogStore::shownLength(qsizetype line, LogForm form) const
{
    if (form != LogForm::Text)
        return LogFormLength(form, at(line));
    const std::int64_t end = line + 1 < size() ? shownStart(line + 1) - 1 : m_shownTotal;
    return end - shownStart(line);
}

std::int64_t LogStore::shownTotal(LogForm form) const
{
    return form == LogForm::Text ? m_shownTotal : m_forms[int(form) - 1].total;
}

qsizetype LogStore::lineAtShown(std::int64_t position, LogForm form) const
{
    if (m_index.empty())
        return 0;
    if (form == LogForm::Text) {
        // The last line whose start is at or before the position.
        const auto after = std::upper_bound(m_index.begin(), m_index.end(), position,
                                            [](std::int64_t p, const Entry &e) { return p < e.shownStart; });
        return after == m_index.begin() ? 0 : qsizetype(after - m_index.begin()) - 1;
    }
    const std::vector<std::int64_t> &starts = m_forms[int(form) - 1].starts;
    const auto after = std::upper_bound(starts.begin(), starts.end(), position);
    qsizetype line = after == starts.begin() ? 0 : qsizetype(after - starts.begin() - 1) * kFormStride;
    std::int64_t start = starts[size_t(line / kFormStride)];
    for (; line + 1 < size(); ++line) {
        const std::int64_t next = start + LogFormLength(form, at(line)) + 1;
        if (next > position)
            break;
        start = next;
    }
    m_known = {form, line, start};
    return line;
}

qsizetype LogStore::longestLine(LogForm form) const
{
    return form == LogForm::Text ? -1 : m_forms[int(form) - 1].longest;
}

std::optional<std::int64_t> LogStore::lastTimeAtOrBefore(std::int64_t time) const
{
    const auto after = std::upper_bound(m_index.begin(), m_index.end(), time,
                                        [](std::int64_t t, const Entry &e) { return t < e.time; });
    if (after == m_index.begin())
        return std::nullopt;
    return std::prev(after)->time;
}
