#pragma once
// Helpers for windows laid out at fixed pixel positions, without layouts.

#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QString>

#include <algorithm>

// A label at (x, y). A fixed label keeps the given size whatever its text (a
// long text is cut at its edges); a label that is not fixed grows to the right
// when its text is wider than the given width.
inline QLabel* PlaceLabel(QWidget* parent, const QString& text, int x, int y, int width, int height, bool fixed = false,
                          Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(false);
    label->setAlignment(alignment);
    label->setMargin(0);
    label->setIndent(0);
    if (!fixed) width = std::max(width, label->fontMetrics().horizontalAdvance(label->text()));
    label->setGeometry(x, y, width, height);
    return label;
}

// A frame at a fixed place. Box | Sunken is the etched frame of a bevel;
// Panel | Sunken with two pixels is a panel with both bevels lowered.
inline QFrame* PlaceFrame(QWidget* parent, int x, int y, int width, int height, int shape, int lineWidth = 1)
{
    auto* frame = new QFrame(parent);
    frame->setFrameStyle(shape);
    frame->setLineWidth(lineWidth);
    frame->setGeometry(x, y, width, height);
    return frame;
}
