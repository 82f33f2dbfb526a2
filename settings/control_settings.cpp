#include "settings/control_settings.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// strtod and strtol convert as atof and atoi do, but stay defined for numbers out of range.
double readNumber(const char* line) { return std::strtod(line, nullptr); }

int32_t readAxis(const char* line) {
  const long axis = std::strtol(line, nullptr, 10);
  // Only heading, pitch and bank exist; anything else a scene holds becomes the default, bank.
  return axis >= 0 && axis < kAxisCount ? static_cast<int32_t>(axis) : kAxisBank;
}

void writeNumber(char (&line)[kSceneLineLength], double value) {
  // Six decimals as a rule; a magnitude whose fixed text would overrun the line (about 1e71 and
  // up) goes in exponent form, which reads back the same way. An infinity is written as a number
  // too large for a double, which every C library reads back as infinity (not all read "inf").
  if (std::isinf(value)) {
    std::snprintf(line, sizeof line, "%s", value < 0 ? "-1e999" : "1e999");
    return;
  }
  const int length = std::snprintf(line, sizeof line, "%f", value);
  if (length < 0 || length >= kSceneLineLength) std::snprintf(line, sizeof line, "%.16e", value);
}

}  // namespace

void controlSettingsDefaults(ControlSettings* settings) {
  copyName(settings->targetName, "none");
  copyName(settings->morphName, "none");
  settings->axis = kAxisBank;
  settings->angleAtZero = 0.0;
  settings->angleAtFull = kDefaultAngleAtFull;
  settings->maxStrength = 1.0;
}

void controlSettingsReadLine(ControlSettings* settings, int32_t index, const char* line) {
  switch (index) {
    case 0:
      copyName(settings->targetName, line);
      break;
    case 1:
      copyName(settings->morphName, line);
      break;
    case 2:
      settings->axis = readAxis(line);
      break;
    case 3:
      settings->angleAtZero = readNumber(line);
      break;
    case 4:
      settings->angleAtFull = readNumber(line);
      break;
    case 5:
      settings->maxStrength = readNumber(line);
      break;
    default:
      break;
  }
}

void controlSettingsWriteLine(const ControlSettings* settings, int32_t index,
                              char (&line)[kSceneLineLength]) {
  line[0] = '\0';
  switch (index) {
    case 0:
      std::snprintf(line, sizeof line, "%s", settings->targetName);
      break;
    case 1:
      std::snprintf(line, sizeof line, "%s", settings->morphName);
      break;
    case 2:
      std::snprintf(line, sizeof line, "%i", static_cast<int>(settings->axis));
      break;
    case 3:
      writeNumber(line, settings->angleAtZero);
      break;
    case 4:
      writeNumber(line, settings->angleAtFull);
      break;
    case 5:
      writeNumber(line, settings->maxStrength);
      break;
    default:
      break;
  }
}
