#pragma once

#include <QString>

#include <cstdint>

class QObject;
class LogCursor;
class LogShown;

// Makes Qt's accessibility answer for every LogView with its text interface, so that
// a screen reader reads the log's lines as it reads a text box. Safe to call again.
void InstallLogViewAccessibility();

// What a view tells a screen reader of its changes; nothing while none listens.
// The text from `from` to its end was added:
void LogAccessibleTextAdded(QObject *view, const LogShown &text, std::int64_t from);
// The whole text is about to go:
void LogAccessibleTextClearing(QObject *view, const LogShown &text);
// The whole text is about to be shown otherwise (another form): what it was, for
// LogAccessibleTextReplaced; empty while none listens.
QString LogAccessibleTextReplacing(const LogShown &text);
void LogAccessibleTextReplaced(QObject *view, const QString &before, const LogShown &text);
// The selection changed, and the caret moved when `moved`:
void LogAccessibleCursorChanged(QObject *view, const LogCursor &cursor, bool moved);
