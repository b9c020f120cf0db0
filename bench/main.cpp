// Measures the program as it runs for a user: its real window on a pseudo-terminal
// under a real X display. One scenario per run, so that peak memory belongs to that
// scenario alone; bench/run.sh runs each five times and compares the medians with
// the goals.
//
//   receive BYTES CHUNK GAP_US [VIEW [TIMES]]  a far-end process writes BYTES in
//                               CHUNK-byte pieces, GAP_US apart (0: as fast as the
//                               device takes them); the receive log shown in VIEW
//                               (text|hex|hexdump) with TIMES (none|day|previous|send)
//   reference BYTES CHUNK GAP_US  the same read by a bare blocking-read loop, the
//                               floor the machine sets at the time of the run
//   remote BYTES CHUNK local|rfc2217  a far-end process writes BYTES of binary data
//                               (every value, a quarter 0xFF) in CHUNK-byte pieces as
//                               fast as the device takes them, received with --capture
//                               from the pseudo-terminal itself or over rfc2217://
//                               from ser2net serving it; the capture is compared
//   log LINES [VIEW [TIMES]]    LINES receive lines into the receive log, then scroll,
//                               select and copy in it, and switch its view
//   save LINES                  LINES receive lines, then Save As without and with
//                               times: until the file is in place
//   longlog LINES               LINES lines of about 70 bytes received, most of them
//                               kept in the log's file: the cost of a line at the end
//                               against the first million, memory, scrolling and
//                               dragging anywhere, Save As of the whole log
//   autosend INTERVAL_MS SECS   auto-send of one byte; the far end timestamps arrivals
//   echo loopback|farend        the longest line (32,768 bytes) sent in ASCII to the
//                               loopback device or to a far-end process that echoes
//                               every byte: until all of it came back
//   startup                     the program itself (not this one): from its start to
//                               its window on screen, then its memory when idle
//   reconnect SECS              reconnecting on, the device gone: the CPU and wake-ups
//                               of SECS seconds of waiting, then the time from the
//                               device being back to the port open
//
// The window is built and driven as the program's entry does it, with user input
// sent as events (tests/support). Output: one "name value" pair a line.
#include "scenarios.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <string>

namespace {

int usage()
{
    std::fputs("usage: quorvel_bench receive BYTES CHUNK GAP_US [VIEW [TIMES]] | reference BYTES CHUNK GAP_US"
               " | remote BYTES CHUNK local|rfc2217 | log LINES [VIEW [TIMES]]"
               " | save LINES | longlog LINES | autosend INTERVAL_MS SECONDS | echo loopback|farend | startup | reconnect SECONDS\n",
               stderr);
    return 2;
}

// The view named by the arguments from `first` on; false for names it does not know.
bool viewOf(int argc, char **argv, int first, ReceiveView *view)
{
    static const char *const forms[] = {"text", "hex", "hexdump"};
    static const char *const times[] = {"none", "day", "previous", "send"};
    auto find = [](const char *name, const auto &names) {
        for (int i = 0; i < int(std::size(names)); ++i) {
            if (std::string(name) == names[i])
                return i;
        }
        return -1;
    };
    const int form = argc > first ? find(argv[first], forms) : 0;
    const int time = argc > first + 1 ? find(argv[first + 1], times) : 0;
    *view = {LogForm(form), LogTimes(time)};
    return form >= 0 && time >= 0 && argc <= first + 2;
}

int run(int argc, char **argv)
{
    const std::string mode = argv[1];
    ReceiveView view;
    if (mode == "receive" && argc >= 5 && viewOf(argc, argv, 5, &view))
        return receiveScenario(std::atoll(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), view);
    if (mode == "reference" && argc == 5)
        return referenceScenario(std::atoll(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    if (mode == "remote" && argc == 5 && (std::string(argv[4]) == "local" || std::string(argv[4]) == "rfc2217"))
        return remoteScenario(std::atoll(argv[2]), std::atoi(argv[3]), std::string(argv[4]) == "rfc2217");
    if (mode == "log" && argc >= 3 && viewOf(argc, argv, 3, &view))
        return logScenario(std::atoi(argv[2]), view);
    if (mode == "save" && argc == 3)
        return saveScenario(std::atoi(argv[2]));
    if (mode == "longlog" && argc == 3)
        return longLogScenario(std::atoll(argv[2]));
    if (mode == "autosend" && argc == 4)
        return autosendScenario(std::atoi(argv[2]), std::atoi(argv[3]));
    if (mode == "echo" && argc == 3 && (std::string(argv[2]) == "loopback" || std::string(argv[2]) == "farend"))
        return echoScenario(std::string(argv[2]) == "loopback");
    if (mode == "reconnect" && argc == 3)
        return reconnectScenario(std::atoi(argv[2]));
    if (mode == "startup" && argc == 2)
        return startupScenario(QUORVEL_PROGRAM);
    return usage();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "quorvel_bench: %s\n", e.what());
        return 1;
    }
}
