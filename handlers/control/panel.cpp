#include "handlers/control/panel.h"

#include <cstdint>

#include "base/services.h"
#include "handlers/control/control.h"

namespace {

// The panel shows degrees and percent; inside, angles are radians and the strength a fraction.
// The degree factor is 57.29 and its exact reciprocal, not 180/pi: scenes made with these values
// must show the same numbers they were entered with (90 shows as 90, not 89.99...).
constexpr double kRadiansToDegrees = 57.29;
constexpr double kDegreesToRadians = 0.017455053237912375;
constexpr double kFractionToPercent = 100.0;
constexpr double kPercentToFraction = 0.01;

// Description word 0 of each control kind.
constexpr intptr_t kListControlCode = 16;
constexpr intptr_t kVectorInfoControlCode = 6;
constexpr intptr_t kChoiceControlCode = 9;
constexpr intptr_t kFloatControlCode = 3;
constexpr intptr_t kPercentControlCode = 15;

constexpr intptr_t kPercentLow = 0;
constexpr intptr_t kPercentHigh = 100;

// One scratch description for every control: each control writes its type code and its own
// words only, and the words it does not name keep what the controls before it left.
PanelControlDescription controlDescription;

// The value records keep their type codes for the life of the module; only the values change.
PanelControlValue integerValue = {.integer = {kValueInteger, 0}};
PanelControlValue floatValue = {.real = {kValueFloat, 0, 0.0}};
PanelControlValue vectorValue = {.vector = {kValueFloatVector, 0, {0.0, 0.0, 0.0}}};

// The item lists carry item IDs as 32-bit integers; the host's IDs fit in 32 bits.
int32_t itemToInteger(HostItemId item) {
  return static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(item)));
}
HostItemId integerToItem(int32_t value) {
  return reinterpret_cast<HostItemId>(static_cast<uintptr_t>(static_cast<uint32_t>(value)));
}

PanelControl* addControl(const HostPanelServices* panels, PanelId panel, PanelControl* previous,
                         const char* typeName, const char* label) {
  panels->panelAddControl(panel, typeName, &controlDescription, label);
  return panels->panelNextControl(panel, previous);
}

void showInteger(PanelControl* control, int32_t value) {
  integerValue.integer.value = value;
  control->controlSet(control, kControlValueTag, &integerValue);
}
void showFloat(PanelControl* control, double value) {
  floatValue.real.value = value;
  control->controlSet(control, kControlValueTag, &floatValue);
}
void showVector(PanelControl* control, const double (&value)[3]) {
  for (int k = 0; k < 3; ++k) vectorValue.vector.value[k] = value[k];
  control->controlSet(control, kControlValueTag, &vectorValue);
}

// The records are shared between the controls of a kind, so each value is taken at once.
int32_t readInteger(PanelControl* control) {
  control->controlGet(control, kControlValueTag, &integerValue);
  return integerValue.integer.value;
}
double readFloat(PanelControl* control) {
  control->controlGet(control, kControlValueTag, &floatValue);
  return floatValue.real.value;
}

void setListWords(HostServiceLookup lookup) {
  controlDescription.word[0] = kListControlCode;
  // The list control finds the scene's items through the host's own lookup.
  controlDescription.word[1] = reinterpret_cast<intptr_t>(lookup);
  for (int k = 2; k < 6; ++k) controlDescription.word[k] = 0;
}

}  // namespace

int activateTorviControlPanel(int, HostServiceLookup lookup, void* local, void*) {
  const auto* messages = static_cast<const HostMessages*>(lookup("Info Messages", 0));
  if (!messages) return 2;
  const auto* panels = static_cast<const HostPanelServices*>(lookup("LWPanelServices", 0));
  if (!panels) {
    messages->messageError("Unable to activate global LWPanelServices",
                           "     please add plug-in lwpanels.p");
    return 2;
  }
  auto* instance = static_cast<ControlInstance*>(local);

  double rotation[3];
  hostServices.itemInfo->itemParam(instance->item, kItemParamRotation, instance->pass.time,
                                   rotation);
  for (double& component : rotation) component *= kRadiansToDegrees;

  // Index in this list is the axis value: 0 heading, 1 pitch, 2 bank.
  const char* axisChoices[4] = {"H", "P", "B", nullptr};

  const PanelId panel = panels->panelCreate("TorviControl by Halvenor", nullptr);

  setListWords(lookup);
  PanelControl* control = addControl(panels, panel, nullptr, "LWListControl", "Torvi Object");
  showInteger(control, itemToInteger(instance->binding.targetItem));

  controlDescription.word[0] = kVectorInfoControlCode;
  control = addControl(panels, panel, control, "FVecInfoControl", "Current Rotation");
  showVector(control, rotation);

  setListWords(lookup);
  control = addControl(panels, panel, control, "LWListControl", "Morph Object");
  showInteger(control, itemToInteger(instance->binding.morphItem));

  controlDescription.word[0] = kChoiceControlCode;
  controlDescription.word[1] = reinterpret_cast<intptr_t>(axisChoices);
  controlDescription.word[2] = 0;
  control = addControl(panels, panel, control, "ChoiceControl", "Axis to use for morphing");
  showInteger(control, instance->settings.axis);

  controlDescription.word[0] = kFloatControlCode;
  control = addControl(panels, panel, control, "FloatControl", "Rotation for   0% morph");
  showFloat(control, instance->settings.angleAtZero * kRadiansToDegrees);

  controlDescription.word[0] = kFloatControlCode;
  control = addControl(panels, panel, control, "FloatControl", "Rotation for 100% morph");
  showFloat(control, instance->settings.angleAtFull * kRadiansToDegrees);

  controlDescription.word[0] = kPercentControlCode;
  controlDescription.word[2] = kPercentLow;
  controlDescription.word[3] = kPercentHigh;
  control = addControl(panels, panel, control, "PercentControl", "Max Morph Strength");
  showFloat(control, instance->settings.maxStrength * kFractionToPercent);

  if (panels->panelOpen(panel, kPanelOpenFlags)) {
    control = panels->panelNextControl(panel, nullptr);
    instance->binding.targetItem = integerToItem(readInteger(control));
    control = panels->panelNextControl(panel, control);  // the rotation is only shown
    control = panels->panelNextControl(panel, control);
    instance->binding.morphItem = integerToItem(readInteger(control));
    control = panels->panelNextControl(panel, control);
    instance->settings.axis = readInteger(control);
    control = panels->panelNextControl(panel, control);
    instance->settings.angleAtZero = readFloat(control) * kDegreesToRadians;
    control = panels->panelNextControl(panel, control);
    instance->settings.angleAtFull = readFloat(control) * kDegreesToRadians;
    control = panels->panelNextControl(panel, control);
    instance->settings.maxStrength = readFloat(control) * kPercentToFraction;
  }
  panels->panelDestroy(panel);

  // Cancelling refreshes the names too. An item the host gives no name for (no item chosen)
  // becomes "none", the name of an unset object everywhere else.
  copyName(instance->settings.targetName,
           hostServices.itemInfo->itemName(instance->binding.targetItem));
  copyName(instance->settings.morphName,
           hostServices.itemInfo->itemName(instance->binding.morphItem));
  bindControl(instance);
  return 0;
}
