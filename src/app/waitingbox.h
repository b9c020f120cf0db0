#pragma once

#include <chrono>

class QProgressDialog;
class QWidget;

// The small box that tells what the window waits for (a send the device does not take,
// a Connect the network keeps waiting) and offers to cancel it. It comes only once the
// wait has become something the user notices, beside the window: not modal and never
// taking the keyboard focus, so the window goes on as before. Cancel, Escape and its
// close button all emit its canceled signal; it is deleted once closed.
inline constexpr std::chrono::milliseconds kWaitingBoxAfter{1000};

QProgressDialog *NewWaitingBox(QWidget *window);
