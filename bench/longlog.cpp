// The receive log of a week on the bench: LINES sentences of a GPS receiver (about
// 70 bytes each) added through the log's own interface a batch a frame, then used:
// scrolled anywhere, the scroll bar dragged, shown in a larger font, saved whole.
#include "harness.h"
#include "scenarios.h"

#include "logview/logview.h"
#include "support/eventloop.h"
#include "support/input.h"
#include "support/openfiles.h"
#include "support/windowonpty.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <vector>

using std::chrono::milliseconds;

int longLogScenario(qint64 lineCount)
{
    BenchApplication app;
    WindowOnPty session;
    waitUntilShown(session);
    LogView *log = session.ui.memoReceiveData;
    QWidget *viewport = log->viewport();
    QScrollBar *bar = log->verticalScrollBar();
    runFor(milliseconds(300));
    put("rss_before_mb", statusMiB("VmRSS"));

    // The cost of a batch of lines, shown and painted: over the first million lines
    // and over the last.
    constexpr int kBatch = 10'000;
    constexpr qint64 kBlock = 1'000'000;
    const std::int64_t addStart = monotonicNs();
    const BatchCosts costs = growLog(log, lineCount, kBatch, kBlock, [](qint64 n) {
        return "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*" + QByteArray::number(n % 100'000)
               + "\r\n";
    });
    put("lines", double(lineCount));
    put("add_wall_s", double(monotonicNs() - addStart) / 1e9);
    put("first_line_us", median(costs.first) * 1e6 / kBatch);
    put("last_line_us", median(costs.last) * 1e6 / kBatch);
    put("last_vs_first", median(costs.last) / median(costs.first));
    runFor(milliseconds(300));
    put("rss_after_add_mb", statusMiB("VmRSS"));
    double fileMb = 0;
    for (const OpenFile &file : openFilesIn(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)))
        fileMb += double(file.bytesOnDisk) / (1024 * 1024);
    put("file_mb", fileMb);

    log->setFocus();
    runFor(milliseconds(50));
    put("scroll_top_ms", actionMs(viewport, [&] { sendKey(log, Qt::Key_Home, Qt::ControlModifier); }));
    put("scroll_end_ms", actionMs(viewport, [&] { sendKey(log, Qt::Key_End, Qt::ControlModifier); }));
    // Any line: the scroll bar set to places all over the log, each far from the last.
    std::vector<double> anywhere;
    QRandomGenerator random(26);
    for (int i = 0; i < 50; ++i)
        anywhere.push_back(actionMs(viewport, [&] { bar->setValue(random.bounded(bar->maximum() + 1)); }));
    put("scroll_any_median_ms", median(anywhere));
    put("scroll_any_max_ms", *std::max_element(anywhere.begin(), anywhere.end()));
    // The scroll bar's handle dragged from the top to the bottom in 400 moves.
    std::vector<double> drag;
    for (int i = 0; i <= 400; ++i)
        drag.push_back(actionMs(viewport, [&] { bar->setValue(int(qint64(bar->maximum()) * i / 400)); }));
    put("drag_median_ms", median(drag));
    put("drag_max_ms", *std::max_element(drag.begin(), drag.end()));

    // A font change: how long it holds the window, then the longest the event loop
    // waits while the lines kept are measured again in the new font.
    QFont larger = log->font();
    larger.setPixelSize(larger.pixelSize() + 2);
    put("font_change_ms", actionMs(viewport, [&] { log->setFont(larger); }));
    std::int64_t lastTick = monotonicNs(), longestPause = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const std::int64_t now = monotonicNs();
        longestPause = std::max(longestPause, now - lastTick);
        lastTick = now;
    });
    tick.start(1);
    runFor(milliseconds(1000 + lineCount / 2000)); // 11 s at 20 million lines: the measuring ends well within
    tick.stop();
    put("font_change_pause_ms", double(longestPause) / 1e6);

    QTemporaryDir dir(QDir::current().filePath("longlog-save-XXXXXX"));
    const QString path = dir.filePath("log.txt");
    bool saved = false;
    QObject::connect(log, &LogView::saved, [&] { saved = true; });
    const std::int64_t saveStart = monotonicNs();
    log->saveTo(path, false);
    runUntil([&] { return saved || !log->isSaving(); }, std::chrono::hours(1));
    if (!saved)
        fail("the save did not end in saved");
    const double saveSeconds = double(monotonicNs() - saveStart) / 1e9;
    put("save_s", saveSeconds);
    put("save_s_per_million", saveSeconds * 1e6 / double(lineCount));
    put("save_mb", double(QFileInfo(path).size()) / (1024 * 1024));
    put("peak_mb", statusMiB("VmHWM"));
    return 0;
}
