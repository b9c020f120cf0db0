#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

// How the serial line is set when the port opens. The defaults are the window's
// own: 9600 baud, 8 data bits, no parity, one stop bit, no handshake, DTR and RTS
// off. Anything else comes from the command line.
struct LineSettings {
    enum class Parity { None, Odd, Even, Mark, Space };
    enum class Flow { None, Hardware, Software };

    std::uint32_t baudRate = 9600; // any rate the driver takes, standard or not
    int dataBits = 8;              // 5 to 8
    Parity parity = Parity::None;
    int stopBits = 1; // 1 or 2
    Flow flow = Flow::None;
    bool dtr = false;
    bool rts = false; // with hardware flow control the driver drives RTS

    friend bool operator==(const LineSettings &, const LineSettings &) = default;
};

// What is wrong with `settings` as a user reads it ("5 to 8 data bits, not 9"), or an
// empty string when every field is within what a serial line can have.
QString LineSettingsProblem(const LineSettings &settings);

// Parts of the settings as a user reads them: "no flow control", "even parity".
QString DescribeFlow(LineSettings::Flow flow);
QString DescribeParity(LineSettings::Parity parity);

// The settings as a user reads them, e.g. "9600 baud, 8N1, no flow control, DTR off, RTS off".
QString DescribeLineSettings(const LineSettings &settings);

// How long a write of `bytes` may take before it fails: 1000 ms and 100 ms a byte,
// made for the window's own 9600 baud, where that is many times the line's own time
// and stays exactly so from there up. Below 9600 baud the time the line needs to move
// the bytes (a start bit, the data bits, the parity bit and the stop bits each) comes
// on top, so that a slow line never fails a write whose bytes are still going out.
// With flow control there is none: the device says when bytes may go, and a write
// held back waits for as long as it says so (the user can end it).
std::optional<std::chrono::milliseconds> WriteTimeout(const LineSettings &settings, qsizetype bytes);
