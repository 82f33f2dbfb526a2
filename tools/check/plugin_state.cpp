#include "tools/check/plugin_state.h"

#include <algorithm>
#include <cstdlib>

#include "tools/check/rig_facts.h"

namespace torvi::tools::check {
namespace {

// The panel's conversion from degrees (its own factor, not pi/180).
constexpr double kPanelDegreesToRadians = 0.017455053237912375;

// Each line the load reads sets its field; a block cut short leaves the rest alone.
void readLines(const std::vector<std::string>& lines, Settings& settings) {
  if (lines.size() > 0) settings.target = heldName(lines[0]);
  if (lines.size() > 1) settings.morph = heldName(lines[1]);
  if (lines.size() > 2) {
    long axis = std::strtol(heldName(lines[2]).c_str(), nullptr, 10);
    settings.axis = axis >= 0 && axis <= 2 ? int(axis) : 2;
  }
  if (lines.size() > 3) settings.zero = std::strtod(heldName(lines[3]).c_str(), nullptr);
  if (lines.size() > 4) settings.full = std::strtod(heldName(lines[4]).c_str(), nullptr);
  if (lines.size() > 5) settings.strength = std::strtod(heldName(lines[5]).c_str(), nullptr);
}

}  // namespace

std::string heldName(const std::string& name) {
  return name.substr(0, std::min(name.find('\0'), kNameLength));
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
      if (panel.strength) settings.strength = *panel.strength * 0.01;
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
      if (isDisplacementHandler(described.plugins[p]) && described.plugins[p].server == server)
        claims.push_back({object, p, server, -1});
  };
  for (size_t i = 0; i < scene.objects.size(); ++i) claimAll(int(i), "TorviPoints");
  for (int index : scene.order) claimAll(index, "TorviMorph");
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
