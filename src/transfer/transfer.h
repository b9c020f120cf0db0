#pragma once

// A file transfer over a line, as a state machine: the caller writes what it
// returns, feeds it every byte read from the line with the time, and feeds it
// again (with no bytes) once its deadline has passed. It never waits, reads the
// clock or touches the line itself, so it runs wherever the caller runs it.
//
// Time-outs and retries (where the protocols leave a choice, ours):
//   sender: 60 s for each request (NAK or C) that starts a file or its data;
//           10 s for the answer to each block, the block sent again after a
//           time-out or a NAK, at most 10 times (11 sendings) before it gives up.
//           Every NAK or C is answered 100 ms after it came (see Sender::settle). The empty block 0
//           that ends a batch waits 1 s for its ACK and is done without it.
//   receiver: asks for the first block 10 times: C at 0, 3 and 6 s, then (XMODEM
//           falling back to the checksum) NAK every 10 s, and gives up 10 s after
//           the last; within a block 1 s between bytes; 10 s for each block after
//           that, 10 errors in a row (time-outs, failed checks) and it gives up.
//   Noise instead of a block start: the line must go quiet for 1 s, then NAK.
//   Two CAN in a row from the peer end the transfer; our cancel is 8 CAN, sent
//   again to a peer that goes on (see deadline()).
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <chrono>
#include <optional>

namespace transfer {

using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;

enum class Protocol {
    Xmodem,   // 128-byte blocks; the receiver's request picks checksum or CRC
    Xmodem1k, // 1024-byte blocks when the receiver asks for CRC, 128 for a short tail
    Ymodem,   // a batch: block 0 names each file and its size, then 1K blocks with CRC
};

enum class State {
    Running,
    Done,
    Cancelled,       // by us (cancel())
    CancelledByPeer, // the peer sent CAN CAN
    TimedOut,
    Failed, // the protocol's reason, or the file's error, in reason()
};

struct Progress {
    int file = -1;             // which file of the batch, from 0; -1 before the first
    QString name;              // as sent in YMODEM's block 0; empty for XMODEM
    qint64 bytes = 0;          // of this file's data, acknowledged
    std::optional<qint64> size; // this file's size when known
    qint64 blocks = 0;         // data blocks acknowledged, all files
    int retries = 0;           // blocks and requests sent again, all files
};

namespace timing {
using namespace std::chrono_literals;
constexpr auto request = 60s;    // sender: for the receiver's NAK or C
constexpr auto settle = 100ms;   // sender: from a request to the answer
constexpr auto lastAnswer = 1s;  // sender: for the ACK of the block that ends a batch
constexpr auto answer = 10s;     // for the answer to a block, or the next block
constexpr auto firstAsks = 3s;   // receiver: between its first requests for CRC
constexpr int crcAsks = 3;       // receiver: requests for CRC before the checksum
constexpr auto betweenBytes = 1s; // within a block
constexpr auto quiet = 1s;       // after noise, before asking again
constexpr int retries = 10;
constexpr int cancelBytes = 8;
constexpr auto linger = 10s;     // after a cancel, for the peer to go quiet
} // namespace timing

// Errors of the files' I/O are exceptions (std::exception) with the system's words:
// the transfer then cancels the peer and fails with that text.

// What a sender reads: the files of the batch, one after the other.
class Source {
public:
    struct File {
        QString name; // without a folder; what YMODEM's block 0 says
        qint64 size = 0;
    };
    virtual ~Source() = default;
    // Opens the next file, reading from its first byte; nothing after the last.
    virtual std::optional<File> next() = 0;
    // Up to `max` bytes of the open file; fewer only at its end.
    virtual QByteArray read(qint64 max) = 0;
};

// Where a receiver puts what comes: it decides each file's name and never writes
// over a file that is there.
class Sink {
public:
    virtual ~Sink() = default;
    // A file begins, named by the sender (YMODEM) or not (XMODEM: empty).
    virtual void open(const QString &name, std::optional<qint64> size) = 0;
    virtual void write(QByteArrayView data) = 0;
    // The file ends: whole, or cut short by the transfer's end (what came is kept).
    virtual void close(bool whole) = 0;
};

// What both directions share: the outcome, the progress, the deadline, the cancel.
class Transfer {
public:
    virtual ~Transfer() = default;

    // The first bytes to write; call once.
    QByteArray start(Time now);
    // Bytes read from the line (none when only the deadline passed); returns what to
    // write. After the end it takes nothing, and returns nothing but the repeated
    // cancel (see deadline()).
    QByteArray feed(QByteArrayView received, Time now);
    // Ends a running transfer; returns the protocol's cancel to write.
    QByteArray cancel(Time now);

    State state() const { return m_state; }
    bool running() const { return m_state == State::Running; }
    // Why it ended other than Done, in words for a person.
    QString reason() const { return m_reason; }
    const Progress &progress() const { return m_progress; }
    // When to feed it next at the latest; nothing once the line can be given back.
    // After an end that sent the cancel the transfer lingers: whatever the peer
    // still sends is answered with the cancel again, 100 ms after it came, until the
    // peer has been quiet for 10 s. lrzsz flushes its input just after each byte it
    // writes, so a cancel that crosses that on a fast line is thrown away unread,
    // and it goes on asking.
    std::optional<Time> deadline() const;

protected:
    virtual void onStart(Time now) = 0;
    virtual void onByte(char byte, Time now) = 0;
    virtual void onDeadline(Time now) = 0;
    // The end came while a file was open (for a receiver to close it).
    virtual void onEnd() {}

    void write(QByteArrayView bytes) { m_out.append(bytes); }
    void wait(Time until) { m_deadline = until; }
    // Ends the transfer; an end other than Done, or the peer's cancel, also sends the
    // protocol's cancel.
    void end(State state, const QString &reason = {});
    // Two CAN in a row end the transfer; true when `byte` was one.
    bool peerCancels(char byte, const QString &who);
    void resetCancel() { m_cans = 0; }

    Progress m_progress;

private:
    void linger(QByteArrayView received, Time now);
    // Runs `step`, turning a file's error into the transfer's end.
    template <class Step>
    QByteArray guarded(Step step);

    State m_state = State::Running;
    QString m_reason;
    QByteArray m_out;
    Time m_deadline{};
    Time m_now{}; // of the call being handled
    std::optional<Time> m_cancelAgain;
    Time m_lingerEnd{};
    int m_cans = 0;
};

// Sends the source's files (XMODEM: its first one only).
class Sender;
// Receives into the sink.
class Receiver;

} // namespace transfer
