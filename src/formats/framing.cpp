#include "formats/framing.h"

#include <algorithm>
#include <cmath>

namespace {

// How many bytes at the end of `bytes` begin a UTF-8 character whose other bytes are
// still to come; 0 when the end is whole or is no UTF-8 at all (its bytes are shown
// as marks either way, so nothing is gained by holding them).
qsizetype unfinishedUtf8(QByteArrayView bytes)
{
    for (qsizetype back = 1; back <= std::min<qsizetype>(3, bytes.size()); ++back) {
        const auto b = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((b & 0xC0) == 0x80)
            continue;
        const int length = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

// Where the next frame of Line mode ends in `chunk` from `from` (one past its line
// end), or -1 when the chunk ends first. A CR at the chunk's end ends a frame too;
// the caller holds it to see whether an LF follows.
qsizetype lineEnd(QByteArrayView chunk, qsizetype from)
{
    const auto end = std::find_if(chunk.begin() + from, chunk.end(), [](char c) { return c == '\n' || c == '\r'; });
    if (end == chunk.end())
        return -1;
    const qsizetype at = end - chunk.begin();
    return *end == '\r' && at + 1 < chunk.size() && chunk[at + 1] == '\n' ? at + 2 : at + 1;
}

} // namespace

double DefaultFrameGapMs(std::uint32_t baudRate, int dataBits, bool parity, int stopBits)
{
    const int bitsPerCharacter = 1 + dataBits + (parity ? 1 : 0) + stopBits;
    return std::max(2.0, 3.5 * bitsPerCharacter * 1000.0 / baudRate);
}

ReceiveFraming::ReceiveFraming(Mode mode, double pauseMs, bool utf8)
    : m_mode(mode), m_pause(static_cast<std::int64_t>(std::ceil(pauseMs))), m_utf8(utf8)
{
}

std::vector<ReceiveFrame> ReceiveFraming::add(QByteArrayView chunk, std::int64_t time)
{
    std::vector<ReceiveFrame> out;
    if (chunk.isEmpty())
        return out;
    if (!m_held.isEmpty() && pausedBy(time))
        giveOutAll(out);
    m_lastRead = time;
    switch (m_mode) {
    case Mode::Read:
        take(chunk, time, out);
        giveOutAll(out);
        break;
    case Mode::Gap:
        take(chunk, time, out);
        break;
    case Mode::Line: {
        qsizetype from = 0;
        if (m_held.endsWith('\r')) {
            if (chunk.front() == '\n') {
                take(chunk.first(1), time, out);
                from = 1;
            }
            giveOutAll(out);
        }
        while (from < chunk.size()) {
            const qsizetype end = lineEnd(chunk, from);
            take(chunk.sliced(from, (end < 0 ? chunk.size() : end) - from), time, out);
            if (end < 0)
                break;
            if (end < chunk.size() || chunk.back() != '\r')
                giveOutAll(out);
            from = end;
        }
        break;
    }
    }
    return out;
}

std::vector<ReceiveFrame> ReceiveFraming::flush(std::int64_t now)
{
    std::vector<ReceiveFrame> out;
    if (!m_held.isEmpty() && pausedBy(now))
        giveOutAll(out);
    return out;
}

std::optional<std::int64_t> ReceiveFraming::pendingUntil() const
{
    if (m_held.isEmpty())
        return std::nullopt;
    return m_lastRead + m_pause;
}

// Holds `piece` after what is held, cutting a frame off each time kMostBytes fills.
void ReceiveFraming::take(QByteArrayView piece, std::int64_t time, std::vector<ReceiveFrame> &out)
{
    while (!piece.isEmpty()) {
        if (m_readTimes.empty() || m_readTimes.back().second != time)
            m_readTimes.emplace_back(m_held.size(), time);
        const qsizetype fits = std::min(piece.size(), kMostBytes - m_held.size());
        m_held.append(piece.first(fits));
        piece = piece.sliced(fits);
        if (!piece.isEmpty())
            giveOut(kMostBytes - (m_utf8 ? unfinishedUtf8(m_held) : 0), out);
    }
}

void ReceiveFraming::giveOut(qsizetype count, std::vector<ReceiveFrame> &out)
{
    if (count == 0)
        return;
    out.push_back({m_held.first(count), m_readTimes.front().second});
    m_held.remove(0, count);
    // The read time of the new first byte is the last one that began at or before it.
    const auto next = std::upper_bound(m_readTimes.begin(), m_readTimes.end(), count,
                                       [](qsizetype at, const auto &mark) { return at < mark.first; });
    m_readTimes.erase(m_readTimes.begin(), next - 1);
    for (auto &mark : m_readTimes)
        mark.first = std::max<qsizetype>(0, mark.first - count);
    if (m_held.isEmpty())
        m_readTimes.clear();
}
