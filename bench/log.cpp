// The receive log growing to a million lines, then used: scrolled, a line selected
// and copied with the mouse and with the keyboard.
#include "harness.h"
#include "scenarios.h"

#include "logview/logview.h"
#include "support/cputime.h"
#include "support/eventloop.h"
#include "support/input.h"
#include "support/windowonpty.h"

#include <QClipboard>
#include <QMessageBox>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <vector>

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

bool looksLikeALine(const QString &text)
{
    return text.startsWith("Receive Data : ") && text.endsWith(" Bytes") && !text.contains('\n');
}

} // namespace

int logScenario(int lineCount, ReceiveView view)
{
    BenchApplication app;
    WindowOnPty session;
    waitUntilShown(session);
    LogView *log = session.ui.memoReceiveData;
    log->setForm(view.form);
    log->setTimes(view.times);
    QWidget *viewport = log->viewport();
    QScrollBar *bar = log->verticalScrollBar();

    // Settled before the first line, so the difference is the log's own.
    runFor(milliseconds(300));
    const double rssBefore = statusMiB("VmRSS");

    // Lines come the way a busy device brings them: a batch a frame, each batch
    // shown and painted. Each is a receive line as the window makes it, of about 40
    // characters as shown: a short reading ending in CR LF.
    constexpr int kBatch = 1000;
    constexpr int kBlock = 100'000;
    double meanLength = 0;
    const auto addStart = Clock::now();
    const BatchCosts costs = growLog(
        log, lineCount, kBatch, kBlock,
        [](qint64 n) { return "T=" + QByteArray::number(n % 1000) + "\r\n"; },
        [&](qint64 done) {
            if (done == kBatch) {
                const QStringList shown = log->lines();
                meanLength = double(shown.join(QString()).size()) / double(shown.size());
            }
        });
    const double addWall = std::chrono::duration<double>(Clock::now() - addStart).count();
    runFor(milliseconds(300));
    const double rssAfter = statusMiB("VmRSS");

    put("lines", lineCount);
    put("mean_line_chars", meanLength);
    put("add_wall_s", addWall);
    put("bytes_per_line", (rssAfter - rssBefore) * 1024 * 1024 / lineCount);
    put("first_batch_ms", median(costs.first) * 1000);
    put("last_batch_ms", median(costs.last) * 1000);
    put("last_vs_first", median(costs.last) / median(costs.first));

    // One frame of a flood: every row of the view is new and painted afresh.
    {
        constexpr int kFrames = 300;
        const double before = cpuSeconds();
        for (int i = 0; i < kFrames; ++i) {
            viewport->update();
            QCoreApplication::processEvents();
        }
        put("repaint_ms", (cpuSeconds() - before) * 1000 / kFrames);
    }

    log->setFocus();
    runFor(milliseconds(50));
    put("scroll_top_ms", actionMs(viewport, [&] { sendKey(log, Qt::Key_Home, Qt::ControlModifier); }));
    put("scroll_end_ms", actionMs(viewport, [&] { sendKey(log, Qt::Key_End, Qt::ControlModifier); }));
    put("scroll_middle_ms", actionMs(viewport, [&] { bar->setValue(bar->maximum() / 2); }));
    put("page_up_ms", actionMs(viewport, [&] { sendKey(log, Qt::Key_PageUp); }));
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();

    // Selecting a line with the mouse: press at its start, drag past its end, copy.
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    const int y = viewport->height() - log->fontMetrics().height() * 3 / 2;
    const QPoint from(2, y), to(viewport->width() - 2, y);
    put("select_copy_mouse_ms", actionMs(viewport, [&] {
            sendDrag(viewport, from, to);
            sendKey(log, Qt::Key_C, Qt::ControlModifier);
        }));
    const QString byMouse = clipboard->text();
    put("select_copy_mouse_ok", looksLikeALine(byMouse) ? 1 : 0);

    // The line above with the keyboard: up, to its start, select to its end, copy.
    put("select_copy_keyboard_ms", actionMs(viewport, [&] {
            sendKey(log, Qt::Key_Up);
            sendKey(log, Qt::Key_Home);
            sendKey(log, Qt::Key_End, Qt::ShiftModifier);
            sendKey(log, Qt::Key_C, Qt::ControlModifier);
        }));
    const QString byKeyboard = clipboard->text();
    put("select_copy_keyboard_ok", looksLikeALine(byKeyboard) && byKeyboard != byMouse ? 1 : 0);

    // Switching the view of the whole log, from the middle of it with a line
    // selected: until the view is painted again. The same lines must stay in view.
    bar->setValue(bar->maximum() / 2);
    QCoreApplication::processEvents();
    const int top = bar->value();
    bool kept = true;
    const struct {
        const char *name;
        LogForm form;
        LogTimes times;
    } switches[] = {{"switch_hex_ms", LogForm::Hex, view.times},
                    {"switch_hexdump_ms", LogForm::HexDump, view.times},
                    {"switch_times_ms", LogForm::HexDump, LogTimes::SincePrevious},
                    {"switch_text_ms", LogForm::Text, LogTimes::None}};
    for (const auto &change : switches) {
        put(change.name, actionMs(viewport, [&] {
                log->setForm(change.form);
                log->setTimes(change.times);
            }));
        kept = kept && bar->value() == top;
    }
    put("switch_keeps_lines", kept ? 1 : 0);
    put("peak_mb", statusMiB("VmHWM"));

    // Copy of the longest selection it takes, then of everything, which it refuses
    // in a box that offers Save As.
    log->setSelection(0, LogView::kMostCopiedCharacters);
    put("copy_most_ms", actionMs(viewport, [&] { sendKey(log, Qt::Key_C, Qt::ControlModifier); }));
    put("copy_most_ok", clipboard->text().size() == LogView::kMostCopiedCharacters ? 1 : 0);
    put("copy_most_peak_mb", statusMiB("VmHWM"));
    log->selectAll();
    const struct {
        const char *name;
        const char *refused;
        void (LogView::*copy)();
    } copies[] = {{"copy_all_ms", "copy_all_refused", &LogView::copy},
                  {"copy_all_hex_ms", "copy_all_hex_refused", &LogView::copyAsHex}};
    for (const auto &c : copies) {
        put(c.name, actionMs(viewport, [&] { (log->*c.copy)(); }));
        auto *box = log->findChild<QMessageBox *>();
        put(c.refused, box && box->isVisible() ? 1 : 0);
        if (box)
            box->reject();
        runFor(milliseconds(50));
    }
    put("copy_peak_mb", statusMiB("VmHWM"));
    return 0;
}
