// Any bytes as a run record: the reader must end, within its bounds, whatever
// it is given, and whatever it keeps must draw.

#include "core/RunPath.h"
#include "io/RunRecordReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The first byte picks how many rows to keep, so the cap is exercised.
    const std::size_t keep = size > 0 ? data[0] % 8 : 0;
    const TRunRecordRows rows = ParseRunRecord(bytes, keep);

    if (rows.Points.size() > keep) std::abort();
    if (!rows.Ok && rows.Fault.What.empty()) std::abort();
    if (rows.Ok && !rows.Fault.What.empty()) std::abort();
    // Shown fields are cut at 40 bytes, each escaped to at most 4.
    if (rows.Fault.What.size() > 300) std::abort();

    static TCanvas canvas(64, 48);
    DrawRunPath(canvas, rows.Points, 0, 10);
    return 0;
}
