#pragma once

// The scenarios of quorvel_bench, one a file; main.cpp says what each measures.
#include "logview/logform.h"
#include "logview/logtimes.h"

#include <QtGlobal>

// How the receive log is shown while a scenario runs: the form of its data and its
// times column.
struct ReceiveView {
    LogForm form = LogForm::Text;
    LogTimes times = LogTimes::None;
};

int receiveScenario(qint64 total, int chunk, int gapUs, ReceiveView view);
int referenceScenario(qint64 total, int chunk, int gapUs);
int remoteScenario(qint64 total, int chunk, bool overNetwork);
int logScenario(int lineCount, ReceiveView view);
int saveScenario(int lineCount);
int longLogScenario(qint64 lineCount);
int autosendScenario(int intervalMs, int seconds);
int startupScenario(const char *program);
int echoScenario(bool loopback);
int reconnectScenario(int waitSeconds);
