#pragma once

// Qt's event loop run as the program's own loop runs it: without pauses. (QTest's
// waits sleep between passes, which lets arrivals pile up: not how the program runs.)
#include <chrono>
#include <functional>

// Runs the event loop until `done` holds or `limit` has passed; whether `done` holds.
// `done` is asked every 50 ms, so asking costs next to no CPU: whatever needs a
// precise time notes it itself.
bool runUntil(const std::function<bool()> &done, std::chrono::milliseconds limit);

// Runs the event loop for `time`, as the program does while nobody touches it.
void runFor(std::chrono::milliseconds time);
