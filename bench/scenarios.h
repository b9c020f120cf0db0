#pragma once

// The scenarios of quorvel_bench, one a file; main.cpp says what each measures.
#include <QtGlobal>

int receiveScenario(qint64 total, int chunk, int gapUs);
int referenceScenario(qint64 total, int chunk, int gapUs);
int logScenario(int lineCount);
int saveScenario(int lineCount);
int autosendScenario(int intervalMs, int seconds);
int startupScenario(const char *program);
int echoScenario(bool loopback);
