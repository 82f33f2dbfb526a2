#include "handlers/control/scene_lines.h"

#include <cstring>

#include "handlers/control/control.h"
#include "settings/control_settings.h"

int controlSave(void* instance, const HostSaveState* state) {
  const ControlSettings& settings = static_cast<const ControlInstance*>(instance)->settings;
  char line[kSceneLineLength];
  for (int32_t index = 0; index < kSceneLineCount; ++index) {
    controlSettingsWriteLine(&settings, index, line);
    state->writeLine(state->handle, line, kSceneLineLength);
  }
  return 0;
}

int controlLoad(void* instance, const HostLoadState* state) {
  auto* control = static_cast<ControlInstance*>(instance);
  char line[kSceneLineLength];
  for (int32_t index = 0; index < kSceneLineCount; ++index) {
    // Each line goes into a cleared buffer; a line the host did not deliver leaves its field as
    // it was rather than taking whatever an earlier line left behind.
    std::memset(line, 0, sizeof line);
    const int result = state->readLine(state->handle, line, kSceneLineLength);
    line[kSceneLineLength - 1] = '\0';
    if (result >= 0) controlSettingsReadLine(&control->settings, index, line);
  }
  // The items are found again by name at the next evaluate.
  control->binding.state = BindState::kPending;
  control->pass.bindTried = false;
  return 0;
}
