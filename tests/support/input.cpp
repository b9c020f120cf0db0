/*
 * Builds mouse and key events and hands them over with sendEvent, which returns only after they
 * have been handled, so no event loop needs to run. Clicks and drags are built on sendMouse,
 * typing on sendKey.
 */
#include "support/input.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

void sendMouse(QWidget *target, QEvent::Type type, QPoint at, Qt::MouseButtons held, Qt::KeyboardModifiers modifiers)
{
    // No button causes a move; one that is down shows only in `held`.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, target->mapToGlobal(at), button, held, modifiers);
    QApplication::sendEvent(target, &event);
}

void sendClick(QWidget *target)
{
    const QPoint middle = target->rect().center();
    // `held` is the state after the event: the left button on press, none on release.
    sendMouse(target, QEvent::MouseButtonPress, middle, Qt::LeftButton);
    sendMouse(target, QEvent::MouseButtonRelease, middle, Qt::NoButton);
}

void sendDrag(QWidget *target, QPoint from, QPoint to)
{
    sendMouse(target, QEvent::MouseButtonPress, from, Qt::LeftButton);
    sendMouse(target, QEvent::MouseMove, to, Qt::LeftButton);
    sendMouse(target, QEvent::MouseButtonRelease, to, Qt::NoButton);
}

void sendKey(QWidget *target, int keyCode, Qt::KeyboardModifiers modifiers, const QString &text)
{
    QKeyEvent press(QEvent::KeyPress, keyCode, modifiers, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, keyCode, modifiers, text);
    QApplication::sendEvent(target, &release);
}

void sendTyping(QWidget *target, const QString &text)
{
    // Qt's codes for letters are those of the capitals, so "a" goes as key 0x41 with the text "a".
    // Shift is not set, even for a capital.
    for (QChar c : text)
        sendKey(target, c.toUpper().unicode(), Qt::NoModifier, QString(c));
}
