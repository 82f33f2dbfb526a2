#include "handlers/control/scene_lines.h"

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
  const ControlSettings& settings = static_cast<const ControlInstance*>(instance)->settings;
  Line line;
  writeText(state, line, settings.targetName);
  writeText(state, line, settings.morphName);
  std::snprintf(line, sizeof line, "%i", static_cast<int>(settings.axis));
  state->writeLine(state->handle, line, kSceneLineLength);
  writeNumber(state, line, settings.angleAtZero);
  writeNumber(state, line, settings.angleAtFull);
  writeNumber(state, line, settings.maxStrength);
  return 0;
}

int controlLoad(void* instance, const HostLoadState* state) {
  auto* control = static_cast<ControlInstance*>(instance);
  ControlSettings& settings = control->settings;
  Line line;
  if (readText(state, line)) copyName(settings.targetName, line);
  if (readText(state, line)) copyName(settings.morphName, line);
  if (readText(state, line)) settings.axis = readAxis(line);
  if (readText(state, line)) settings.angleAtZero = readNumber(line);
  if (readText(state, line)) settings.angleAtFull = readNumber(line);
  if (readText(state, line)) settings.maxStrength = readNumber(line);
  // The items are found again by name at the next evaluate.
  control->binding.state = BindState::Pending;
  control->pass.bindTried = false;
  return 0;
}
