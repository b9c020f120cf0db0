#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// The times a log can show in a column of their own before its lines: none, the
// time of day of each line ("14:03:07.123"), the time since the line before in the
// same log ("+0.012"), or, in a receive log, since the last send before the line
// ("+0.100 after send"): how long the device took to answer.
enum class LogTimes { None, TimeOfDay, SincePrevious, SinceSend };

// The column's text for a line that happened at `time` (ms since the epoch);
// `before` is the time the difference is taken from, and without one the column is
// empty (the first line, a line before any send).
QString LogTimeText(LogTimes times, std::int64_t time, std::optional<std::int64_t> before);

// A text as wide as the column's widest for `times` (up to 999,999 s between
// lines), to size the column once.
QString LogTimeTemplate(LogTimes times);
