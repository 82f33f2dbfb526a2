#include "settings/scene_lines.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "handlers/control/control.h"

namespace {
using Line = char[kSceneLineLength];

void writeText(const HostSaveState* state, Line& line, const char* text) {
  std::snprintf(line, sizeof line, "%s", text);
  state->writeLine(state->handle, line, kSceneLineLength);
}

void writeNumber(const HostSaveState* state, Line& line, double value) {
  // Six decimals as a rule; a magnitude whose fixed text would overrun the line (about 1e71 and
  // up) goes in exponent form, which reads back the same way. An infinity is written as a number
  // too large for a double, which every C library reads back as infinity (not all read "inf").
  if (std::isinf(value)) {
    std::snprintf(line, sizeof line, "%s", value < 0 ? "-1e999" : "1e999");
  } else {
    const int length = std::snprintf(line, sizeof line, "%f", value);
    if (length < 0 || length >= kSceneLineLength) std::snprintf(line, sizeof line, "%.16e", value);
  }
  state->writeLine(state->handle, line, kSceneLineLength);
}

// Reads the next line into a cleared buffer; false when the host delivered none, so the caller's
// field keeps its value rather than taking whatever an earlier line left behind.
bool readText(const HostLoadState* state, Line& line) {
  std::memset(line, 0, sizeof line);
  const int result = state->readLine(state->handle, line, kSceneLineLength);
  line[kSceneLineLength - 1] = '\0';
  return result >= 0;
}

// strtod and strtol convert as atof and atoi do, but stay defined for numbers out of range.
double readNumber(const Line& line) { return std::strtod(line, nullptr); }

int32_t readAxis(const Line& line) {
  const long axis = std::strtol(line, nullptr, 10);
  // Only heading, pitch and bank exist; anything else a scene holds becomes the default, bank.
  return axis >= 0 && axis <= 2 ? static_cast<int32_t>(axis) : 2;
}
}  // namespace

int controlSave(void* instance, const HostSaveState* state) {
  const auto* control = static_cast<const ControlInstance*>(instance);
  Line line;
  writeText(state, line, control->targetName);
  writeText(state, line, control->morphName);
  std::snprintf(line, sizeof line, "%i", static_cast<int>(control->axis));
  state->writeLine(state->handle, line, kSceneLineLength);
  writeNumber(state, line, control->angleAtZero);
  writeNumber(state, line, control->angleAtFull);
  writeNumber(state, line, control->maxStrength);
  return 0;
}

int controlLoad(void* instance, const HostLoadState* state) {
  auto* control = static_cast<ControlInstance*>(instance);
  Line line;
  if (readText(state, line)) copyName(control->targetName, line);
  if (readText(state, line)) copyName(control->morphName, line);
  if (readText(state, line)) control->axis = readAxis(line);
  if (readText(state, line)) control->angleAtZero = readNumber(line);
  if (readText(state, line)) control->angleAtFull = readNumber(line);
  if (readText(state, line)) control->maxStrength = readNumber(line);
  // The items are found again by name at the next evaluate.
  control->bindState = 2;
  control->bindTried = 0;
  return 0;
}
