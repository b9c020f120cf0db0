#pragma once

// User input as the window system delivers it: events sent straight to a widget.
#include <QEvent>
#include <QPoint>
#include <QString>

class QWidget;

// A mouse event with the buttons held at that moment; press and release are of the
// left button.
void sendMouse(QWidget *target, QEvent::Type type, QPoint at, Qt::MouseButtons held,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// Press in the middle of `target`, release there.
void sendClick(QWidget *target);
// Press at `from`, move to `to` with the button held, release there.
void sendDrag(QWidget *target, QPoint from, QPoint to);
// A key pressed and released.
void sendKey(QWidget *target, int keyCode, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
             const QString &text = {});
// Each character as a key of its own.
void sendTyping(QWidget *target, const QString &text);
