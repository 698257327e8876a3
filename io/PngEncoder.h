#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// The picture as a PNG file's bytes: 8-bit RGB (alpha dropped), each row
// filtered against the one above (the drawing area's rows mostly repeat,
// which leaves little for the compressor), the image's resolution as its
// pHYs. Several times faster than Qt's writer, which tries every filter on
// every row, at a few kilobytes more. Empty on failure, with the reason in
// error.
QByteArray EncodePng(const QImage& picture, QString& error);
