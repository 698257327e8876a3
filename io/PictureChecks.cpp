#include "io/PictureChecks.h"

#include "io/ByteReader.h"

#include <QByteArray>
#include <algorithm>
#include <vector>

namespace {

struct TJpegComponent {
    int Id = 0;
    int H = 1;  // sampling factors, 1 to 4
    int V = 1;
    qint64 Blocks = 0;  // of the component alone, as a scan of it walks them
};

// What the scans of a JPEG ask of the decoder, added up as they come.
class TJpegBudget {
public:
    explicit TJpegBudget(long long maxPixels) : FMaxPixels(maxPixels) {}

    // A frame header's payload; marker C0 to CF. False when out of bounds.
    bool Frame(const std::vector<uchar>& p, int marker)
    {
        if (FFrameSeen || p.size() < 6) return true;  // the decoder judges it
        FFrameSeen = true;
        FProgressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
        const qint64 height = p[1] << 8 | p[2];
        const qint64 width = p[3] << 8 | p[4];
        const std::size_t count = p[5];
        if (height == 0 || width == 0 || count == 0 || p.size() < 6 + 3 * count) return true;
        int hMax = 1;
        int vMax = 1;
        for (std::size_t i = 0; i < count; ++i) {
            TJpegComponent c;
            c.Id = p[6 + 3 * i];
            c.H = std::clamp(p[7 + 3 * i] >> 4, 1, 4);
            c.V = std::clamp(p[7 + 3 * i] & 15, 1, 4);
            hMax = std::max(hMax, c.H);
            vMax = std::max(vMax, c.V);
            FComponents.push_back(c);
        }
        const auto up = [](qint64 a, qint64 b) { return (a + b - 1) / b; };
        FMcus = up(width, 8 * hMax) * up(height, 8 * vMax);
        for (TJpegComponent& c : FComponents) {
            c.Blocks = up(up(width * c.H, hMax), 8) * up(up(height * c.V, vMax), 8);
            FFrameBlocks += FMcus * c.H * c.V;
        }
        return true;
    }

    // A scan header's payload. False when out of bounds.
    bool Scan(const std::vector<uchar>& p)
    {
        if (++FScans > MaxJpegScans) return false;
        if (!FFrameSeen || FFrameBlocks == 0 || p.empty()) return true;
        const std::size_t count = p[0];
        if (count == 0 || p.size() < 1 + 2 * count) return true;
        qint64 blocks = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const auto c = std::find_if(FComponents.begin(), FComponents.end(),
                                        [&](const TJpegComponent& k) { return k.Id == p[1 + 2 * i]; });
            if (c == FComponents.end()) return true;
            blocks += count == 1 ? c->Blocks : FMcus * c->H * c->V;
        }
        if (FScans == 1 && (FProgressive || count < FComponents.size())) {
            // The decoder then keeps every block's 64 coefficients until the end.
            if (FFrameBlocks * 64 > 3 * FMaxPixels) return false;
        }
        FBlocks += blocks;
        return FBlocks <= qint64(MaxJpegPasses) * FFrameBlocks;
    }

private:
    long long FMaxPixels;
    bool FFrameSeen = false;
    bool FProgressive = false;
    std::vector<TJpegComponent> FComponents;
    qint64 FMcus = 0;
    qint64 FFrameBlocks = 0;  // of every component, as whole MCUs
    int FScans = 0;
    qint64 FBlocks = 0;  // walked by the scans so far
};

// Walks the markers of a JPEG as the decoder finds them: bytes between
// segments (a scan's entropy-coded data, or junk, which the decoder skips
// with a warning) are passed over up to the next marker. False as soon as the
// budget is exceeded.
bool WalkJpeg(TByteReader& in, TJpegBudget& budget)
{
    if (in.Next() != 0xFF || in.Next() != 0xD8) return true;
    for (;;) {
        int c = in.Next();
        while (c >= 0 && c != 0xFF) c = in.Next();
        int marker = in.Next();
        while (marker == 0xFF) marker = in.Next();  // fill bytes
        if (marker < 0) return true;
        // A stuffed zero, the restart markers and TEM carry no segment.
        if (marker == 0x00 || marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (marker == 0xD9) return true;
        const int length = in.Next16();
        if (length < 2) return true;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (!frame && marker != 0xDA) {
            if (!in.Skip(length - 2)) return true;
            continue;
        }
        std::vector<uchar> payload(static_cast<std::size_t>(length - 2));
        for (uchar& b : payload) {
            const int next = in.Next();
            if (next < 0) return true;
            b = static_cast<uchar>(next);
        }
        if (frame ? !budget.Frame(payload, marker) : !budget.Scan(payload)) return false;
    }
}

}  // namespace

bool JpegWithinLimits(QIODevice& device, long long maxPixels)
{
    if (device.isSequential()) return true;
    const qint64 start = device.pos();
    TByteReader in(device);
    TJpegBudget budget(maxPixels);
    const bool within = WalkJpeg(in, budget);
    device.seek(start);
    return within;
}

TIconEntry FirstIconEntry(QIODevice& device)
{
    TIconEntry entry;
    if (device.isSequential()) return entry;
    const qint64 start = device.pos();
    // ICONDIR (reserved, type, count), then the first ICONDIRENTRY.
    const QByteArray head = device.peek(6 + 16);
    if (head.size() < 22 || Le16At(head, 0) != 0 || (Le16At(head, 2) != 1 && Le16At(head, 2) != 2)
        || Le16At(head, 4) == 0)
        return entry;
    entry.Bytes = Le32At(head, 6 + 8);
    entry.Offset = Le32At(head, 6 + 12);
    if (device.seek(start + entry.Offset)) entry.Png = device.peek(8) == QByteArray("\x89PNG\r\n\x1a\n", 8);
    device.seek(start);
    entry.Valid = true;
    return entry;
}
