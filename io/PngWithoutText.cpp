/*
 * Streams a PNG while leaving out its text chunks. Between calls, readData keeps what it still
 * owes the reader: first the rest of a chunk header, then FPass bytes copied straight through;
 * with both used up it reads the next header. Take and Skip charge FLeft, so the source is never
 * read beyond the given length.
 */
#include "io/PngWithoutText.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int HeaderBytes = 8;  // length (4, big-endian) and type (4)
constexpr int CrcBytes = 4;

bool IsTextChunk(const char* type)
{
    return std::memcmp(type, "tEXt", 4) == 0 || std::memcmp(type, "zTXt", 4) == 0 || std::memcmp(type, "iTXt", 4) == 0;
}

quint32 BigEndian32(const char* p)
{
    const auto* u = reinterpret_cast<const uchar*>(p);
    return quint32(u[0]) << 24 | quint32(u[1]) << 16 | quint32(u[2]) << 8 | u[3];
}

}  // namespace

TPngWithoutText::TPngWithoutText(QIODevice& source, qint64 length) : FSource(source), FLeft(std::max<qint64>(length, 0))
{
    open(QIODevice::ReadOnly);
}

qint64 TPngWithoutText::Take(char* data, qint64 n)
{
    const qint64 got = FSource.read(data, std::min(n, FLeft));
    // A read error counts as the end of the source.
    if (got <= 0) return 0;
    FLeft -= got;
    return got;
}

bool TPngWithoutText::Skip(qint64 n)
{
    if (n > FLeft) {
        // A chunk claiming more than is left ends the stream: later calls find no header to take.
        FLeft = 0;
        return false;
    }
    const qint64 skipped = FSource.skip(n);
    if (skipped <= 0 && n > 0) {
        FLeft = 0;
        return false;
    }
    FLeft -= skipped;
    return skipped == n;
}

qint64 TPngWithoutText::readData(char* data, qint64 maxSize)
{
    qint64 done = 0;
    while (done < maxSize) {
        if (FHeaderAt < FHeaderSize) {
            const qint64 n = std::min<qint64>(FHeaderSize - FHeaderAt, maxSize - done);
            std::memcpy(data + done, FHeader + FHeaderAt, static_cast<std::size_t>(n));
            FHeaderAt += static_cast<int>(n);
            done += n;
            continue;
        }
        if (FPass > 0) {
            const qint64 got = Take(data + done, std::min(FPass, maxSize - done));
            if (got == 0) break;
            FPass -= got;
            done += got;
            continue;
        }
        // At a chunk header: a text chunk is stepped over whole, any other
        // passed on with its data and CRC.
        FHeaderSize = static_cast<int>(Take(FHeader, HeaderBytes));
        FHeaderAt = 0;
        if (FHeaderSize < HeaderBytes) {
            FPass = 0;  // a cut header goes on as it is, then the stream ends
            if (FHeaderSize == 0) break;
            continue;
        }
        // 64 bits keep a length near 0xFFFFFFFF from wrapping when the CRC is added. A text chunk
        // of length 10 skips 14 bytes here.
        const qint64 chunk = qint64(BigEndian32(FHeader)) + CrcBytes;
        if (IsTextChunk(FHeader + 4)) {
            // Marks the header as handed over; otherwise the next pass would send it on without
            // its data.
            FHeaderAt = FHeaderSize;
            if (!Skip(chunk)) break;
            continue;
        }
        FPass = chunk;
    }
    return done;
}
