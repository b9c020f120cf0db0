#pragma once

#include <QString>

#include <cstdint>

// When something happened (ms since the epoch), as this program writes it wherever a
// person or a script reads it (the log's hover, a saved log, the session log): local
// time to the millisecond with its offset from UTC, ISO 8601,
// "2026-12-15T14:03:07.123+01:00". The offset keeps an hour that daylight saving
// time repeats apart, and lets a script compare files kept in different zones.
// Cheap for times of the same second, which is how a log asks for them.
QString LocalTimeText(std::int64_t msSinceEpoch);
