#include "tools/check/plugin_state.h"

#include <algorithm>

#include "settings/servers.h"
#include "tools/check/rig_facts.h"

namespace torvi::tools::check {
namespace {

// The settings a control's lines give it, read by the plug-in's own code: each line the load
// reads sets its field, so a block cut short leaves the rest at their defaults.
void readLines(const std::vector<std::string>& lines, Settings& settings) {
  ControlSettings held;
  controlSettingsDefaults(&held);
  for (size_t i = 0; i < lines.size() && i < size_t(kSceneLineCount); ++i) {
    // The host hands a line over in a buffer of kSceneLineLength bytes, ended with a NUL.
    char line[kSceneLineLength] = {};
    lines[i].copy(line, size_t(kSceneLineLength) - 1);
    controlSettingsReadLine(&held, int32_t(i), line);
  }
  settings.target = held.targetName;
  settings.morph = held.morphName;
  settings.axis = held.axis;
  settings.zero = held.angleAtZero;
  settings.full = held.angleAtFull;
  settings.strength = held.maxStrength;
}

}  // namespace

std::string heldName(const std::string& name) {
  return name.substr(0, std::min(name.find('\0'), kNameCharacters));
}

Settings settingsOf(const Scene& scene, const PluginSpec& plugin) {
  Settings settings;
  if (plugin.loaded && plugin.hasLines) {
    settings.from = "its lines";
    readLines(plugin.lines, settings);
  }
  if (plugin.panel) {
    const PanelScript& panel = *plugin.panel;
    settings.from = "its panel";
    // Before its first frame a loaded control has found no item yet (it looks them up at its
    // first evaluate), so its lists show none; what the user leaves alone stays none.
    int target = -1, morph = -1;
    if (panel.confirm) {
      if (panel.target && !panel.target->empty()) target = scene.find(*panel.target);
      if (panel.morph && !panel.morph->empty()) morph = scene.find(*panel.morph);
      if (panel.axis) settings.axis = *panel.axis;
      if (panel.zero) settings.zero = *panel.zero * kPanelDegreesToRadians;
      if (panel.full) settings.full = *panel.full * kPanelDegreesToRadians;
      if (panel.strength) settings.strength = *panel.strength * kPercentToFraction;
    }
    settings.targetItem = target;
    settings.morphItem = morph;
    settings.target = target < 0 ? kUnset : heldName(scene.objects[size_t(target)].name);
    settings.morph = morph < 0 ? kUnset : heldName(scene.objects[size_t(morph)].name);
  }
  return settings;
}

std::vector<Claim> claimSlots(const Scene& scene) {
  std::vector<Claim> claims;
  auto claimAll = [&](int object, const char* server) {
    const ObjectSpec& described = scene.objects[size_t(object)];
    for (size_t p = 0; p < described.plugins.size(); ++p)
      if (described.plugins[p].runs(server)) claims.push_back({object, p, server, -1});
  };
  for (const SlotOwnerServer& owner : kSlotOwners)
    if (owner.when == ClaimTime::kNow)
      for (size_t i = 0; i < scene.objects.size(); ++i) claimAll(int(i), owner.server);
  for (const SlotOwnerServer& owner : kSlotOwners)
    if (owner.when == ClaimTime::kAtNextEvaluate)
      for (int index : scene.order) claimAll(index, owner.server);
  for (size_t n = 0; n < claims.size() && n < size_t(kSlotCount); ++n) claims[n].slot = int(n);
  return claims;
}

std::optional<size_t> findSlot(const Scene& scene, const std::vector<Claim>& claims,
                               const std::string& name) {
  std::optional<size_t> found;
  for (size_t c = 0; c < claims.size(); ++c)
    if (claims[c].slot >= 0 && heldName(scene.objects[size_t(claims[c].object)].name) == name &&
        (!found || claims[c].slot > claims[*found].slot))
      found = c;
  return found;
}

}  // namespace torvi::tools::check
