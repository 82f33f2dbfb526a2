// What a TorviControl holds of its own: the six settings its scene lines keep and its panel edits,
// their defaults, how the lines are read and written, and the panel's labels and conversions.
// Pure: no host service is called, so torvi-check reads a scene's lines with this very code.
#pragma once

#include <cstdint>

#include "base/host.h"
#include "base/names.h"

// The rotation component that drives the morph; the value is also the scene line's number and
// the index in the panel's choice list.
enum Axis : int32_t {
  kAxisHeading = 0,
  kAxisPitch = 1,
  kAxisBank = 2,
};
inline constexpr int32_t kAxisCount = 3;

// The six values of the scene lines, which save writes and load reads; the panel edits them
// (the names by way of the items picked in it).
struct ControlSettings {
  char targetName[kNameLength];
  char morphName[kNameLength];
  int32_t axis;        // an Axis; the panel may store any number
  double angleAtZero;  // radians: morph factor 0
  double angleAtFull;  // radians: morph factor maxStrength
  double maxStrength;  // greatest morph factor, 1.0 full
};

// The panel's conversions. It shows degrees and percent; inside, angles are radians and the
// strength a fraction. The degree factor is 57.29 and its exact reciprocal, not 180/pi: scenes
// made with these values must show the same numbers they were entered with (90 shows as 90).
inline constexpr double kPanelRadiansToDegrees = 57.29;
inline constexpr double kPanelDegreesToRadians = 0.017455053237912375;
inline constexpr double kFractionToPercent = 100.0;
inline constexpr double kPercentToFraction = 0.01;

inline constexpr double kDefaultAngleAtFull = 1.5709547914121138;  // 90 / 57.29

// The settings of a fresh TorviControl: no target or morph ("none"), bank, 0 and 90 degrees, and
// full strength.
void controlSettingsDefaults(ControlSettings* settings);

// The scene lines, in order: target name, morph name, axis, the two angles (radians) and the
// strength (a fraction).
inline constexpr int32_t kSceneLineCount = 6;

// Sets the field of scene line `index` (0 to kSceneLineCount - 1) from `line`, a NUL-terminated
// text of at most kSceneLineLength - 1 characters, as a scene load reads it: a name keeps at most
// 79 characters, an axis other than 0, 1 or 2 becomes bank, a number that does not read is 0.
// Other indices are ignored.
void controlSettingsReadLine(ControlSettings* settings, int32_t index, const char* line);

// Writes the text of scene line `index` into `line`: the names as they are, the axis as an
// integer, numbers with six decimals (or in exponent form where that would overrun the line; an
// infinity as a number too large for a double, which reads back as infinity). An index outside
// the lines gives an empty line.
void controlSettingsWriteLine(const ControlSettings* settings, int32_t index,
                              char (&line)[kSceneLineLength]);

// The panel, "TorviControl by Halvenor", and the labels of its controls, from the top.
inline constexpr const char* kPanelTitle = "TorviControl by Halvenor";
inline constexpr const char* kLabelTarget = "Torvi Object";
inline constexpr const char* kLabelRotation = "Current Rotation";
inline constexpr const char* kLabelMorph = "Morph Object";
inline constexpr const char* kLabelAxis = "Axis to use for morphing";
inline constexpr const char* kLabelZero = "Rotation for   0% morph";
inline constexpr const char* kLabelFull = "Rotation for 100% morph";
inline constexpr const char* kLabelStrength = "Max Morph Strength";
