// The program itself, started as a user starts it: the time until the X server maps
// its window (it paints right after), then its memory once idle.
#include "harness.h"
#include "scenarios.h"

#include "support/ptydevice.h"

#include <string>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

int startupScenario(const char *program)
{
    PtyDevice device;
    double shownMs = -1;
    pid_t child = -1;
    {
        XMapWatch watch;
        const std::string path = device.path().toStdString();
        std::string arg0 = "quorvel", portOption = "--port";
        char *argv[] = {arg0.data(), portOption.data(), const_cast<char *>(path.c_str()), nullptr};
        const std::int64_t start = monotonicNs();
        if (posix_spawn(&child, program, nullptr, nullptr, argv, environ) != 0)
            fail(std::string("cannot start ") + program);
        const std::int64_t mapped = watch.nextMapNs(start + 20'000'000'000);
        if (mapped >= 0)
            shownMs = double(mapped - start) / 1e6;
    }
    if (shownMs >= 0) {
        ::sleep(2);
        put("startup_ms", shownMs);
        put("idle_rss_mb", statusMiB("VmRSS", child));
        put("idle_peak_mb", statusMiB("VmHWM", child));
    }
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    return shownMs >= 0 ? 0 : 1;
}
