#pragma once

#include <QString>

#include <thread>

// A built-in device: a pseudo-terminal whose far end sends back every byte it
// receives, as a loopback plug would. The echo runs on a thread of its own so that
// a write blocked on a full queue in the user-interface thread still drains.
class LoopbackDevice {
public:
    LoopbackDevice(); // throws std::runtime_error when no pseudo-terminal can be had
    ~LoopbackDevice();
    LoopbackDevice(const LoopbackDevice &) = delete;
    LoopbackDevice &operator=(const LoopbackDevice &) = delete;

    // The path of the near end, to be opened as the serial device.
    QString path() const { return m_path; }

private:
    void run();

    int m_master = -1;
    // The near end, held open for the device's lifetime: a pseudo-terminal whose
    // near end is closed by everyone hangs up, and its far end then reports POLLHUP
    // without pause. Holding it takes neither the lock nor the exclusive flag.
    int m_nearEnd = -1;
    int m_wake[2] = {-1, -1};
    QString m_path;
    std::thread m_thread;
};
