#pragma once

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class PortSource;

// Takes every arrival off an open device on a thread of its own, one blocking read
// per arrival (as a bare read loop does), and keeps what it read for the owner's
// thread, which takes it in batches.
//
// The owner watches handOverFd() and takes when it is readable: when the oldest chunk
// not taken yet is `interval` old, when a batch grows large, and when reading stops on
// a failure; not per arrival. The reader never allocates while it runs (both batches
// are made at the start), so a flood costs the process no memory of its own, and when
// the owner falls behind by a full batch the reader stops reading and the bytes wait
// in the driver, as they would for a busy window.
class PortReader {
public:
    // One read: its bytes in the batch, and when it was read (ms since the epoch).
    struct Piece {
        qsizetype offset;
        qsizetype size;
        qint64 readMs;
    };
    struct Batch {
        std::vector<char> bytes;
        std::vector<Piece> pieces;
        bool empty() const { return pieces.empty(); }
    };
    // Why reading stopped: the read failed with `code`, or the device hung up (code
    // EIO) or refused the count query afterwards (the query's errno).
    struct Failure {
        enum class Step { CountQuery, Read } step;
        int code;
    };

    // source: where the bytes come from, read on the reader's thread from now on.
    // Throws std::system_error when the reader cannot start.
    PortReader(std::unique_ptr<PortSource> source, std::chrono::milliseconds interval);
    ~PortReader(); // stops
    PortReader(const PortReader &) = delete;
    PortReader &operator=(const PortReader &) = delete;

    // Readable when the owner should take(); the owner calls clearHandOver() first.
    int handOverFd() const { return m_timer; }
    void clearHandOver();

    // Reads no more and joins the thread, also when a read waits for a byte that never
    // comes; what was read stays to be taken.
    void stop() noexcept;

    // Moves everything read and not taken yet into `batch` (whose old content goes).
    // Also answers the failure reading stopped on once, with the batch that holds
    // the last bytes read before it; nothing is read after a failure.
    std::optional<Failure> take(Batch &batch);

private:
    void run();
    // Keeps a read's bytes; then waits while the batch is full. False once stop() was
    // asked for.
    bool keep(const char *bytes, qsizetype size);
    void fail(Failure failure);

    const std::unique_ptr<PortSource> m_source;
    const std::chrono::milliseconds m_interval;
    int m_timer = -1; // a timerfd: the owner's wake-up
    std::atomic<bool> m_stop{false}; // set under m_lock, for the wait for room

    std::mutex m_lock; // guards everything below
    std::condition_variable m_room; // the owner took, or stop
    Batch m_batch;
    std::optional<Failure> m_failure;

    std::thread m_thread; // last: started once everything above is made
};

// What a port's reader reads: a device or a connection. Read on the reader's thread
// only, except wake().
class PortSource {
public:
    virtual ~PortSource() = default;
    // Waits for the next arrival and puts the bytes it brings the user into `buffer`:
    // their count (> 0); 0 once wake() was called; -1 when reading cannot go on, with
    // why in `failure`.
    virtual qsizetype read(char *buffer, qsizetype size, PortReader::Failure &failure) = 0;
    // Ends a read that waits, and every read after it, with 0. From any thread.
    virtual void wake() noexcept = 0;
};

// A terminal device: fd is a blocking descriptor on it, read with VMIN 1 and VTIME 0,
// which the source closes when it goes.
std::unique_ptr<PortSource> TerminalSource(int fd);
