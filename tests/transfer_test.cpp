// XMODEM and YMODEM of our own: the state machines against a scripted peer on a
// made-up clock (time-outs and retries, no real waiting), then against the real
// lrzsz (sx, rx, sb, rb) on the near end of a pseudo-terminal, every byte compared.
#include "support/transferline.h"
#include "transfer/blocks.h"
#include "transfer/files.h"
#include "transfer/receiver.h"
#include "transfer/sender.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace transfer;
using std::chrono::milliseconds;

// Plain chars, so that they can go into bytes() and QByteArray next to text such as "C".
constexpr char ack = control::ACK, nak = control::NAK, eot = control::EOT, can = control::CAN;

// Bytes of every value, the control bytes of the protocols among them.
QByteArray pattern(qint64 size, unsigned seed = 1)
{
    // The same size and seed give the same bytes, so a failure can be repeated, and files made
    // with different seeds can be told apart. The multiplier spreads small seeds such as 0, 1 and
    // 2 over the whole state.
    QByteArray bytes(size, Qt::Uninitialized);
    unsigned state = seed * 2654435761u + 12345u;
    for (qint64 i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        // Takes bits 23 to 30 of the state; the cast drops what lies above. The low bits of such a
        // generator repeat after short periods, bit 0 merely alternating, and would make a poor
        // pattern.
        bytes[i] = char(state >> 23);
    }
    return bytes;
}

// Spells out peer bytes that are not text. The size comes from the list, not from a terminating
// zero.
QByteArray bytes(std::initializer_list<char> list) { return QByteArray(list.begin(), qsizetype(list.size())); }

// A file as the memory source hands it out or as the memory sink took it. `whole` has a meaning on
// the receiving side, where close() sets it.
struct MemoryFile {
    QString name;
    QByteArray data;
    bool whole = false;
};

// Plays files from memory to a Sender. next() moves on to a file and read() serves the one last
// handed out, so read() needs a successful next() before it.
class MemorySource : public Source {
public:
    explicit MemorySource(std::vector<MemoryFile> files) : m_files(std::move(files)) {}
    std::optional<File> next() override
    {
        // For an empty list this is the very first answer, and a YMODEM sender then goes straight
        // to the block that ends the batch, as one of the scripts checks.
        if (m_next >= m_files.size())
            return std::nullopt;
        m_at = 0;
        const MemoryFile &file = m_files[m_next++];
        return File{file.name, file.data.size()};
    }
    QByteArray read(qint64 max) override
    {
        // mid() stops at the file's end: 300 bytes read 128 at a time give 128, 128, 44 and then
        // nothing.
        const QByteArray data = m_files[m_next - 1].data.mid(m_at, max);
        m_at += data.size();
        return data;
    }

private:
    std::vector<MemoryFile> m_files;
    std::size_t m_next = 0;
    qint64 m_at = 0;
};

// Keeps what a Receiver stores. The announced size is ignored, so where a script expects 130 bytes
// out of two 128-byte blocks, the cut must be the receiver's own. open() has to come first, as
// write() and close() act on the last file.
class MemorySink : public Sink {
public:
    void open(const QString &name, std::optional<qint64>) override { files.push_back({name, {}, false}); }
    void write(QByteArrayView data) override { files.back().data.append(data); }
    void close(bool whole) override { files.back().whole = whole; }
    std::vector<MemoryFile> files;
};

// What a transfer wrote, in words: "C", "NAK", "crc 1k block 3", "CAN×8", ...
std::string describe(const QByteArray &out)
{
    // Walks the output once: a block that passes its checks becomes one word and moves `at` past
    // it, and what is not such a block is named byte by byte. A wrongly framed block therefore
    // shows up as odd bytes in the comparison, not as a block.
    std::string words;
    auto say = [&](const std::string &word) { words += (words.empty() ? "" : " ") + word; };
    for (qsizetype at = 0; at < out.size();) {
        const char byte = out[at];
        if (byte == control::SOH || byte == control::STX) {
            const int size = byte == control::STX ? largeBlock : smallBlock;
            bool known = false;
            // A block does not say which check it carries, so both are tried, the longer form
            // first: a small block takes 133 bytes with the CRC and 132 with the checksum. A form
            // that does not fit into what is left is passed over.
            for (const bool crc : {true, false}) {
                const qsizetype length = 3 + size + (crc ? 2 : 1);
                if (out.size() - at < length)
                    continue;
                // Three bytes precede the data: the start byte, the block number and its
                // complement. The length test above keeps both slices, and the check bytes read
                // from the second, inside the output.
                const QByteArrayView data = QByteArrayView(out).sliced(at + 3, size);
                const QByteArrayView check = QByteArrayView(out).sliced(at + 3 + size);
                // The CRC goes over the line high byte first, so 0x31 0xC3 is read as 0x31C3. The
                // checksum is a single byte.
                const bool good = crc ? (std::uint8_t(check[0]) << 8 | std::uint8_t(check[1])) == crc16(data)
                                      : std::uint8_t(check[0]) == checksum(data);
                // The number and its complement must differ in all eight bits: block 3 is sent as
                // 0x03 0xFC, and the exclusive or of the two is 0xFF.
                if (!good || std::uint8_t(out[at + 1] ^ out[at + 2]) != 0xFF)
                    continue;
                const int number = std::uint8_t(out[at + 1]);
                std::string word = std::string(crc ? "crc" : "sum") + (size == largeBlock ? " 1k" : "")
                                   + " block " + std::to_string(number);
                // Number 0 is read as YMODEM's file header, for instance: crc block 0 "a" 130. An
                // empty name marks the end of the batch, and a header without a size shows -1.
                if (number == 0) {
                    const Header header = parseHeader(data);
                    word += header.name.isEmpty() ? " end"
                                                  : " \"" + header.name.toStdString() + "\" "
                                                        + std::to_string(header.size.value_or(-1));
                }
                say(word);
                at += length;
                known = true;
                break;
            }
            // `at` already stands behind the block, while `byte` still holds its start byte; going
            // on below would name a byte that has been dealt with.
            if (known)
                continue;
        }
        // Only CAN is gathered into a run, so the eight bytes of a cancel read as one word with
        // their count, while two ACKs stay two words.
        qsizetype run = 1;
        while (byte == can && at + run < out.size() && out[at + run] == can)
            ++run;
        switch (byte) {
        case control::ACK: say("ACK"); break;
        case control::NAK: say("NAK"); break;
        case control::EOT: say("EOT"); break;
        case control::CRC: say("C"); break;
        case control::CAN: say("CAN×" + std::to_string(run)); break;
        // A start byte with no valid block behind it ends here too: SOH shows as 0x01, and the
        // bytes after it are then looked at one by one.
        default: say(QByteArray(1, byte).toHex().prepend("0x").toStdString());
        }
        at += run;
    }
    return words;
}

// The protocol's blocks as a sender puts them on the line.
QByteArray crcBlock(int number, const QByteArray &data) { return frameBlock(std::uint8_t(number), data, true); }
QByteArray sumBlock(int number, const QByteArray &data) { return frameBlock(std::uint8_t(number), data, false); }
// YMODEM's block 0, framed with the CRC. The size travels beside the name, and an empty name makes
// the block that ends a batch.
QByteArray header(const QString &name, qint64 size) { return frameBlock(0, headerData(name, size), true, '\0'); }

TEST(Blocks, CrcAndChecksumHaveTheirCheckValues)
{
    EXPECT_EQ(crc16("123456789"), 0x31C3); // CRC-16/XMODEM's check value
    // The codes of the nine digits, 0x31 to 0x39, add up to 477, which is 0x1DD; the checksum
    // keeps the low byte, 0xDD.
    EXPECT_EQ(checksum("123456789"), std::uint8_t(0x1DD));
    // 256 times 0xFF is 0xFF00, so the sum wraps to 0.
    EXPECT_EQ(checksum(QByteArray(256, char(0xFF))), 0x00);
}

TEST(Blocks, Block0CarriesNamesWithBlanksAndNonAsciiAndLongOnesIn1K)
{
    const QString names[] = {QStringLiteral("with blanks.txt"), QStringLiteral("ünïcødé 名前.bin"),
                             QString(200, QLatin1Char('n'))};
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray block = header(name, 1025);
        // The frame adds 3 bytes before the data and 2 of CRC behind it, which makes 133 or 1029
        // bytes. The name of 200 letters cannot fit into 128 bytes and needs the 1K form.
        EXPECT_EQ(block.size(), name.size() < 100 ? 3 + 128 + 2 : 3 + 1024 + 2);
        // Strips the frame again: 3 bytes in front and 2 at the end, 5 together.
        const Header read = parseHeader(QByteArrayView(block).sliced(3, block.size() - 5));
        EXPECT_EQ(read.name, name);
        EXPECT_EQ(read.size, 1025);
    }
    // lrzsz follows the size with the time and mode; a header without a size has none.
    EXPECT_EQ(parseHeader(QByteArray("a\0" "77 14000000000 100644\0", 25)).size, 77);
    // The lengths are given because the literals hold zero bytes, at which a plain conversion
    // would stop. The literal above is split after its first zero, since \0 followed by 77 would
    // be read as one octal escape.
    EXPECT_EQ(parseHeader(QByteArray("a\0\0", 3)).size, std::nullopt);
    EXPECT_TRUE(parseHeader(QByteArray(128, '\0')).name.isEmpty());
}

TEST(Files, AReceivedFileTakesAFreeNameWithoutAFolder)
{
    // The predicate stands in for the folder, so no file has to be made. For a.bin both the name
    // and its first substitute are taken, which leads to (2). The number goes before the last
    // extension only, a leading dot starts no extension, and a name that leaves nothing usable
    // becomes "received", itself taken here.
    const QSet<QString> there = {"a.bin", "a (1).bin", "notes", ".profile", "archive.tar.gz", "received"};
    const auto taken = [&](const QString &name) { return there.contains(name); };
    const std::pair<QString, QString> cases[] = {
        {"new.bin", "new.bin"},
        {"a.bin", "a (2).bin"},
        {"notes", "notes (1)"},
        {".profile", ".profile (1)"},
        {"archive.tar.gz", "archive.tar (1).gz"},
        {"../../etc/passwd", "passwd"},
        {"/abs/a.bin", "a (2).bin"},
        {"..", "received (1)"},
        {"", "received (1)"},
        {"ünïcødé 名前.bin", "ünïcødé 名前.bin"},
    };
    for (const auto &[sent, expected] : cases)
        EXPECT_EQ(freeFileName(sent, taken), expected) << sent.toStdString();
}

// One step of a scripted peer: at `at` after the start it sends `peer` (or only
// lets the time pass), and the transfer answers `expect`.
struct Step {
    // Counted from the start of the transfer, not from the step before.
    milliseconds at;
    QByteArray peer;
    // In the words of describe(); empty when the transfer must stay silent at this moment.
    std::string expect;
};

// One scenario for the Scripted test: which side is ours, what the peer does and when, and how the
// transfer must stand afterwards. A script may stop in the middle of a transfer, and then `end` is
// Running.
struct Script {
    const char *name;
    bool send;
    Protocol protocol;
    std::vector<MemoryFile> files; // sent
    std::string started;           // what start() writes
    std::vector<Step> steps;
    State end;
    QString reason;
    // Blocks sent or asked for again, as progress() counts them. A NAK that YMODEM gives to the
    // first EOT is not among them.
    int retries = 0;
    std::vector<MemoryFile> received = {}; // checked when sent is false and this is not empty
    // Given to a Receiver. A Sender has no such setting: it follows the peer's first request, C
    // for the CRC and NAK for the checksum.
    Receiver::Check check = Receiver::Check::Crc;
};

// `count` steps `every` apart from `from`, each with the same peer bytes and answer.
std::vector<Step> every(milliseconds from, milliseconds gap, int count, const QByteArray &peer, const std::string &expect)
{
    // Seven steps from 9 s with a gap of 10 s fall at 9, 19 and so on up to 69 s. With the
    // requests at 0, 3 and 6 s that makes ten, and the last one runs out at 79 s, where the
    // receiver scripts expect the cancel.
    std::vector<Step> steps;
    for (int i = 0; i < count; ++i)
        steps.push_back({from + i * gap, peer, expect});
    return steps;
}

// `count` NAKs a second apart from `from`, each answered 100 ms on with `expect`.
std::vector<Step> refusals(milliseconds from, int count, const std::string &expect)
{
    // The empty first answer matters: a refused block must not go out at once but after the 100 ms
    // pause. Ten refusals from 3 s are given at 3 to 12 s, so the eleventh, which ends the
    // transfer, comes at 13 s.
    std::vector<Step> steps;
    for (int i = 0; i < count; ++i) {
        steps.push_back({from + i * 1s, QByteArray(1, nak), ""});
        steps.push_back({from + i * 1s + 100ms, {}, expect});
    }
    return steps;
}

// Joins step lists, so that a script can put a run from every() or refusals() between steps
// written out one by one. The left list is taken by value and extended.
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// These must stay above `scripts`, which copies from them: objects in one source file are
// initialised in the order of their definitions. 300 bytes make small blocks of 128, 128 and 44;
// 1100 make a 1K block and a tail of 76; 130 make a full small block and 2 bytes.
const QByteArray file300 = pattern(300);
const QByteArray file1100 = pattern(1100);
const QByteArray file130 = pattern(130);

const Script scripts[] = {
    {"sender waits 60 s for the first request", true, Protocol::Xmodem, {{"a", file300}}, "",
     {{59'999ms, {}, ""}, {60s, {}, "CAN×8"}},
     State::TimedOut, "no request from the receiver within 60 s"},
    {"sender ignores noise before the request and answers it 100 ms after it came", true, Protocol::Xmodem, {{"a", file300}}, "",
     {{1s, "hello\r\n", ""}, {2s, "C", ""}, {2'099ms, {}, ""}, {2'100ms, {}, "crc block 1"}, {3s, bytes({ack}), "crc block 2"},
      {4s, bytes({ack}), "crc block 3"}, {5s, bytes({ack}), "EOT"}, {6s, bytes({ack}), ""}},
     State::Done, ""},
    {"sender sends an unanswered block again every 10 s, 10 times", true, Protocol::Xmodem, {{"a", file300}}, "",
     std::vector<Step>{{1s, "C", ""}, {1'100ms, {}, "crc block 1"}} + every(11'100ms, 10s, 10, {}, "crc block 1")
         + std::vector<Step>{{111'099ms, {}, ""}, {111'100ms, {}, "CAN×8"}},
     State::TimedOut, "no answer from the receiver to block 1 after 11 tries, 10 s each", 10},
    {"sender sends a refused block again 100 ms on and gives up at the 11th refusal", true, Protocol::Xmodem, {{"a", file300}}, "",
     std::vector<Step>{{1s, "C", ""}, {1'100ms, {}, "crc block 1"}, {2s, bytes({ack}), "crc block 2"}}
         + refusals(3s, 10, "crc block 2")
         + std::vector<Step>{{13s, bytes({nak}), ""}, {13'100ms, {}, "CAN×8"}},
     State::Failed, "the receiver refused block 2 11 times", 10},
    {"sender gives the checksum to a receiver asking with NAK", true, Protocol::Xmodem, {{"a", file300}}, "",
     {{1s, bytes({nak}), ""}, {1'100ms, {}, "sum block 1"}, {2s, bytes({ack}), "sum block 2"}, {3s, bytes({ack}), "sum block 3"},
      {4s, bytes({ack}), "EOT"}, {5s, bytes({ack}), ""}},
     State::Done, ""},
    {"XMODEM-1K sends 1K blocks and a short tail in small ones", true, Protocol::Xmodem1k, {{"a", file1100}}, "",
     {{1s, "C", ""}, {1'100ms, {}, "crc 1k block 1"}, {2s, bytes({ack}), "crc block 2"}, {3s, bytes({ack}), "EOT"},
      {4s, bytes({ack}), ""}},
     State::Done, ""},
    {"XMODEM-1K sends small blocks to a receiver asking for the checksum", true, Protocol::Xmodem1k, {{"a", file1100}}, "",
     {{1s, bytes({nak}), ""}, {1'100ms, {}, "sum block 1"}, {2s, bytes({ack}), "sum block 2"}},
     State::Running, ""},
    {"sender ends at CAN CAN; one CAN alone is noise", true, Protocol::Xmodem, {{"a", file300}}, "",
     {{1s, "C", ""}, {1'100ms, {}, "crc block 1"}, {2s, bytes({can}), ""}, {3s, bytes({ack}), "crc block 2"},
      {4s, bytes({can, can}), ""}},
     State::CancelledByPeer, "the receiver cancelled"},
    {"YMODEM sender: block 0, the NAK of the first EOT is no retry, the empty block 0", true, Protocol::Ymodem,
     {{"a b.bin", file130}, {"ü", QByteArray()}}, "",
     {{1s, "C", ""}, {1'100ms, {}, "crc block 0 \"a b.bin\" 130"}, {2s, bytes({ack, 'C'}), ""},
      {2'100ms, {}, "crc block 1"}, {3s, bytes({ack}), "crc block 2"}, {4s, bytes({ack}), "EOT"},
      {5s, bytes({nak}), ""}, {5'100ms, {}, "EOT"}, {6s, bytes({ack}), ""}, {7s, "C", ""},
      {7'100ms, {}, "crc block 0 \"ü\" 0"}, {8s, bytes({ack, 'C'}), ""}, {8'100ms, {}, "EOT"},
      {9s, bytes({nak}), ""}, {9'100ms, {}, "EOT"}, {10s, bytes({ack, 'C'}), ""},
      {10'100ms, {}, "crc block 0 end"}, {11s, bytes({ack}), ""}},
     State::Done, ""},
    {"YMODEM sender is done 1 s after the block that ends the batch without its ACK", true, Protocol::Ymodem,
     {}, "",
     {{1s, "C", ""}, {1'100ms, {}, "crc block 0 end"}, {2'099ms, {}, ""}, {2'100ms, {}, ""}},
     State::Done, ""},
    {"YMODEM sender waits 60 s for the request of the data", true, Protocol::Ymodem, {{"a", file130}}, "",
     {{1s, "C", ""}, {1'100ms, {}, "crc block 0 \"a\" 130"}, {2s, bytes({ack}), ""}, {61'999ms, {}, ""},
      {62s, {}, "CAN×8"}},
     State::TimedOut, "no request from the receiver within 60 s"},
    {"sender sends the first block again 100 ms after a repeated request, any block after a NAK", true, Protocol::Xmodem, {{"a", file300}}, "",
     {{1s, "C", ""}, {1'100ms, {}, "crc block 1"}, {5s, "C", ""}, {5'100ms, {}, "crc block 1"},
      {6s, bytes({ack}), "crc block 2"}, {7s, "C", ""}, {8s, bytes({nak}), ""}, {8'100ms, {}, "crc block 2"}},
     State::Running, "", 2},

    {"XMODEM receiver asks with C at 0, 3 and 6 s, then NAK every 10 s, and gives up at 79 s", false,
     Protocol::Xmodem, {}, "C",
     std::vector<Step>{{2'999ms, {}, ""}, {3s, {}, "C"}, {6s, {}, "C"}} + every(9s, 10s, 7, {}, "NAK")
         + std::vector<Step>{{78'999ms, {}, ""}, {79s, {}, "CAN×8"}},
     State::TimedOut, "nothing from the sender within 79 s"},
    {"YMODEM receiver asks with C throughout", false, Protocol::Ymodem, {}, "C",
     std::vector<Step>{{3s, {}, "C"}, {6s, {}, "C"}} + every(9s, 10s, 7, {}, "C")
         + std::vector<Step>{{79s, {}, "CAN×8"}},
     State::TimedOut, "nothing from the sender within 79 s"},
    {"XMODEM receiver falls back to the checksum for a sender that ignores C", false, Protocol::Xmodem, {}, "C",
     {{3s, {}, "C"}, {6s, {}, "C"}, {9s, {}, "NAK"}, {10s, sumBlock(1, file130.left(128)), "ACK"},
      {11s, bytes({eot}), "ACK"}},
     State::Done, "", 0, {{"", file130.left(128), true}}},
    {"XMODEM receiver asked for the checksum starts with NAK", false, Protocol::Xmodem, {}, "NAK",
     {{1s, sumBlock(1, file130.left(128)), "ACK"}, {2s, bytes({eot}), "ACK"}},
     State::Done, "", 0, {{"", file130.left(128), true}}, Receiver::Check::Checksum},
    {"receiver asks again at once for a block that fails its check, and keeps a repeated one once", false,
     Protocol::Xmodem, {}, "C",
     {{1s, crcBlock(1, file300.left(128)).replace(40, 1, "!"), "C"}, {2s, crcBlock(1, file300.left(128)), "ACK"},
      {3s, crcBlock(1, file300.left(128)), "ACK"}, {4s, crcBlock(2, file300.mid(128, 128)), "ACK"},
      {5s, bytes({eot}), "ACK"}},
     State::Done, "", 1, {{"", file300.left(256), true}}},
    {"receiver asks again every 10 s for the next block and gives up after 10 in a row", false, Protocol::Xmodem, {},
     "C",
     std::vector<Step>{{1s, crcBlock(1, file300.left(128)), "ACK"}, {10'999ms, {}, ""}}
         + every(11s, 10s, 9, {}, "NAK") + std::vector<Step>{{101s, {}, "CAN×8"}},
     State::TimedOut, "no block from the sender within 10 s, 10 times in a row", 10,
     {{"", file300.left(128), false}}},
    {"receiver asks again for a block cut short 1 s after its last byte", false, Protocol::Xmodem, {}, "C",
     {{1s, crcBlock(1, file300.left(128)), "ACK"}, {2s, crcBlock(2, file300.mid(128, 128)).left(50), ""},
      {2'999ms, {}, ""}, {3s, {}, "NAK"}, {4s, crcBlock(2, file300.mid(128, 128)), "ACK"}},
     State::Running, "", 1},
    {"receiver asks again after noise once the line has been quiet for 1 s", false, Protocol::Xmodem, {}, "C",
     {{1s, crcBlock(1, file300.left(128)), "ACK"}, {2s, "garbage", ""}, {2'500ms, "more", ""},
      {3'499ms, {}, ""}, {3'500ms, {}, "NAK"}, {4s, crcBlock(2, file300.mid(128, 128)), "ACK"}},
     State::Running, "", 1},
    {"receiver ends at a block out of order", false, Protocol::Xmodem, {}, "C",
     {{1s, crcBlock(1, file300.left(128)), "ACK"}, {2s, crcBlock(3, file300.left(128)), "CAN×8"}},
     State::Failed, "block 3 came where block 2 was due", 0, {{"", file300.left(128), false}}},
    {"receiver ends at CAN CAN and keeps what came", false, Protocol::Xmodem, {}, "C",
     {{1s, crcBlock(1, file300.left(128)), "ACK"}, {2s, bytes({can, can}), ""}},
     State::CancelledByPeer, "the sender cancelled", 0, {{"", file300.left(128), false}}},
    {"YMODEM receiver: block 0 names the file, cut to its size; the first EOT NAKed; the empty block 0 ends",
     false, Protocol::Ymodem, {}, "C",
     {{1s, header("x y.bin", 130), "ACK C"}, {2s, crcBlock(1, file130.left(128)), "ACK"},
      {3s, crcBlock(2, file130.mid(128)), "ACK"}, {4s, bytes({eot}), "NAK"}, {5s, bytes({eot}), "ACK C"},
      {6s, header("", 0), "ACK"}},
     State::Done, "", 0, {{"x y.bin", file130, true}}},
    {"YMODEM receiver takes blocks after a lone EOT and NAKs the next first EOT again", false, Protocol::Ymodem, {},
     "C",
     {{1s, header("x", 130), "ACK C"}, {2s, crcBlock(1, file130.left(128)), "ACK"}, {3s, bytes({eot}), "NAK"},
      {4s, crcBlock(2, file130.mid(128)), "ACK"}, {5s, bytes({eot}), "NAK"}, {6s, bytes({eot}), "ACK C"}},
     State::Running, "", 0},
};

// Carries a script as its parameter; source, sink and transfer are made afresh in the test body,
// so scripts share no state.
class Scripted : public testing::TestWithParam<Script> {};

// Plays one script by handing the transfer made-up times, so a script of two minutes takes no real
// waiting. After the last step the end state, the reason and the count of retries are compared,
// then the silence after the end, and last the files received.
TEST_P(Scripted, AnswersOnTime)
{
    const Script &script = GetParam();
    MemorySource source(script.files);
    MemorySink sink;
    std::unique_ptr<Transfer> transfer;
    if (script.send)
        transfer = std::make_unique<Sender>(script.protocol, source);
    else
        transfer = std::make_unique<Receiver>(script.protocol, sink, script.check);
    // Lies away from the clock's zero, so a deadline reckoned from zero instead of from start()
    // would not match.
    const Time start = Time{} + 1000s;
    EXPECT_EQ(describe(transfer->start(start)), script.started);
    for (std::size_t i = 0; i < script.steps.size(); ++i) {
        const Step &step = script.steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + " at " + std::to_string(step.at.count()) + " ms");
        const Time now = start + step.at;
        // Looks at steps where the transfer acts by itself: nothing comes from the peer, yet
        // something must be written. There the deadline has to be this very moment, since a caller
        // such as runAgainst() sleeps until then.
        if (step.peer.isEmpty() && !step.expect.empty() && transfer->deadline()) {
            EXPECT_EQ(*transfer->deadline(), now); // the caller is told exactly when
        }
        EXPECT_EQ(describe(transfer->feed(step.peer, now)), step.expect);
    }
    EXPECT_EQ(transfer->state(), script.end);
    EXPECT_EQ(transfer->reason(), script.reason);
    EXPECT_EQ(transfer->progress().retries, script.retries);
    if (script.end != State::Running) {
        // Done and cancelled by the peer are left out, because the transfer sent no cancel of its
        // own there and lets go of the line at once.
        if (script.end != State::Done && script.end != State::CancelledByPeer) {
            // The cancel again 100 ms on, and to the peer that goes on; 10 s of quiet
            // give the line back.
            const Time last = start + script.steps.back().at;
            EXPECT_EQ(transfer->deadline(), last + 100ms);
            EXPECT_EQ(transfer->feed({}, last + 99ms), QByteArray());
            EXPECT_EQ(describe(transfer->feed({}, last + 100ms)), "CAN×8");
            // Traced for an end at 60 s: the second cancel goes out at 60.1 s; the peer's C at 65
            // s gets no immediate answer but sets the deadline to 65.1 s, where the cancel is sent
            // once more; with nothing further the line is given back at 75.1 s.
            EXPECT_EQ(transfer->feed("C", last + 5s), QByteArray());
            EXPECT_EQ(transfer->deadline(), last + 5100ms);
            EXPECT_EQ(describe(transfer->feed("C", last + 5100ms)), "CAN×8");
            EXPECT_EQ(transfer->deadline(), last + 15100ms);
            EXPECT_EQ(transfer->feed({}, last + 15100ms), QByteArray());
        }
        // No deadline means that the transfer wants no more calls; runAgainst() then waits just
        // for the program.
        EXPECT_EQ(transfer->deadline(), std::nullopt);
        EXPECT_EQ(transfer->feed("C", start + 1000s), QByteArray()); // nothing after the end
    }
    // A receiving script that lists no files leaves the sink unchecked, so an empty list does not
    // claim that nothing was stored.
    if (!script.send && !script.received.empty()) {
        ASSERT_EQ(sink.files.size(), script.received.size());
        for (std::size_t i = 0; i < sink.files.size(); ++i) {
            EXPECT_EQ(sink.files[i].name, script.received[i].name);
            EXPECT_EQ(sink.files[i].data, script.received[i].data);
            // Tells a finished file from one that was cut off: after a cancel or a time-out the
            // data stays but must not count as whole.
            EXPECT_EQ(sink.files[i].whole, script.received[i].whole);
        }
    }
}

// GoogleTest takes letters, digits and underscores in a parameter's name, so other characters are
// replaced: "sender ends at CAN CAN; one CAN" starts sender_ends_at_CAN_CAN__one_CAN. The names
// must still differ from each other after that.
INSTANTIATE_TEST_SUITE_P(Transfer, Scripted, testing::ValuesIn(scripts), [](const auto &param) {
    std::string name;
    // The cast below is needed because isalnum is undefined for a negative char.
    for (const char c : std::string(param.param.name))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

// Cancels from our side after one good block. The block already stored stays with the sink, but
// its file is not marked whole.
TEST(Transfer, CancelSendsCanEndsAndKeepsWhatCame)
{
    MemorySink sink;
    Receiver receiver(Protocol::Xmodem, sink);
    const Time start = Time{} + 1000s;
    receiver.start(start);
    EXPECT_EQ(describe(receiver.feed(crcBlock(1, file300.left(128)), start + 1s)), "ACK");
    EXPECT_EQ(describe(receiver.cancel(start + 2s)), "CAN×8");
    EXPECT_EQ(receiver.state(), State::Cancelled);
    // A second cancel writes nothing, so a caller may ask again without putting more CANs on the
    // line.
    EXPECT_EQ(receiver.cancel(start + 2s), QByteArray());
    ASSERT_EQ(sink.files.size(), 1u);
    EXPECT_EQ(sink.files[0].data, file300.left(128));
    EXPECT_FALSE(sink.files[0].whole);
}

// Both directions meet their error at a different time: the sender as it starts, the receiver when
// the peer names a file.
TEST(Transfer, AFileThatCannotBeReadOrWrittenEndsItWithTheReason)
{
    FileSource missing({"/nonexistent/firmware.bin"});
    Sender sender(Protocol::Ymodem, missing);
    // The file is tried before the peer has asked for anything, so the cancel is already in what
    // start() returns.
    EXPECT_EQ(describe(sender.start(Time{})), "CAN×8");
    EXPECT_EQ(sender.state(), State::Failed);
    EXPECT_EQ(sender.reason(), "Cannot read /nonexistent/firmware.bin: No such file or directory");

    FolderSink nowhere("/nonexistent");
    Receiver receiver(Protocol::Ymodem, nowhere);
    receiver.start(Time{});
    // Block 0 itself came through and gets its ACK; making the file fails after that, and the
    // cancel follows in the same answer.
    EXPECT_EQ(describe(receiver.feed(header("a.bin", 1), Time{} + 1s)), "ACK CAN×8");
    EXPECT_EQ(receiver.state(), State::Failed);
    EXPECT_EQ(receiver.reason(), "Cannot write /nonexistent/a.bin: No such file or directory");
}

// Against lrzsz ----------------------------------------------------------------------

// Runs `work(i)` for every case at once, a thread each: lrzsz's own pauses (a second
// before it starts, two after each file it receives) are then waited out together.
void together(std::size_t count, const std::function<void(std::size_t)> &work)
{
    // The threads run side by side, so `work` must keep to what belongs to its own index. The
    // tests give it vectors sized beforehand and a folder per case, which need no lock.
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < count; ++i)
        threads.emplace_back(work, i);
    // Results may be read only after these joins, which is why the tests compare them in a second
    // loop.
    for (std::thread &thread : threads)
        thread.join();
}

QByteArray contents(const QString &path)
{
    // A file that cannot be opened gives a text of its own, so it does not pass for the empty file
    // in the batch of size 0.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

QStringList filesIn(const QString &folder) { return QDir(folder).entryList(QDir::Files, QDir::Name); }

// A case's two folders: what is sent, and where it is received.
struct Place {
    // Keeping the two apart lets a received file have the same name as the one sent without
    // meeting it.
    QString out, in;
    QString put(const QString &name, const QByteArray &data) const
    {
        QFile file(out + "/" + name);
        // An open that fails skips the write, and a short write fails the expectation as well.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(data) == data.size());
        // The file closes as the function returns, which flushes it, so the path can be given to a
        // program straight away.
        return file.fileName();
    }
};

// Gives each test a temporary folder that is removed with its contents afterwards, and skips the
// test where the four programs are not installed.
class Lrzsz : public testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP leaves SetUp() at once and keeps the test body from running, so one program
        // that is not found is enough.
        for (const char *program : {"sx", "rx", "sb", "rb"})
            if (QStandardPaths::findExecutable(program).isEmpty())
                GTEST_SKIP() << "SKIPPED: lrzsz is not installed (scripts/setup.sh installs it)";
        ASSERT_TRUE(dir.isValid());
    }
    // Can be called again for the same index: mkpath succeeds for folders that exist. The tests
    // rely on this, calling it in the threads and once more when they compare.
    Place place(std::size_t i) const
    {
        const QString root = dir.filePath(QString::number(i));
        EXPECT_TRUE(QDir().mkpath(root + "/out") && QDir().mkpath(root + "/in"));
        return {root + "/out", root + "/in"};
    }

    QTemporaryDir dir;
};

// XMODEM carries no size: the copy is the file and the SUB padding of its last block.
void expectPaddedCopy(const QByteArray &copy, const QByteArray &original, int block)
{
    // Traced for 1000 bytes in small blocks: eight blocks make 1024, so the copy has the original
    // in front and 24 SUB bytes behind it.
    EXPECT_EQ(copy.left(original.size()), original);
    EXPECT_EQ(copy.mid(original.size()), QByteArray(copy.size() - original.size(), control::SUB));
    // Holds for 1K blocks as well, since 1024 is eight times 128.
    EXPECT_EQ(copy.size() % smallBlock, 0);
    // A full block of padding or more would mean that a block without file data was sent.
    EXPECT_LT(copy.size() - original.size(), block);
}

std::string said(const LineRun &run)
{
    // The ends of both texts are kept, at most 200 characters of the words and 300 of standard
    // error, since a failure shows in what came last and a 1 MiB run would flood the report.
    const std::string peer = describe(run.fromPeer);
    return "reason: " + run.reason.toStdString() + "; the program sent: "
           + peer.substr(peer.size() - std::min<std::size_t>(peer.size(), 200))
           + "; it said: " + run.programSays.right(300).toStdString();
}

// An lrzsz run that ended well on both ends.
#define EXPECT_BOTH_DONE(run)                                                                      \
    do {                                                                                           \
        EXPECT_EQ((run).state, State::Done) << said(run);                                          \
        EXPECT_EQ((run).exitStatus, 0) << said(run);                                               \
    } while (false)

// Each case is used in both directions, so it holds the command for lrzsz as receiver and as
// sender, and the matching settings for our own end.
struct XmodemCase {
    const char *name;
    Protocol protocol;       // ours, sending
    QStringList send;        // lrzsz's, the file's path appended
    QStringList receive;     // lrzsz's, the copy's name appended
    Receiver::Check check;   // ours, receiving
    qint64 size;
    char request;            // the receiver's first request
    int block;               // the largest block on the line
};

// Checksum and CRC with small blocks, then 1K blocks. 1000 and 3000 bytes do not fill their last
// block and show the padding. 1 MiB is 1024 blocks of 1K, so the one-byte block number wraps round
// four times, and the file needs no padding.
const XmodemCase xmodemCases[] = {
    {"checksum", Protocol::Xmodem, {"sx"}, {"rx"}, Receiver::Check::Checksum, 1000, nak, 128},
    {"crc", Protocol::Xmodem, {"sx"}, {"rx", "-c"}, Receiver::Check::Crc, 1000, 'C', 128},
    {"1k", Protocol::Xmodem1k, {"sx", "-k"}, {"rx", "-c"}, Receiver::Check::Crc, 3000, 'C', 1024},
    {"1k, 1 MiB", Protocol::Xmodem1k, {"sx", "-k"}, {"rx", "-c"}, Receiver::Check::Crc, 1 << 20, 'C', 1024},
};
constexpr std::size_t xmodemCount = std::size(xmodemCases);

TEST_F(Lrzsz, XmodemSendsToRx)
{
    // Sized before the threads start: each writes its own element, and the vector itself is not
    // changed under them.
    std::vector<LineRun> runs(xmodemCount);
    std::vector<QByteArray> sent(xmodemCount);
    together(xmodemCount, [&](std::size_t i) {
        const XmodemCase &c = xmodemCases[i];
        sent[i] = pattern(c.size, unsigned(i));
        FileSource source({place(i).put("file.bin", sent[i])});
        Sender sender(c.protocol, source);
        // rx has to be told the copy's name, as XMODEM carries none. The name is relative, so the
        // copy lands in the folder the program runs in.
        runs[i] = runAgainst(sender, c.receive + QStringList{"copy.bin"}, place(i).in);
    });
    for (std::size_t i = 0; i < xmodemCount; ++i) {
        const XmodemCase &c = xmodemCases[i];
        SCOPED_TRACE(c.name);
        EXPECT_BOTH_DONE(runs[i]);
        // Stops here when nothing came, as the next line reads the first byte.
        ASSERT_FALSE(runs[i].fromPeer.isEmpty());
        // The request shows which check was agreed on: NAK asks for the checksum, C for the CRC.
        EXPECT_EQ(runs[i].fromPeer[0], c.request);
        expectPaddedCopy(contents(place(i).in + "/copy.bin"), sent[i], c.block);
        // The sender counts the file's own bytes, without the padding of the last block.
        EXPECT_EQ(runs[i].progress.bytes, c.size);
    }
}

TEST_F(Lrzsz, XmodemReceivesFromSx)
{
    std::vector<LineRun> runs(xmodemCount);
    std::vector<QByteArray> sent(xmodemCount);
    std::vector<std::vector<FolderSink::Received>> received(xmodemCount);
    together(xmodemCount, [&](std::size_t i) {
        const XmodemCase &c = xmodemCases[i];
        // The 10 keeps these seeds apart from those of the sending test.
        sent[i] = pattern(c.size, unsigned(i) + 10);
        FolderSink sink(place(i).in);
        Receiver receiver(c.protocol, sink, c.check);
        runs[i] = runAgainst(receiver, c.send + QStringList{place(i).put("file.bin", sent[i])}, place(i).out);
        // Copied out because the sink goes with this thread's work, while the comparison comes
        // after the join.
        received[i] = sink.received();
    });
    for (std::size_t i = 0; i < xmodemCount; ++i) {
        const XmodemCase &c = xmodemCases[i];
        SCOPED_TRACE(c.name);
        EXPECT_BOTH_DONE(runs[i]);
        // XMODEM names no file, so the path is taken from the sink's record instead of being
        // assumed.
        ASSERT_EQ(received[i].size(), 1u);
        EXPECT_TRUE(received[i][0].whole);
        expectPaddedCopy(contents(received[i][0].path), sent[i], c.block);
        // 1K blocks, or all small ones: the check asked for and the block size both came.
        EXPECT_EQ(runs[i].progress.blocks, (runs[i].progress.bytes + c.block - 1) / c.block);
    }
}

// Files sent in one YMODEM run, as name and size; the contents are made by putBatch().
struct Batch {
    std::string name;
    std::vector<std::pair<QString, qint64>> files;
};

// One file, a batch of three, 1 MiB, and each size at a block's edge alone.
std::vector<Batch> batches()
{
    std::vector<Batch> all = {
        {"one file", {{"plain.bin", 5000}}},
        {"three files, named with blanks and non-ASCII",
         {{"with blanks.txt", 3000}, {"ünïcødé 名前.bin", 1025}, {"tail end", 129}}},
        {"1 MiB", {{"mebibyte.bin", 1 << 20}}},
    };
    // These sizes lie on either side of 128 and 1024, where the data just fills a block or one
    // more byte needs another. Size 0 is a named file without data, which must not be taken for
    // the empty header that ends a batch.
    for (const qint64 size : {0, 1, 127, 128, 129, 1023, 1024, 1025})
        all.push_back({"size " + std::to_string(size), {{QStringLiteral("size %1.bin").arg(size), size}}});
    return all;
}

// The batch's files in the case's out folder, their paths in order.
QStringList putBatch(const Place &place, const Batch &batch, unsigned seed)
{
    // The seed moves on with each file, so files of one batch differ in content and an exchange
    // between them would be noticed.
    QStringList paths;
    for (const auto &[name, size] : batch.files)
        paths << place.put(name, pattern(size, seed++));
    return paths;
}

TEST_F(Lrzsz, YmodemSendsBatchesToRb)
{
    const std::vector<Batch> all = batches();
    std::vector<LineRun> runs(all.size());
    together(all.size(), [&](std::size_t i) {
        // Seeds lie ten apart from case to case, more than the three files of the largest batch
        // use up.
        FileSource source(putBatch(place(i), all[i], unsigned(i) * 10));
        Sender sender(Protocol::Ymodem, source);
        // rb gets no file names: it takes them from block 0, so names with blanks and non-ASCII
        // letters are tested along with the data.
        runs[i] = runAgainst(sender, {"rb"}, place(i).in);
    });
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].name);
        EXPECT_BOTH_DONE(runs[i]);
        QStringList names;
        for (const auto &[name, size] : all[i].files) {
            SCOPED_TRACE(name.toStdString());
            names << name;
            EXPECT_EQ(contents(place(i).in + "/" + name), contents(place(i).out + "/" + name));
        }
        // filesIn() lists by name, while the batch is in the order of sending.
        names.sort();
        // Comparing the whole listing also finds a file too many, which the comparison by name
        // above would miss.
        EXPECT_EQ(filesIn(place(i).in), names);
        // The file's index counts from 0, so a batch of three ends at 2.
        EXPECT_EQ(runs[i].progress.file, int(all[i].files.size()) - 1);
    }
}

TEST_F(Lrzsz, YmodemReceivesBatchesFromSb)
{
    const std::vector<Batch> all = batches();
    std::vector<LineRun> runs(all.size());
    std::vector<std::vector<FolderSink::Received>> received(all.size());
    together(all.size(), [&](std::size_t i) {
        // The 5 gives contents other than those of the sending test, whose seeds start at
        // multiples of ten.
        const QStringList paths = putBatch(place(i), all[i], unsigned(i) * 10 + 5);
        FolderSink sink(place(i).in);
        Receiver receiver(Protocol::Ymodem, sink);
        runs[i] = runAgainst(receiver, QStringList{"sb"} + paths, place(i).out);
        received[i] = sink.received();
    });
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].name);
        EXPECT_BOTH_DONE(runs[i]);
        // Has to hold before the loop, which uses one index for both lists.
        ASSERT_EQ(received[i].size(), all[i].files.size());
        for (std::size_t f = 0; f < received[i].size(); ++f) {
            const QString name = all[i].files[f].first;
            SCOPED_TRACE(name.toStdString());
            // sb was given full paths, but the name that arrives is the bare one.
            EXPECT_EQ(received[i][f].sent, name);
            EXPECT_EQ(received[i][f].path, place(i).in + "/" + name);
            EXPECT_TRUE(received[i][f].whole);
            EXPECT_EQ(contents(place(i).in + "/" + name), contents(place(i).out + "/" + name));
        }
    }
}

TEST_F(Lrzsz, AReceivedFileNeverWritesOverOneThatIsThere)
{
    const Place where = place(0);
    const QByteArray before = pattern(100, 1);
    {
        // The inner block closes this file before the transfer starts, so the old contents are on
        // disk when the sink looks for a free name.
        QFile there(where.in + "/plain.bin");
        ASSERT_TRUE(there.open(QIODevice::WriteOnly) && there.write(before) == before.size());
    }
    // Differs from the old file in length and seed, so neither can pass for the other below.
    const QByteArray data = pattern(700, 2);
    FolderSink sink(where.in);
    Receiver receiver(Protocol::Ymodem, sink);
    const LineRun run = runAgainst(receiver, {"sb", where.put("plain.bin", data)}, where.out);
    EXPECT_BOTH_DONE(run);
    EXPECT_EQ(contents(where.in + "/plain.bin"), before);
    EXPECT_EQ(contents(where.in + "/plain (1).bin"), data);
}

// Flips the byte at `offset` of a stream once, as a noisy line would.
std::function<void(QByteArray &)> flipOnce(qint64 offset)
{
    // Held by a shared pointer, so that copies of the returned function go on with one count and
    // the byte is still flipped just once.
    auto passed = std::make_shared<qint64>(0);
    return [=](QByteArray &chunk) {
        // The byte's place within this chunk. For offset 2000 and chunks of 1500 and 1029 bytes it
        // is 2000, beyond the first chunk, then 500, which is flipped; after that it is negative
        // and the stream passes unchanged.
        const qint64 at = offset - *passed;
        if (at >= 0 && at < chunk.size())
            chunk[at] = char(chunk[at] ^ 0x40);
        *passed += chunk.size();
    };
}

// One direction of one protocol on a noisy line. `send` tells whether our end sends, and thus
// which way the wrong byte travels.
struct Noise {
    const char *name;
    Protocol protocol;
    bool send;
    QStringList program; // the file's path appended when it sends
};

const Noise noises[] = {
    {"XMODEM-1K to rx", Protocol::Xmodem1k, true, {"rx", "-c", "copy.bin"}},
    {"YMODEM to rb", Protocol::Ymodem, true, {"rb"}},
    {"XMODEM-1K from sx", Protocol::Xmodem1k, false, {"sx", "-k"}},
    {"YMODEM from sb", Protocol::Ymodem, false, {"sb"}},
};
constexpr std::size_t noiseCount = std::size(noises);

// The flipped byte sits in the second 1K data block whichever way it goes.
TEST_F(Lrzsz, ABlockThatCameWrongIsSentAgainAndTheFileIsExact)
{
    // Large enough for several 1K blocks. A framed one takes 1029 bytes, so byte 2000 lies in the
    // second block for XMODEM, at 1029 to 2057, and for YMODEM too, where 133 bytes of header move
    // that block to 1162 to 2190.
    const QByteArray data = pattern(5000, 3);
    std::vector<LineRun> runs(noiseCount);
    together(noiseCount, [&](std::size_t i) {
        const Noise &c = noises[i];
        const QString path = place(i).put("noisy file.bin", data);
        LineHooks hooks;
        if (c.send) {
            // The function is made per thread, so each run has a byte count of its own.
            hooks.toPeer = flipOnce(2000);
            FileSource source({path});
            Sender sender(c.protocol, source);
            runs[i] = runAgainst(sender, c.program, place(i).in, hooks);
        } else {
            hooks.fromPeer = flipOnce(2000);
            FolderSink sink(place(i).in);
            Receiver receiver(c.protocol, sink);
            runs[i] = runAgainst(receiver, c.program + QStringList{path}, place(i).out, hooks);
        }
    });
    for (std::size_t i = 0; i < noiseCount; ++i) {
        SCOPED_TRACE(noises[i].name);
        EXPECT_BOTH_DONE(runs[i]);
        // Without this a flip that missed the blocks would let the test pass with nothing
        // repeated.
        EXPECT_GE(runs[i].progress.retries, 1) << "the block went once only";
        // The name depends on the case, as an XMODEM receiver is told none, so the single file in
        // the folder is taken whatever it is called.
        const QStringList files = filesIn(place(i).in);
        ASSERT_EQ(files.size(), 1);
        // YMODEM's header gives the size and the copy is exact; XMODEM leaves the padding of the
        // last block on it.
        if (noises[i].protocol == Protocol::Ymodem)
            EXPECT_EQ(contents(place(i).in + "/" + files[0]), data);
        else
            expectPaddedCopy(contents(place(i).in + "/" + files[0]), data, largeBlock);
    }
}

// A run that we cancel at a chosen moment, with the program that must notice it.
struct Stop {
    const char *name;
    bool send;
    QStringList program; // the file's path appended when it sends
    // When we cancel: at once, after two blocks, once every byte is acknowledged.
    std::function<bool(const Transfer &)> when;
};

// runAgainst() asks on each turn of its loop while the transfer runs, so this cancels on the first
// turn, just after the output of start() was queued.
bool atOnce(const Transfer &) { return true; }
// Far from the end: the 20000 bytes of the test take about twenty 1K blocks.
bool midway(const Transfer &transfer) { return transfer.progress().blocks >= 2; }
bool atTheEnd(const Transfer &transfer)
{
    // The size is optional and this stays false without one. An XMODEM receiver is not told the
    // size, so the table uses this with YMODEM. The file's data is through by then, but the
    // closing exchange is still to come.
    return transfer.progress().size && transfer.progress().bytes == *transfer.progress().size;
}

const Stop stops[] = {
    {"YMODEM send, at the first wait", true, {"rb"}, atOnce},
    {"YMODEM send, midway", true, {"rb"}, midway},
    {"YMODEM send, at the end", true, {"rb"}, atTheEnd},
    {"YMODEM receive, at the first wait", false, {"sb"}, atOnce},
    {"YMODEM receive, midway", false, {"sb"}, midway},
    {"YMODEM receive, at the end", false, {"sb"}, atTheEnd},
    {"XMODEM send, midway", true, {"rx", "-c", "copy.bin"}, midway},
    {"XMODEM receive, midway", false, {"sx", "-k"}, midway},
};
constexpr std::size_t stopCount = std::size(stops);

TEST_F(Lrzsz, CancelStopsTheOtherEndAtEveryStage)
{
    const QByteArray data = pattern(20000, 4);
    std::vector<LineRun> runs(stopCount);
    std::vector<std::vector<FolderSink::Received>> received(stopCount);
    together(stopCount, [&](std::size_t i) {
        const Stop &c = stops[i];
        const QString path = place(i).put("file.bin", data);
        LineHooks hooks;
        hooks.cancelWhen = c.when;
        // The last letter of the program decides: sb and rb speak YMODEM, sx and rx XMODEM.
        const Protocol protocol = c.program[0].endsWith('b') ? Protocol::Ymodem : Protocol::Xmodem1k;
        if (c.send) {
            FileSource source({path});
            Sender sender(protocol, source);
            runs[i] = runAgainst(sender, c.program, place(i).in, hooks);
        } else {
            FolderSink sink(place(i).in);
            Receiver receiver(protocol, sink);
            runs[i] = runAgainst(receiver, c.program + QStringList{path}, place(i).out, hooks);
            // Stays empty for the sending cases, and the loop over it below then checks nothing.
            received[i] = sink.received();
        }
    });
    for (std::size_t i = 0; i < stopCount; ++i) {
        SCOPED_TRACE(stops[i].name);
        EXPECT_EQ(runs[i].state, State::Cancelled) << said(runs[i]);
        // exitNever would mean that the cancel did not reach the program and runAgainst() had to
        // kill it at the limit.
        EXPECT_NE(runs[i].exitStatus, exitNever) << said(runs[i]);
        // The program must report the broken transfer as a failure, by an exit code or a signal,
        // and not take it for a normal end.
        EXPECT_NE(runs[i].exitStatus, 0) << said(runs[i]);
        // A cancel at the first wait may leave no file at all; a file that was begun must not be
        // marked whole, even when its last byte had come.
        for (const FolderSink::Received &file : received[i])
            EXPECT_FALSE(file.whole);
    }
}

// rb cannot make a file whose name is longer than the system allows, and cancels.
TEST_F(Lrzsz, AReceiverThatCancelsEndsTheSend)
{
    // The source is in memory because a file with such a name could not be made on our side
    // either.
    MemorySource source({{QString(300, QLatin1Char('n')), pattern(5000, 5)}});
    Sender sender(Protocol::Ymodem, source);
    const LineRun run = runAgainst(sender, {"rb"}, place(0).in);
    EXPECT_EQ(run.state, State::CancelledByPeer) << said(run);
    // The reason names the other end by its part in the transfer; a Receiver in the same place
    // says that the sender cancelled.
    EXPECT_EQ(run.reason, "the receiver cancelled");
    EXPECT_NE(run.exitStatus, 0) << said(run);
}

} // namespace
