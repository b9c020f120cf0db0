#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// What a receive line holds: bytes as they were read, in order, and when the first of
// them was read (ms since the epoch), so that a line's time stays its answer's time.
struct ReceiveFrame {
    QByteArray bytes;
    std::int64_t time = 0;

    friend bool operator==(const ReceiveFrame &, const ReceiveFrame &) = default;
};

// The gap that ends a frame on a line paced by its far end: 3.5 character times
// (a start bit, the data bits, the parity bit and the stop bits each) and at least
// 2 ms, the silence that ends a Modbus RTU frame. In ms.
double DefaultFrameGapMs(std::uint32_t baudRate, int dataBits, bool parity, int stopBits);

// Turns the chunks the port reads into the frames that become receive lines.
//
// Read: each chunk is a frame. Line: a frame ends with its line end (LF, CR, or CR LF
// as one end, also when the CR and the LF come in two chunks). Gap: a frame ends
// where the stream pauses. A pause is measured between read times, never between
// calls, so the frames depend on the stream alone and not on when the caller gets
// to them. In Line mode what has no end yet, and a CR that may still get its LF, is
// given out as a frame of its own once the stream pauses; what comes after is a new
// frame, so no byte is ever shown twice. A frame never grows past kMostBytes.
//
// Keeps no clock and no timer: the caller asks pendingUntil() when to call flush().
class ReceiveFraming {
public:
    enum class Mode { Read, Line, Gap };

    static constexpr qsizetype kMostBytes = 64 * 1024;

    // pauseMs: in Line mode, how long a line without end waits for the rest; in Gap
    // mode, the gap that ends a frame; unused in Read mode. Times are whole ms, so a
    // pause of 3.65 ms is one of 4 ms between read times. utf8: the bytes are text in
    // UTF-8 (CodePage::isUtf8), and a cut at kMostBytes is moved before a character
    // that is not whole yet.
    ReceiveFraming(Mode mode, double pauseMs, bool utf8);

    // The frames that `chunk`, read at `time`, completes. An empty chunk is no
    // arrival and changes nothing.
    std::vector<ReceiveFrame> add(QByteArrayView chunk, std::int64_t time);
    // What is held, as a frame, when the stream has paused by `now`.
    std::vector<ReceiveFrame> flush(std::int64_t now);
    // When flush() gives out what is held; none when nothing is held.
    std::optional<std::int64_t> pendingUntil() const;

private:
    void take(QByteArrayView piece, std::int64_t time, std::vector<ReceiveFrame> &out);
    void giveOut(qsizetype count, std::vector<ReceiveFrame> &out);
    void giveOutAll(std::vector<ReceiveFrame> &out) { giveOut(m_held.size(), out); }
    bool pausedBy(std::int64_t time) const { return time - m_lastRead >= m_pause; }

    Mode m_mode;
    std::int64_t m_pause;
    bool m_utf8;
    QByteArray m_held;
    // Where the bytes of each read time begin in m_held, in order: a cut can leave
    // bytes of an earlier read at the head of the next frame.
    std::vector<std::pair<qsizetype, std::int64_t>> m_readTimes;
    std::int64_t m_lastRead = 0;
};
