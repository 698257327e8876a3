#pragma once
// The text world format as a pure function over the file's bytes: decimal
// integers, the width and the height and then four per obstacle (x1 y1 x2 y2),
// read as "%d" reads them: whitespace before a number is skipped, and a number
// ends where its digits end, so "50-50" is two numbers. Carriage returns are
// dropped wherever they stand and a Ctrl-Z byte (0x1A) ends the data, as a
// text-mode read of the file would.

#include "core/Obstacle.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Ctrl-Z: a text file's data ends at it.
constexpr char EndOfData = '\x1A';

// Where and why reading stopped before the end of the data.
struct TTextWorldFault {
    enum class TKind {
        None,        // read to the end
        NotANumber,  // text that cannot start a number where one is expected
        OutOfRange,  // a whole number outside the signed 32-bit range
    };
    TKind Kind = TKind::None;
    std::int64_t Line = 0;  // 1-based line of the faulty text's first byte
    // The faulty text, printable, shortened when long: up to the next
    // whitespace when it is not a number, the number itself when too large.
    std::string Text;
};

struct TTextWorld {
    // Absent when the data ends (or goes wrong) before supplying it.
    std::optional<std::int32_t> Width;
    std::optional<std::int32_t> Height;
    // The complete records before the end or the fault, in file order, at
    // most maxObstacles of them. An incomplete last record is never here (a
    // sign that the data ends right after counts as a number not finished).
    std::vector<TObstacle> Obstacles;
    TTextWorldFault Fault;
};

// Reads the whole buffer, in time linear in its size, keeping at most
// maxObstacles records (the rest are read and checked, then dropped).
TTextWorld ReadTextWorld(std::string_view bytes, std::size_t maxObstacles);
