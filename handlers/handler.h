// What all three handlers share: their flags and the test that ends a pass.
#pragma once

#include <cstdint>

// flags for all three handlers: positions in world coordinates.
int handlerFlags(void* instance);

// Whether an evaluate has no point left to stand for in this pass: the object has no points, or
// the pass has had a call for each. Such a call leaves everything as it is.
inline bool passComplete(int32_t pointCount, uint32_t pointIndex) {
  return pointCount <= 0 || pointIndex >= static_cast<uint32_t>(pointCount);
}
