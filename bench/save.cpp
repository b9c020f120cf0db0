// Save As of a receive log of a million lines, with and without times: from the
// choice until the file is in place, the window going on meanwhile.
#include "harness.h"
#include "scenarios.h"

#include "formats/codepage.h"
#include "formats/loglines.h"
#include "logview/logview.h"
#include "support/eventloop.h"
#include "support/windowonpty.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <stdexcept>
#include <string>

using Clock = std::chrono::steady_clock;

int saveScenario(int lineCount)
{
    BenchApplication app;
    WindowOnPty session;
    waitUntilShown(session);
    LogView *log = session.ui.memoReceiveData;

    // The lines of the log scenario: short readings ending in CR LF.
    const CodePage &codePage = CodePage::system();
    for (int done = 0; done < lineCount; ++done) {
        const QByteArray received = "T=" + QByteArray::number(done % 1000) + "\r\n";
        log->addRecord(MakeReceiveRecord(received, QDateTime::currentMSecsSinceEpoch(), codePage));
    }
    log->flush();

    QTemporaryDir dir;
    put("lines", lineCount);
    for (const bool withTimes : {false, true}) {
        const QString path = dir.filePath(withTimes ? "timed.txt" : "plain.txt");
        bool saved = false, failed = false;
        const QMetaObject::Connection onSaved = QObject::connect(log, &LogView::saved, [&] { saved = true; });
        const QMetaObject::Connection onFailed = QObject::connect(log, &LogView::saveFailed, [&] { failed = true; });
        const auto start = Clock::now();
        log->saveTo(path, withTimes);
        runUntil([&] { return saved || failed; }, std::chrono::seconds(60));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        QObject::disconnect(onSaved);
        QObject::disconnect(onFailed);
        if (!saved)
            throw std::runtime_error("the save did not end in saved");
        const char *name = withTimes ? "save_times" : "save_plain";
        put((std::string(name) + "_s").c_str(), seconds);
        put((std::string(name) + "_mb").c_str(), double(QFileInfo(path).size()) / (1024 * 1024));
    }
    return 0;
}
