// The framing of received chunks into receive lines: by read, by line end, by gap.
#include "formats/framing.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Mode = ReceiveFraming::Mode;

QByteArray bytesOf(std::string_view s)
{
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

// One thing the caller does: hand over a chunk read at `time`, or, with `check`,
// ask at `time` whether the stream has paused.
struct Step {
    std::string_view bytes;
    std::int64_t time;
    bool check = false;
};

Step pauseCheck(std::int64_t time)
{
    return {{}, time, true};
}

std::vector<ReceiveFrame> run(ReceiveFraming &framing, const std::vector<Step> &steps)
{
    std::vector<ReceiveFrame> frames;
    for (const Step &step : steps) {
        const auto made = step.check ? framing.flush(step.time) : framing.add(bytesOf(step.bytes), step.time);
        frames.insert(frames.end(), made.begin(), made.end());
    }
    return frames;
}

std::string shown(const std::vector<ReceiveFrame> &frames)
{
    std::string out;
    for (const ReceiveFrame &f : frames) {
        out += '[';
        for (char c : f.bytes)
            out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
        out += "]@" + std::to_string(f.time) + ' ';
    }
    return out;
}

constexpr double kLinePause = 33;
// 9600 8N1: 3.65 ms, so 4 ms between whole-ms read times; 115200 8N1: the 2 ms floor.
const double kGap9600 = DefaultFrameGapMs(9600, 8, false, 1);
const double kGap115200 = DefaultFrameGapMs(115200, 8, false, 1);

} // namespace

TEST(DefaultFrameGap, IsThreeAndAHalfCharactersAndAtLeastTwoMs)
{
    const struct {
        std::uint32_t baud;
        int dataBits;
        bool parity;
        int stopBits;
        double ms;
    } cases[] = {
        {9600, 8, false, 1, 3.5 * 10 * 1000 / 9600.0},  // 3.65
        {9600, 8, true, 1, 3.5 * 11 * 1000 / 9600.0},   // the parity bit counts
        {1200, 7, true, 2, 3.5 * 11 * 1000 / 1200.0},   // and both stop bits
        {300, 8, false, 1, 3.5 * 10 * 1000 / 300.0},
        {19200, 8, false, 1, 2.0},                      // 1.82: the floor
        {115200, 8, false, 1, 2.0},
        {4000000, 5, false, 1, 2.0},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(DefaultFrameGapMs(c.baud, c.dataBits, c.parity, c.stopBits), c.ms) << c.baud << " baud";
    EXPECT_NEAR(DefaultFrameGapMs(9600, 8, false, 1), 3.65, 0.005);
}

TEST(ReceiveFraming, TableOfChunkSequences)
{
    const struct {
        const char *name;
        Mode mode;
        double pause;
        std::vector<Step> steps;
        std::vector<ReceiveFrame> frames;
    } cases[] = {
        {"read: each chunk a frame, empty chunks none",
         Mode::Read, kLinePause,
         {{"ab", 0}, {"", 1}, {"c\r", 1}, {"\nd", 500}},
         {{"ab", 0}, {"c\r", 1}, {"\nd", 500}}},
        {"line: a line end split over chunks",
         Mode::Line, kLinePause,
         {{"ab", 0}, {"c", 3}, {"\nde\r\nf", 5}, {"g\n", 6}},
         {{"abc\n", 0}, {"de\r\n", 5}, {"fg\n", 5}}},
        {"line: CR LF across two chunks is one end",
         Mode::Line, kLinePause,
         {{"ab\r", 0}, {"\ncd\r", 2}, {"\n", 3}, {"\r", 4}, {"\r\n", 5}},
         {{"ab\r\n", 0}, {"cd\r\n", 2}, {"\r", 4}, {"\r\n", 5}}},
        {"line: CR alone held until the pause check says no LF came",
         Mode::Line, kLinePause,
         {{"ab\r", 10}, pauseCheck(42), pauseCheck(43), {"\n", 44}, {"cd\n", 45}},
         {{"ab\r", 10}, {"\n", 44}, {"cd\n", 45}}},
        {"line: a pause between read times also ends a held CR",
         Mode::Line, kLinePause,
         {{"ab\r", 0}, {"\nx", 33}},
         {{"ab\r", 0}, {"\n", 33}}},
        {"line: CR then another byte ends at once",
         Mode::Line, kLinePause,
         {{"a\rb\r\rc", 0}, pauseCheck(33)},
         {{"a\r", 0}, {"b\r", 0}, {"\r", 0}, {"c", 0}}},
        {"line: LF alone",
         Mode::Line, kLinePause,
         {{"\n", 0}, {"\n\n", 1}, {"a\n", 2}},
         {{"\n", 0}, {"\n", 1}, {"\n", 1}, {"a\n", 2}}},
        {"line: mixed ends",
         Mode::Line, kLinePause,
         {{"a\r\nb\nc\rd\n\re", 0}, {"\n", 1}},
         {{"a\r\n", 0}, {"b\n", 0}, {"c\r", 0}, {"d\n", 0}, {"\r", 0}, {"e\n", 0}}},
        {"line: the part without end is a line of its own after a pause",
         Mode::Line, kLinePause,
         {{"abc", 0}, {"def", 40}, pauseCheck(72), pauseCheck(73), {"gh\n", 80}},
         {{"abc", 0}, {"def", 40}, {"gh\n", 80}}},
        {"line: an empty chunk is no arrival and does not put the pause off",
         Mode::Line, kLinePause,
         {{"ab", 0}, {"", 20}, {"c\n", 33}},
         {{"ab", 0}, {"c\n", 33}}},
        {"line: a character split over reads is whole",
         Mode::Line, kLinePause,
         {{"\xED\x95", 0}, {"\x9C\r", 1}, {"\n", 2}},
         {{"\xED\x95\x9C\r\n", 0}}},
        // 9600 baud: a byte every 1.04 ms; a Modbus answer paced byte by byte, 3 ms
        // apart at most, then 4 ms of silence before the next answer.
        {"gap: byte by byte at 9600 baud",
         Mode::Gap, kGap9600,
         {{"\x01", 100}, {"\x03", 101}, {"\x02", 102}, {std::string_view("\x00\x2A", 2), 105}, {"\x11", 108},
          {"\x01", 112}, {"\x83", 113}, pauseCheck(116), pauseCheck(117)},
         {{bytesOf(std::string_view("\x01\x03\x02\x00\x2A\x11", 6)), 100}, {"\x01\x83", 112}}},
        // 115200 baud: eleven bytes a ms, so whole-ms read times repeat; 2 ms ends a frame.
        {"gap: byte by byte at 115200 baud",
         Mode::Gap, kGap115200,
         {{"a", 0}, {"b", 0}, {"c", 1}, {"d", 1}, {"e", 2}, {"f", 4}, {"g", 4}, {"h", 5}, pauseCheck(6), pauseCheck(7)},
         {{"abcde", 0}, {"fgh", 4}}},
        {"gap: an empty chunk does not put the pause off",
         Mode::Gap, kGap9600,
         {{"ab", 0}, {"", 3}, {"c", 4}, pauseCheck(8)},
         {{"ab", 0}, {"c", 4}}},
    };
    for (const auto &c : cases) {
        ReceiveFraming framing(c.mode, c.pause, true);
        EXPECT_EQ(shown(run(framing, c.steps)), shown(c.frames)) << c.name;
    }
}

TEST(ReceiveFraming, TellsWhenWhatIsHeldIsDue)
{
    ReceiveFraming line(Mode::Line, kLinePause, true);
    EXPECT_EQ(line.pendingUntil(), std::nullopt);
    line.add("ab", 100);
    line.add("c", 110);
    EXPECT_EQ(line.pendingUntil(), 143); // from the last read, not the first
    line.add("\n", 111);
    EXPECT_EQ(line.pendingUntil(), std::nullopt);
    line.add("d\r", 120);
    EXPECT_EQ(line.pendingUntil(), 153); // a CR waiting for its LF

    ReceiveFraming gap(Mode::Gap, kGap9600, true);
    gap.add("a", 100);
    EXPECT_EQ(gap.pendingUntil(), 104);
    EXPECT_TRUE(gap.flush(103).empty());
    EXPECT_EQ(gap.flush(104).size(), 1u);
    EXPECT_EQ(gap.pendingUntil(), std::nullopt);

    ReceiveFraming read(Mode::Read, kLinePause, true);
    read.add("ab", 100);
    EXPECT_EQ(read.pendingUntil(), std::nullopt);
}

// A line that never ends is cut at 64 KiB, the rest given out at the next pause with
// the read time of its own first byte.
TEST(ReceiveFraming, CutsALineThatNeverEnds)
{
    ReceiveFraming framing(Mode::Line, kLinePause, true);
    const QByteArray chunk(4096, 'x');
    std::vector<ReceiveFrame> frames;
    for (int i = 0; i < 25; ++i) {
        const auto made = framing.add(chunk, 1000 + i);
        frames.insert(frames.end(), made.begin(), made.end());
    }
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes.size(), ReceiveFraming::kMostBytes);
    EXPECT_EQ(frames[0].time, 1000);
    EXPECT_EQ(framing.pendingUntil(), 1024 + 33);
    const auto rest = framing.flush(1024 + 33);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].bytes.size(), 25 * 4096 - ReceiveFraming::kMostBytes);
    EXPECT_EQ(rest[0].time, 1016); // byte 65536 came in the 17th chunk
}

// In UTF-8 a cut at 64 KiB goes before a character that is not whole yet, and the
// character keeps the read time of its first byte; without UTF-8 the cut is exact.
TEST(ReceiveFraming, CutKeepsAUtf8CharacterWhole)
{
    const QByteArray head = QByteArray(ReceiveFraming::kMostBytes - 1, 'a') + "\xED";
    for (const bool utf8 : {true, false}) {
        ReceiveFraming framing(Mode::Gap, kGap9600, utf8);
        auto frames = framing.add(head, 0);
        EXPECT_TRUE(frames.empty()) << "64 KiB exactly is not cut yet";
        const auto more = framing.add("\x95\x9C" "b", 1);
        frames.insert(frames.end(), more.begin(), more.end());
        const auto rest = framing.flush(10);
        frames.insert(frames.end(), rest.begin(), rest.end());
        ASSERT_EQ(frames.size(), 2u) << utf8;
        if (utf8) {
            EXPECT_EQ(frames[0].bytes, head.first(head.size() - 1));
            EXPECT_EQ(frames[1].bytes, QByteArray("\xED\x95\x9C" "b"));
            EXPECT_EQ(frames[1].time, 0);
        } else {
            EXPECT_EQ(frames[0].bytes, head);
            EXPECT_EQ(frames[1].bytes, QByteArray("\x95\x9C" "b"));
            EXPECT_EQ(frames[1].time, 1);
        }
    }
}

// Whatever the chunking, the frames are the input bytes exactly, in order, none
// empty or over 64 KiB, each stamped with the read time of its first byte.
TEST(ReceiveFraming, FramesAreTheInputForRandomChunkings)
{
    std::mt19937 rng(20270101);
    // Mostly line ends, UTF-8 pieces and plain bytes, so that every path is taken.
    const std::string_view alphabet("\r\n\r\nab\xED\x95\x9C\xF0\x9F\x98\x80\x00\xFF", 16);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> spacing(0, 40);
    std::uniform_int_distribution<int> size(0, 40);
    for (int round = 0; round < 60; ++round) {
        const Mode mode = round % 3 == 0 ? Mode::Read : round % 3 == 1 ? Mode::Line : Mode::Gap;
        const bool utf8 = round % 2 == 0;
        ReceiveFraming framing(mode, round % 3 == 1 ? kLinePause : kGap9600, utf8);
        QByteArray input;
        std::vector<std::int64_t> readTime; // of each input byte
        std::vector<ReceiveFrame> frames;
        std::int64_t time = 0;
        for (int c = 0; c < 200; ++c) {
            // Now and then a chunk of 20,000 bytes, so that 64 KiB fills up.
            const int length = c % 50 == 49 ? 20000 : size(rng);
            QByteArray chunk;
            for (int i = 0; i < length; ++i)
                chunk += alphabet[pick(rng)];
            time += spacing(rng) < 30 ? spacing(rng) % 3 : spacing(rng);
            input += chunk;
            readTime.insert(readTime.end(), chunk.size(), time);
            auto made = framing.add(chunk, time);
            if (spacing(rng) < 4) {
                const auto due = framing.flush(time + spacing(rng));
                made.insert(made.end(), due.begin(), due.end());
            }
            frames.insert(frames.end(), made.begin(), made.end());
        }
        const auto last = framing.flush(time + 1000);
        frames.insert(frames.end(), last.begin(), last.end());
        EXPECT_EQ(framing.pendingUntil(), std::nullopt);

        QByteArray joined;
        for (const ReceiveFrame &f : frames) {
            ASSERT_FALSE(f.bytes.isEmpty()) << round;
            ASSERT_LE(f.bytes.size(), ReceiveFraming::kMostBytes) << round;
            ASSERT_EQ(f.time, readTime[joined.size()]) << "round " << round << " at byte " << joined.size();
            joined += f.bytes;
        }
        ASSERT_EQ(joined, input) << round;
    }
}
