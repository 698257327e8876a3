/*
 * Appends one chunk after another to the caller's buffer until the file ends, the stop byte turns
 * up or the cap is passed, so at most maxBytes plus one chunk of data is held.
 */
#include "io/BoundedRead.h"

namespace {

constexpr qint64 ReadChunkBytes = 64 << 10;

}  // namespace

TBoundedRead ReadBounded(QFile& file, qint64 maxBytes, QByteArray& bytes, int stopAt)
{
    bytes.clear();
    for (;;) {
        const qsizetype at = bytes.size();
        bytes.resize(at + ReadChunkBytes);
        const qint64 got = file.read(bytes.data() + at, ReadChunkBytes);
        if (got < 0) {
            bytes.clear();
            return TBoundedRead::Failed;
        }
        bytes.resize(at + got);
        if (got == 0) return TBoundedRead::Ok;
        if (stopAt >= 0 && stopAt <= 255) {
            // The search starts at the new chunk, since the chunks before it were already found
            // free of the byte.
            const qsizetype end = bytes.indexOf(static_cast<char>(stopAt), at);
            if (end >= 0) {
                bytes.truncate(end);
                return TBoundedRead::Ok;
            }
        }
        if (bytes.size() > maxBytes) {
            bytes.clear();
            return TBoundedRead::TooLarge;
        }
    }
}
