#pragma once
// Offending text from a file, in the form an error message shows it: control
// bytes escaped as \xHH, cut after ShownTextBytes bytes with "...".

#include <cstddef>
#include <cstdio>
#include <string>

// Longer texts are cut in messages; reading them stays linear.
constexpr std::size_t ShownTextBytes = 40;

// Appends one byte of offending text.
inline void AppendShown(std::string& shown, char c)
{
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        shown += escaped;
    } else {
        shown += c;
    }
}
