#pragma once

#include <cstdint>

// The format in which a send line is written. Only these two values are ever stored.
enum SendFormat : std::int32_t {
    sfHex = 0,   // hexadecimal digits, two to a byte; other characters are skipped
    sfAscii = 1, // each character stands for its own bytes in the code page
};
