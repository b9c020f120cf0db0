/*
 * Waits inside a local event loop that timers end, so the program's other events are handled
 * meanwhile.
 */
#include "support/eventloop.h"

#include <QEventLoop>
#include <QTimer>

bool runUntil(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(50);
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    loop.exec();
    // Asked again, since the limit may end the loop just after the condition came true between two
    // checks.
    return done();
}

void runFor(std::chrono::milliseconds time)
{
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}
