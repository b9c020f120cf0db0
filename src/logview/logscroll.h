#pragma once

#include <QBasicTimer>
#include <QObject>
#include <QPoint>
#include <QScrollBar>

#include <functional>

class QAbstractScrollArea;

// A scroll bar for a log that follows a flood: its range changes every frame, but
// the handle of a long log moves a pixel only now and then, and a styled scroll bar
// costs more to paint than the lines themselves.
class LogScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

    // Sets the range (from 0) and the steps without telling the scroll area: it
    // lays out its bars again at every change of range, and raises both, which
    // repaints them and the panels behind them. Returns whether the bar went from
    // needed to not needed or back, when the area must lay them out after all.
    bool setExtent(int maximum, int pageStep, int singleStep);

protected:
    // Repaints only when the bar would look different. A change of range passes
    // through a state that is never shown (the new range, the old value), so the
    // look is compared once the changes of the moment are over.
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent *event) override;

private:
    struct Look {
        QRect handle;
        bool atStart = false;
        bool atEnd = false;
        friend bool operator==(const Look &, const Look &) = default;
    };
    Look look() const;

    Look m_painted{{-1, -1, 0, 0}, false, false};
    bool m_checkQueued = false;
};

// Scrolls a view on its own while a drag holds the mouse past the viewport's edge,
// a step every tick towards the mouse, and tells `step` after each tick so that the
// selection follows.
class LogAutoScroll : public QObject {
public:
    LogAutoScroll(QAbstractScrollArea *area, std::function<void(QPoint)> step);

    // Where the drag is, in viewport coordinates: past the edge starts the scrolling,
    // inside stops it.
    void dragTo(QPoint point);
    void stop() { m_timer.stop(); }

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    QAbstractScrollArea *m_area;
    std::function<void(QPoint)> m_step;
    QBasicTimer m_timer;
    QPoint m_point;
};
