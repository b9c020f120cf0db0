#pragma once

// Whole transfers on a descriptor, through interruptions and short reads and writes:
// false once the descriptor fails, or its stream ends first.
#include <cstddef>

bool writeAll(int fd, const void *data, std::size_t size);
bool readAll(int fd, void *data, std::size_t size);
// To a socket whose peer may be gone: fails instead of raising SIGPIPE.
bool sendAll(int socket, const void *data, std::size_t size);
