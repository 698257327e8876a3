#pragma once
// The font of the auxiliary windows: the application's own family at 11 pixels,
// the height of the classic 8-point dialog font, and condensed, so that every
// caption and value fits the small fixed-size controls these windows are laid
// out with.

#include <QApplication>
#include <QFont>

inline QFont DialogFont()
{
    QFont font = QApplication::font();
    font.setPixelSize(11);
    font.setStretch(QFont::Condensed);
    return font;
}
