/*
 * One loop serves write, read and send: each passes a step that moves what it can from the offset
 * reached so far, and the loop repeats it until the whole size has moved. A size of 0 succeeds
 * without a call.
 */
#include "support/fdio.h"

#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// Repeats `step(done)`, which moves some of what is left after `done` bytes, until
// all `size` bytes have moved.
template <class Step>
bool whole(std::size_t size, Step step)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = step(done);
        if (n < 0 && errno == EINTR)
            continue;
        // For read, 0 is the end of the stream. EAGAIN ends the transfer too, so on a non-blocking
        // descriptor part of the data may already have moved.
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

} // namespace

bool writeAll(int fd, const void *data, std::size_t size)
{
    const char *bytes = static_cast<const char *>(data);
    return whole(size, [&](std::size_t done) { return ::write(fd, bytes + done, size - done); });
}

bool readAll(int fd, void *data, std::size_t size)
{
    char *bytes = static_cast<char *>(data);
    return whole(size, [&](std::size_t done) { return ::read(fd, bytes + done, size - done); });
}

bool sendAll(int socket, const void *data, std::size_t size)
{
    const char *bytes = static_cast<const char *>(data);
    return whole(size, [&](std::size_t done) { return ::send(socket, bytes + done, size - done, MSG_NOSIGNAL); });
}
