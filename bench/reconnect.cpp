// Waiting for a vanished device with reconnecting on: what 10 s of waiting cost, and
// how soon the device is open again once it is back.
#include "harness.h"
#include "scenarios.h"

#include "port/comport.h"
#include "support/cputime.h"
#include "support/devicelink.h"
#include "support/eventloop.h"
#include "support/windowonpty.h"

#include <QTimer>

#include <cstdio>
#include <fstream>
#include <string>

using std::chrono::milliseconds;

namespace {

// The times this process gave up the processor waiting: each is one wake-up.
long voluntarySwitches()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(line.find(':') + 1));
    }
    return -1;
}

} // namespace

int reconnectScenario(int waitSeconds)
{
    DeviceLink link;
    BenchApplication app;
    WindowOnPty session(new TComPort(link.linkPath()));
    link.pointTo(session.device.path());
    session.window->setReconnect(true);
    waitUntilShown(session);
    connectAndSettle(session);
    TComPort &port = *session.access().port();

    session.device.vanish();
    link.removeLink();
    if (!runUntil([&port] { return !port.Connected(); }, milliseconds(3000)))
        fail("the loss went unnoticed");
    runFor(milliseconds(200));

    const double cpuBefore = cpuSeconds();
    const long switchesBefore = voluntarySwitches();
    const std::int64_t start = monotonicNs();
    runFor(milliseconds(waitSeconds * 1000));
    const double seconds = double(monotonicNs() - start) / 1e9;
    put("wait_cpu_s", cpuSeconds() - cpuBefore);
    put("wait_cpu_percent", 100 * (cpuSeconds() - cpuBefore) / seconds);
    put("wait_wakeups_per_s", double(voluntarySwitches() - switchesBefore) / seconds);

    // Back: how soon it is open, asked every millisecond from here on.
    QTimer check;
    std::int64_t openedNs = -1;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (openedNs < 0 && port.Connected())
            openedNs = monotonicNs();
    });
    check.start(1);
    const std::int64_t plugged = monotonicNs();
    link.plugInNewDevice();
    if (!runUntil([&] { return openedNs >= 0; }, milliseconds(5000)))
        fail("not opened again");
    put("reopen_ms", double(openedNs - plugged) / 1e6);
    return 0;
}
