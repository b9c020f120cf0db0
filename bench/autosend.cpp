// Auto-send as the device sees it: a far-end process timestamps every arrival.
#include "harness.h"
#include "scenarios.h"

#include "support/farend.h"
#include "support/input.h"
#include "support/windowonpty.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace {

// Notes the time of every byte that arrives, from the first arrival for `seconds`.
// One tick sends one byte, so bytes that come together in one read are ticks that
// came together.
QByteArray arrivalTimes(int master, int seconds)
{
    std::vector<std::int64_t> arrivals;
    arrivals.reserve(size_t(seconds) * 1000 + 16);
    std::int64_t end = 0;
    for (;;) {
        pollfd ready{master, POLLIN, 0};
        // The 100 ms limit lets a silent line still reach the end check. Before the first byte
        // `end` is 0, so silence alone does not end the loop.
        if (::poll(&ready, 1, 100) <= 0) {
            if (end && monotonicNs() > end)
                break;
            continue;
        }
        // Taken before the read and shared by all its bytes, so two ticks read together give a gap
        // of 0.
        const std::int64_t now = monotonicNs();
        char buffer[256];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        if (end == 0)
            end = now + std::int64_t(seconds) * 1'000'000'000;
        if (now > end)
            break;
        for (ssize_t i = 0; i < n; ++i)
            arrivals.push_back(now);
    }
    return packTimes(arrivals);
}

} // namespace

int autosendScenario(int intervalMs, int seconds)
{
    PtyDevice pty;
    // Takes the master before `pty` is moved into the session, and comes before Qt's application
    // object, which starts threads.
    FarEnd device(
        pty.master(), [seconds](int master, const FarEnd::StopAsked &) { return arrivalTimes(master, seconds); },
        FarEnd::Runs::InProcess);

    BenchApplication app;
    WindowOnPty session(std::move(pty));
    waitUntilShown(session);
    connectAndSettle(session);
    auto &ui = session.ui;
    ui.editSend1->setFocus();
    sendTyping(ui.editSend1, QStringLiteral("55"));
    ui.editTime->setFocus();
    ui.editTime->selectAll();
    sendTyping(ui.editTime, QString::number(intervalMs));
    if (ui.editSend1->text() != "55" || ui.editTime->text() != QString::number(intervalMs))
        fail("typing into the window failed");
    device.start();
    if (!session.click(ui.btnAutoStart1))
        fail("Auto Start is disabled");
    // The far end counts `seconds` from its first byte, so the extra 30 cover the wait for that
    // byte. If none comes, this deadline ends the wait.
    const std::optional<QByteArray> answer = device.result(std::chrono::seconds(seconds + 30));
    // Clicked again before the answer is checked, so that it also happens after a timeout.
    session.click(ui.btnAutoStart1);
    if (!answer)
        fail("the far end did not finish in time");
    const std::vector<std::int64_t> arrivals = unpackTimes(*answer);
    // Three arrivals make two gaps, the fewest that can differ; a single arrival would make the
    // mean divide by zero.
    if (arrivals.size() < 3)
        fail("the device received next to nothing");

    std::vector<double> gaps;
    for (size_t i = 1; i < arrivals.size(); ++i)
        gaps.push_back(double(arrivals[i] - arrivals[i - 1]) / 1e6);
    const double span = double(arrivals.back() - arrivals.front()) / 1e6;
    const double mean = span / double(gaps.size());
    // Measured from the actual mean, not the requested interval: with 100 ms asked and a mean of
    // 102, a gap of 106 counts as within. The steady 2 ms shows in mean_error_pct instead.
    const auto within = std::count_if(gaps.begin(), gaps.end(), [mean](double g) { return std::abs(g - mean) <= 5.0; });
    double worst = 0;
    for (double g : gaps)
        worst = std::max(worst, std::abs(g - mean));
    put("interval_ms", intervalMs);
    // Gaps, not bytes, to match span / interval: 101 arrivals over 10,000 ms at 100 ms give 100
    // for both.
    putCount("ticks", qint64(gaps.size()));
    putCount("expected_ticks", std::llround(span / intervalMs));
    put("mean_ms", mean);
    put("mean_error_pct", 100.0 * (mean / intervalMs - 1.0));
    put("within_5ms_pct", 100.0 * double(within) / double(gaps.size()));
    put("worst_ms", worst);
    return 0;
}
