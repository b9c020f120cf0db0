// The longest line sent to a device that answers while it is written to: the built-in
// loopback device, or a far-end process that echoes every byte. Neither side can go
// on unless the window reads the echo while its send still waits for the device.
#include "harness.h"
#include "scenarios.h"

#include "formats/sendtext.h"
#include "port/comport.h"
#include "port/loopback.h"
#include "support/cputime.h"
#include "support/eventloop.h"
#include "support/farend.h"
#include "support/logcount.h"
#include "support/windowonpty.h"

#include <chrono>
#include <optional>

int echoScenario(bool loopback)
{
    PtyDevice pty;
    std::optional<FarEnd> echo;
    if (!loopback)
        echo.emplace(pty.master(), echoUntilStopped, FarEnd::Runs::InProcess);

    BenchApplication app;
    std::optional<LoopbackDevice> loopbackDevice;
    TComPort *port = nullptr;
    if (loopback) {
        loopbackDevice.emplace();
        port = new TComPort(loopbackDevice->path());
    }
    WindowOnPty session(std::move(pty), port);
    waitUntilShown(session);
    connectAndSettle(session);
    auto &ui = session.ui;
    if (!session.click(ui.RadioButton2))
        fail("ASCII cannot be chosen");
    const QString line(kSendLineMaxBytes, QLatin1Char('e'));
    ui.editSend1->setText(line);
    if (ui.editSend1->text() != line)
        fail("the send line did not take the longest line");
    if (echo)
        echo->start();

    const double cpuBefore = cpuSeconds();
    const std::int64_t start = monotonicNs();
    if (!session.click(ui.btnSend1))
        fail("Send is disabled");
    const bool back = runUntil([&] { return receivedByteCount(session.receiveLog()) >= kSendLineMaxBytes; },
                               std::chrono::seconds(30));
    const std::int64_t end = monotonicNs();
    runUntil([&] { return !session.sendLog().isEmpty(); }, std::chrono::seconds(5));
    put("echo_ms", double(end - start) / 1e6);
    put("cpu_ms", (cpuSeconds() - cpuBefore) * 1000);
    putCount("bytes_sent", kSendLineMaxBytes);
    putCount("bytes_back", receivedByteCount(session.receiveLog()));
    putCount("send_logged", session.sendLog().size() == 1 ? 1 : 0);
    if (!back)
        fail("the echo did not come back within 30 s");
    return 0;
}
