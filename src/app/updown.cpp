/*
 * Two stacked arrow buttons step a whole number within a range and show it in a line edit, when
 * one is set. Both call stepBy, which takes up a typed number first, then moves and clamps.
 * Setting the range or position changes only the stored number; the field's text is written by a
 * step alone.
 */
#include "app/updown.h"

#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

UpDown::UpDown(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (const auto &[arrow, step, name] : {std::tuple{Qt::UpArrow, 1, "Up"}, std::tuple{Qt::DownArrow, -1, "Down"}}) {
        auto *button = new QToolButton(this);
        button->setArrowType(arrow);
        button->setAutoRepeat(true);
        button->setAccessibleName(QString::fromLatin1(name));
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        button->setFocusPolicy(Qt::NoFocus);
        connect(button, &QToolButton::clicked, this, [this, s = step] { stepBy(s); });
        layout->addWidget(button);
    }
}

void UpDown::setRange(int minimum, int maximum)
{
    m_minimum = minimum;
    m_maximum = maximum;
    // std::clamp needs a minimum no greater than the maximum, so callers must pass them in that
    // order.
    m_position = std::clamp(m_position, m_minimum, m_maximum);
}

void UpDown::setPosition(int position)
{
    m_position = std::clamp(position, m_minimum, m_maximum);
}

void UpDown::stepBy(int steps)
{
    // Start from the number in the field when it holds one in range, so the arrows
    // continue from what the user typed rather than from an older position.
    if (m_field) {
        bool ok = false;
        const int typed = m_field->text().trimmed().toInt(&ok);
        if (ok && typed >= m_minimum && typed <= m_maximum)
            m_position = typed;
    }
    // With a range of 1 to 10, a stored 3 and a typed 7, Up gives 8. At 10, Up changes nothing and
    // leaves the field's text as it is.
    const int next = std::clamp(m_position + steps, m_minimum, m_maximum);
    if (next == m_position)
        return;
    m_position = next;
    if (m_field)
        m_field->setText(QString::number(m_position));
}
