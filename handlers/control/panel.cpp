#include "handlers/control/panel.h"

#include <cstdint>

#include "base/services.h"
#include "handlers/control/control.h"

namespace {

// Description word 0 of each control kind.
constexpr intptr_t kListControlCode = 16;
constexpr intptr_t kVectorInfoControlCode = 6;
constexpr intptr_t kChoiceControlCode = 9;
constexpr intptr_t kFloatControlCode = 3;
constexpr intptr_t kPercentControlCode = 15;

constexpr intptr_t kPercentLow = 0;
constexpr intptr_t kPercentHigh = 100;

// The records the panel's controls are described, shown and read through, for one activation.
// One description serves every control: each control writes its type code and its own words only,
// and the words it does not name keep what the controls before it left. The value records keep
// their type codes; only the values change.
struct PanelScratch {
  PanelControlDescription description;
  PanelControlValue integerValue;
  PanelControlValue floatValue;
  PanelControlValue vectorValue;
};

PanelScratch freshScratch() {
  PanelScratch scratch{};
  scratch.integerValue = {.integer = {kValueInteger, 0}};
  scratch.floatValue = {.real = {kValueFloat, 0, 0.0}};
  scratch.vectorValue = {.vector = {kValueFloatVector, 0, {0.0, 0.0, 0.0}}};
  return scratch;
}

// The item lists carry item IDs as 32-bit integers; the host's IDs fit in 32 bits.
int32_t itemToInteger(HostItemId item) {
  return static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(item)));
}
HostItemId integerToItem(int32_t value) {
  return reinterpret_cast<HostItemId>(static_cast<uintptr_t>(static_cast<uint32_t>(value)));
}

PanelControl* addControl(const HostPanelServices* panels, PanelId panel, PanelControl* previous,
                         const char* typeName, const char* label, PanelScratch& scratch) {
  panels->panelAddControl(panel, typeName, &scratch.description, label);
  return panels->panelNextControl(panel, previous);
}

void showInteger(PanelControl* control, int32_t value, PanelScratch& scratch) {
  scratch.integerValue.integer.value = value;
  control->controlSet(control, kControlValueTag, &scratch.integerValue);
}
void showFloat(PanelControl* control, double value, PanelScratch& scratch) {
  scratch.floatValue.real.value = value;
  control->controlSet(control, kControlValueTag, &scratch.floatValue);
}
void showVector(PanelControl* control, const double (&value)[kAxisCount], PanelScratch& scratch) {
  for (int k = 0; k < kAxisCount; ++k) scratch.vectorValue.vector.value[k] = value[k];
  control->controlSet(control, kControlValueTag, &scratch.vectorValue);
}

// The records are shared between the controls of a kind, so each value is taken at once.
int32_t readInteger(PanelControl* control, PanelScratch& scratch) {
  control->controlGet(control, kControlValueTag, &scratch.integerValue);
  return scratch.integerValue.integer.value;
}
double readFloat(PanelControl* control, PanelScratch& scratch) {
  control->controlGet(control, kControlValueTag, &scratch.floatValue);
  return scratch.floatValue.real.value;
}

void setListWords(HostServiceLookup lookup, PanelControlDescription& description) {
  description.word[0] = kListControlCode;
  // The list control finds the scene's items through the host's own lookup.
  description.word[1] = reinterpret_cast<intptr_t>(lookup);
  for (int k = 2; k < 6; ++k) description.word[k] = 0;
}

}  // namespace

int activateTorviControlPanel(int, HostServiceLookup lookup, void* local, void*) {
  const auto* messages = static_cast<const HostMessages*>(lookup("Info Messages", 0));
  if (!messages) return kActivateFailed;
  const auto* panels = static_cast<const HostPanelServices*>(lookup("LWPanelServices", 0));
  if (!panels) {
    messages->messageError("Unable to activate global LWPanelServices",
                           "     please add plug-in lwpanels.p");
    return kActivateFailed;
  }
  auto* instance = static_cast<ControlInstance*>(local);

  double rotation[kAxisCount];
  hostServices.itemInfo->itemParam(instance->item, kItemParamRotation, instance->pass.time,
                                   rotation);
  for (double& component : rotation) component *= kPanelRadiansToDegrees;

  // Index in this list is the axis value: 0 heading, 1 pitch, 2 bank.
  const char* axisChoices[4] = {"H", "P", "B", nullptr};

  const PanelId panel = panels->panelCreate(kPanelTitle, nullptr);
  PanelScratch scratch = freshScratch();
  PanelControlDescription& description = scratch.description;

  setListWords(lookup, description);
  PanelControl* control =
      addControl(panels, panel, nullptr, "LWListControl", kLabelTarget, scratch);
  showInteger(control, itemToInteger(instance->binding.targetItem), scratch);

  description.word[0] = kVectorInfoControlCode;
  control = addControl(panels, panel, control, "FVecInfoControl", kLabelRotation, scratch);
  showVector(control, rotation, scratch);

  setListWords(lookup, description);
  control = addControl(panels, panel, control, "LWListControl", kLabelMorph, scratch);
  showInteger(control, itemToInteger(instance->binding.morphItem), scratch);

  description.word[0] = kChoiceControlCode;
  description.word[1] = reinterpret_cast<intptr_t>(axisChoices);
  description.word[2] = 0;
  control = addControl(panels, panel, control, "ChoiceControl", kLabelAxis, scratch);
  showInteger(control, instance->settings.axis, scratch);

  description.word[0] = kFloatControlCode;
  control = addControl(panels, panel, control, "FloatControl", kLabelZero, scratch);
  showFloat(control, instance->settings.angleAtZero * kPanelRadiansToDegrees, scratch);

  description.word[0] = kFloatControlCode;
  control = addControl(panels, panel, control, "FloatControl", kLabelFull, scratch);
  showFloat(control, instance->settings.angleAtFull * kPanelRadiansToDegrees, scratch);

  description.word[0] = kPercentControlCode;
  description.word[2] = kPercentLow;
  description.word[3] = kPercentHigh;
  control = addControl(panels, panel, control, "PercentControl", kLabelStrength, scratch);
  showFloat(control, instance->settings.maxStrength * kFractionToPercent, scratch);

  if (panels->panelOpen(panel, kPanelOpenFlags)) {
    control = panels->panelNextControl(panel, nullptr);
    instance->binding.targetItem = integerToItem(readInteger(control, scratch));
    control = panels->panelNextControl(panel, control);  // the rotation is only shown
    control = panels->panelNextControl(panel, control);
    instance->binding.morphItem = integerToItem(readInteger(control, scratch));
    control = panels->panelNextControl(panel, control);
    instance->settings.axis = readInteger(control, scratch);
    control = panels->panelNextControl(panel, control);
    instance->settings.angleAtZero = readFloat(control, scratch) * kPanelDegreesToRadians;
    control = panels->panelNextControl(panel, control);
    instance->settings.angleAtFull = readFloat(control, scratch) * kPanelDegreesToRadians;
    control = panels->panelNextControl(panel, control);
    instance->settings.maxStrength = readFloat(control, scratch) * kPercentToFraction;
  }
  panels->panelDestroy(panel);

  // Cancelling refreshes the names too. An item the host gives no name for (no item chosen)
  // becomes "none", the name of an unset object everywhere else.
  copyName(instance->settings.targetName,
           hostServices.itemInfo->itemName(instance->binding.targetItem));
  copyName(instance->settings.morphName,
           hostServices.itemInfo->itemName(instance->binding.morphItem));
  bindControl(instance);
  return kActivateOk;
}
