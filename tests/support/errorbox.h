#pragma once

// The window's error report as the user sees it: how many boxes are up, and how many
// reports one box stands for.
#include <QString>

int visibleErrorBoxes();

// One per listed message, or its repeat count, and the count the box sums up beyond
// its list.
qsizetype reportsInBox(const QString &boxText);
