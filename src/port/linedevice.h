#pragma once

#include "port/linesettings.h"

#include <memory>

struct termios2;

// The line settings on a terminal device, through termios2: every rate the driver
// takes, non-standard ones too. Kept apart from <termios.h>, whose definitions clash
// with the kernel's; nothing here names a termios type.

// A part of the line settings that a driver did not keep.
enum class LineField { None, Rate, DataBits, Parity, StopBits, Flow, RawMode, ReadTimeouts };

struct LineOutcome {
    int error = 0; // errno of the call that failed; EINVAL when the driver kept less than asked
    LineField refused = LineField::None;
};

// The settings a line had when the port found it, to be given back as they were.
class FoundLine {
public:
    FoundLine();
    ~FoundLine();
    FoundLine(const FoundLine &) = delete;
    FoundLine &operator=(const FoundLine &) = delete;

    // Reads them off `fd`, replacing any read before: 0, or the errno of the call.
    int read(int fd);
    // Sets them on `fd` again, if any were read, and forgets them. A device that has
    // vanished refuses, and there is nothing to give back then.
    void restore(int fd) noexcept;

private:
    std::unique_ptr<termios2> m_line;
};

// Makes the line raw (bytes pass unchanged both ways, no echo, no signals) and sets it
// as `settings` asks, leaving the read time-outs alone. Reads back what the driver kept:
// tcsetattr and its kin report success when any part of a request was applied.
LineOutcome ApplyLineSettings(int fd, const LineSettings &settings);

// Reads that wait for a byte and return what is there (VMIN 1, VTIME 0), the rest left
// as it is; read back too. A read on a non-blocking descriptor still never waits.
LineOutcome ApplyReadsThatWaitForAByte(int fd);

// Sets the line to what it is: nothing changes, but the terminal layer wakes every read
// that waits on it. A hung-up terminal refuses, and has no read waiting either.
void WakeWaitingReads(int fd);

// The part of `settings` that `field` is, as a user reads it: "12345 baud"; empty for None.
QString DescribeLineField(LineField field, const LineSettings &settings);

// What to tell the user of a refusal: "the driver refused 12345 baud"; empty when
// nothing was refused (the call itself failed).
QString RefusedHint(LineField refused, const LineSettings &settings);
