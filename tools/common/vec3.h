// A point or a direction in three dimensions, as the tools, the emulator and the outputs pass them.
#pragma once

#include <array>

namespace torvi::tools {

using Vec3 = std::array<double, 3>;

}  // namespace torvi::tools
