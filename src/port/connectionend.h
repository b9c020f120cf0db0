#pragma once

#include <QString>

#include <chrono>

// A server of serial ports lets its port go once it sees a connection end, and takes
// no other client until then. Ending a connection so that the server has seen it
// takes a round trip, and a server that never closes its side takes the whole
// kConnectionEndTime: that wait happens on a thread of its own, never the caller's,
// and a later connection to the same server waits for it there instead (on the thread
// that connects). What is still ending at the program's exit gets the rest of its
// time, no more.

inline constexpr std::chrono::milliseconds kConnectionEndTime{1000};

// Takes over `fd`, a connection to `where` ("HOST:PORT"): its sending side is shut at
// once, after what was written; it is closed once the server has closed its side, or
// after kConnectionEndTime. Never waits, never raises.
void EndConnection(int fd, const QString &where) noexcept;

// Waits until every connection to `where` given to EndConnection is closed, which
// takes at most kConnectionEndTime. False, at once, when `cancel` (a descriptor; -1:
// none) becomes readable first.
bool AwaitEndedConnections(const QString &where, int cancel = -1);
