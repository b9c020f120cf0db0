/*
 * Keeps a log's scroll bars cheap to update and scrolls the view during a drag. Changes to a bar
 * end in one queued check, which compares the look last painted with the present one and repaints
 * only on a difference. The drag part runs on a timer that steps the area's bars towards the last
 * point it was given, then calls back.
 */
#include "logview/logscroll.h"

#include <QAbstractScrollArea>
#include <QSignalBlocker>
#include <QStyleOptionSlider>
#include <QTimerEvent>

namespace {

// How often a drag past the edge scrolls by a step.
constexpr int kAutoScrollMs = 50;

} // namespace

bool LogScrollBar::setExtent(int maximum, int pageStep, int singleStep)
{
    // Read before the range changes, since the return value compares the two states.
    const bool wasNeeded = this->maximum() > minimum();
    // A value the new range cuts off moves first, with the signals on, so that the
    // area scrolls its contents along.
    if (value() > maximum)
        setValue(maximum);
    {
        // This holds back signals only: sliderChange is a virtual call and still queues the
        // repaint check.
        const QSignalBlocker quiet(this);
        setRange(0, maximum);
        setPageStep(pageStep);
        setSingleStep(singleStep);
    }
    return wasNeeded != (this->maximum() > minimum());
}

void LogScrollBar::sliderChange(SliderChange change)
{
    if (change == SliderOrientationChange) {
        QScrollBar::sliderChange(change);
        return;
    }
    if (m_checkQueued)
        return;
    m_checkQueued = true;
    // Queued on this bar: dropped with it if it goes first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the look is taken, so that a later change queues a new check.
            m_checkQueued = false;
            if (look() != m_painted)
                update();
        },
        Qt::QueuedConnection);
}

void LogScrollBar::paintEvent(QPaintEvent *event)
{
    m_painted = look();
    QScrollBar::paintEvent(event);
}

LogScrollBar::Look LogScrollBar::look() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    // The value can reach an end while the handle stays on the same pixels, so both ends are
    // compared as well.
    return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
            value() == minimum(), value() == maximum()};
}

LogAutoScroll::LogAutoScroll(QAbstractScrollArea *area, std::function<void(QPoint)> step)
    : m_area(area), m_step(std::move(step))
{
}

void LogAutoScroll::dragTo(QPoint point)
{
    m_point = point;
    // A running timer is left alone: restarting it at each mouse move would keep putting off the
    // tick.
    if (m_area->viewport()->rect().contains(point))
        m_timer.stop();
    else if (!m_timer.isActive())
        m_timer.start(kAutoScrollMs, this);
}

void LogAutoScroll::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timer.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    // The bounds are inclusive, as in dragTo: in a viewport 100 pixels high, y = 99 is inside and
    // y = 100 scrolls down.
    const QRect area = m_area->viewport()->rect();
    auto stepTowards = [](QScrollBar *bar, int at, int low, int high) {
        if (at < low)
            bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
        else if (at > high)
            bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    };
    stepTowards(m_area->verticalScrollBar(), m_point.y(), area.top(), area.bottom());
    stepTowards(m_area->horizontalScrollBar(), m_point.x(), area.left(), area.right());
    m_step(m_point);
}
