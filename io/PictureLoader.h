#pragma once
// Pictures for bitmap worlds: the decoder is chosen by the file's extension
// alone (any case), and the result is converted once into the surface's pixel
// format so that drawing it is a plain copy.

#include "core/CanvasPixels.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

class QIODevice;

struct TPictureLoad {
    QImage Picture;   // in TCanvas::PixelFormat; null when the load failed
    QString Message;  // why it failed; empty on success

    bool Ok() const { return !Picture.isNull(); }
};

// Pictures larger than this (in pixels) are refused as not valid, before any
// pixel memory is taken for them.
constexpr long long MaxPicturePixels = 1LL << 25;

// The extensions accepted here, lower case, without the dot: those of the
// picture formats that this program knows and that the installed Qt decodes.
QStringList PictureExtensions();

// The extension of path's file name as written, with its dot (".bmp"), or
// empty when the name has none.
QString PictureExtension(const QString& path);

// Loads the picture file at path. Messages: "Unknown picture file extension
// (.ext)" for an extension not in PictureExtensions, "Bitmap image is not
// valid" for content that cannot be decoded in the extension's format (or that
// is too large), and a cannot-open message naming the path otherwise.
TPictureLoad LoadPicture(const QString& path);

// Decodes device (random access, from its position) in the named format (a
// PictureExtensions entry), with no guessing from the content. Pictures of more
// than maxPixels are refused, and so are files whose decoding would run away
// in time or memory (see PictureChecks.h); a PNG's text chunks are never
// decoded. Alpha is laid over white in the formats made for transparency (png,
// gif, ico, cur, xpm) and ignored in the others.
TPictureLoad DecodePicture(QIODevice& device, const QByteArray& format, long long maxPixels = MaxPicturePixels);
