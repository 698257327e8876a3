// Any bytes as a text world: the reader must end, within its bounds, whatever
// it is given.

#include "io/TextWorldReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The first byte picks how many records to keep, so the cap is exercised.
    const std::size_t keep = size > 0 ? data[0] % 8 : 0;
    const TTextWorld world = ReadTextWorld(bytes, keep);

    if (world.Obstacles.size() > keep) std::abort();
    if (world.Height && !world.Width) std::abort();
    if (!world.Obstacles.empty() && !world.Height) std::abort();
    const bool faulty = world.Fault.Kind != TTextWorldFault::TKind::None;
    if (faulty != (world.Fault.Line > 0)) std::abort();
    // Shown text: at most 40 bytes, each escaped to at most 4, and "...".
    if (world.Fault.Text.size() > 40 * 4 + 3) std::abort();
    return 0;
}
