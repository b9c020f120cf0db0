#pragma once

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Takes every arrival off an open device on a thread of its own, one read per
// arrival, and keeps what it read for the owner's thread, which takes it in batches.
//
// The owner is woken (handOver) when the oldest chunk not handed over yet is
// `interval` old, when a batch grows large, and when reading stops on a failure; not
// per arrival. The reader never allocates while it runs (both batches are made at
// the start), so a flood costs the process no memory of its own, and when the owner
// falls behind by a full batch the reader stops reading and the bytes wait in the
// driver, as they would for a busy window.
//
// The descriptor stays the owner's: it must stay open until stop() has returned.
class PortReader {
public:
    // One read: its bytes in the batch, and when it was read (ms since the epoch).
    struct Piece {
        qsizetype offset;
        qsizetype size;
        qint64 readMs;
        std::chrono::steady_clock::time_point readAt;
    };
    struct Batch {
        std::vector<char> bytes;
        std::vector<Piece> pieces;
        bool empty() const { return pieces.empty(); }
    };
    // Why reading stopped: the read or the poll failed with `code`, or the device hung
    // up (code EIO) or refused the count query afterwards (the query's errno).
    struct Failure {
        enum class Step { CountQuery, Read } step;
        int code;
    };

    // handOver is called on the reader's thread with the reader's lock held (so it
    // may not call back into the reader); it only has to wake the owner, who then
    // calls take().
    PortReader(int fd, std::chrono::milliseconds interval, std::function<void()> handOver);
    ~PortReader(); // stops
    PortReader(const PortReader &) = delete;
    PortReader &operator=(const PortReader &) = delete;

    // Reads no more and joins the thread; what was read stays to be taken.
    void stop() noexcept;

    // Moves everything read and not taken yet into `batch` (whose old content goes).
    // Also answers the failure reading stopped on once, with the batch that holds
    // the last bytes read before it; nothing is read after a failure.
    std::optional<Failure> take(Batch &batch);

private:
    void run();
    bool full() const;
    void handOverLocked();
    void fail(Failure failure);

    const int m_fd;
    const std::chrono::milliseconds m_interval;
    const std::function<void()> m_handOver;
    int m_wake = -1; // an eventfd: stop, or room in the batch
    std::atomic<bool> m_stop{false};

    std::mutex m_lock; // guards everything below
    Batch m_batch;
    std::optional<Failure> m_failure;
    bool m_handedOver = false; // the owner has been woken and has not taken yet
    bool m_waitingForRoom = false;

    std::thread m_thread; // last: started once everything above is made
};
