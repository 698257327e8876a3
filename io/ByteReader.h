#pragma once
// Reading the binary fields of picture files: little-endian values at a place
// in bytes already read, and a device read forwards one byte at a time.

#include <QByteArray>
#include <QIODevice>
#include <algorithm>

// The little-endian value at bytes[at]; the bytes must be there.
inline quint32 Le16At(const QByteArray& bytes, qsizetype at)
{
    return quint32(uchar(bytes[at])) | quint32(uchar(bytes[at + 1])) << 8;
}

inline quint32 Le32At(const QByteArray& bytes, qsizetype at)
{
    return Le16At(bytes, at) | Le16At(bytes, at + 2) << 16;
}

// Reads a device forwards in chunks of 64 KB, handing the caller one byte at a
// time: cheap per byte, and never more than a chunk in memory.
class TByteReader {
public:
    explicit TByteReader(QIODevice& device) : FDevice(device) {}

    // The next byte, or -1 at the end.
    int Next()
    {
        if (FAt == FChunk.size()) {
            FChunk = FDevice.read(64 << 10);
            FAt = 0;
            if (FChunk.isEmpty()) return -1;
        }
        return uchar(FChunk[FAt++]);
    }

    // A big-endian 16-bit value, or -1 at the end.
    int Next16()
    {
        const int high = Next();
        const int low = Next();
        return high < 0 || low < 0 ? -1 : high << 8 | low;
    }

    // Steps over n bytes; false at the end.
    bool Skip(qint64 n)
    {
        const qint64 inChunk = std::min<qint64>(n, FChunk.size() - FAt);
        FAt += inChunk;
        n -= inChunk;
        return n == 0 || FDevice.skip(n) == n;
    }

private:
    QIODevice& FDevice;
    QByteArray FChunk;
    qsizetype FAt = 0;
};
