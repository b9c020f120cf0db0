#pragma once

// A far end that sends numbered, printable bytes as fast as the line takes them
// until it is asked to stop: each line's text is then exactly the bytes it counts.
#include "support/farend.h"

#include <QByteArray>

#include <atomic>

class EndlessFlood {
public:
    // Starts sending on `master` at once.
    explicit EndlessFlood(int master);
    ~EndlessFlood();
    EndlessFlood(const EndlessFlood &) = delete;
    EndlessFlood &operator=(const EndlessFlood &) = delete;

    // The numbered pieces sent whole so far.
    int pieces() const { return m_pieces.load(); }
    // The first `pieces` pieces of the stream.
    static QByteArray stream(int pieces);

private:
    int m_master;
    int m_flags;
    std::atomic<int> m_pieces{0};
    FarEnd m_farEnd; // last: stopped before the count goes
};
