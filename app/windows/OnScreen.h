#pragma once
// Where an auxiliary window opens: at the place asked for, or as near to it
// as keeps the whole window, its frame too, within the available area of the
// screen (beside a large world the place asked for can be far off). A window
// that may be resized and is larger than that area is made smaller first.

#include <QPoint>

class QWidget;

// topLeft: where the window's frame is to go. reference: a window already
// shown (the main window), whose frame stands for this one's while this one
// has never been shown, and whose screen is used when topLeft is on none.
void PlaceOnScreen(QWidget& window, QPoint topLeft, const QWidget* reference = nullptr);
