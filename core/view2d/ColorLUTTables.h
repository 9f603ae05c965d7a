// The stored colour tables of ColorLUT: for each stored kind three arrays of 256 values in
// 0 .. 255 (red, green, blue). Internal to the core library.
#pragma once

#include <array>

namespace ColorLUTTables {

using Channel = std::array<int, 256>;
using Table = std::array<Channel, 3>;

// The table of a stored kind (ColorLUT::LUTType 2 .. 10); null for any other value.
const Table* stored(int lutType);

} // namespace ColorLUTTables
