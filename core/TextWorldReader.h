#pragma once
// The text world format as a pure function over the file's bytes: whitespace
// separated decimal integers, the width and the height and then four per
// obstacle (x1 y1 x2 y2). Carriage returns are dropped wherever they stand and
// a Ctrl-Z byte (0x1A) ends the data, as a text-mode read of the file would.

#include "Obstacle.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Where and why reading stopped before the end of the data.
struct TTextWorldFault {
    enum class TKind {
        None,        // read to the end
        NotANumber,  // a token that is not an optionally signed run of digits
        OutOfRange,  // a whole number outside the signed 32-bit range
    };
    TKind Kind = TKind::None;
    std::int64_t Line = 0;  // 1-based line of the token's first byte
    std::string Text;       // the token, printable, shortened when long
};

struct TTextWorld {
    // Absent when the data ends (or goes wrong) before supplying it.
    std::optional<std::int32_t> Width;
    std::optional<std::int32_t> Height;
    // The complete records before the end or the fault, in file order, at
    // most maxObstacles of them. An incomplete last record is never here.
    std::vector<TObstacle> Obstacles;
    TTextWorldFault Fault;
};

// Reads the whole buffer, in time linear in its size, keeping at most
// maxObstacles records (the rest are read and checked, then dropped).
TTextWorld ReadTextWorld(std::string_view bytes, std::size_t maxObstacles);
