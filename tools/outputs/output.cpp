/*
 * Holds what the outputs share and the object that drives them. The free functions pick the target
 * objects, count their points, name their files and gather the messages, so that different outputs
 * agree on them. Outputs passes each call of a run on to its outputs in turn; takeChunked() moves
 * some of them to a second list, which no longer gets frames.
 */
#include "tools/outputs/output.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <set>

namespace torvi::tools {

std::vector<int> objectsWithServer(const Scene& scene, const std::string& server) {
  std::vector<int> result;
  for (size_t i = 0; i < scene.objects.size(); ++i)
    for (const PluginSpec& plugin : scene.objects[i].plugins)
      if (plugin.runs(server)) {
        result.push_back(int(i));
        break;
      }
  return result;
}

// Texts are stored as they come. Whoever dumps the array decides about bytes that are not UTF-8,
// as the JSON output does by replacing them.
nlohmann::json messagesJson(const Scene& scene, const RunResult& result) {
  using nlohmann::json;
  json messages = json::array();
  for (const std::string& warning : scene.warnings)
    messages.push_back(
        {{"frame", nullptr}, {"kind", "emulator"}, {"line1", warning}, {"line2", nullptr}});
  for (const ShownMessage& message : result.messages)
    messages.push_back({{"frame", message.frame ? json(*message.frame) : json(nullptr)},
                        {"kind", message.kind},
                        {"line1", message.line1},
                        {"line2", message.line2 ? json(*message.line2) : json(nullptr)}});
  return messages;
}

// A negative pointCount counts as 0. Space estimates, OBJ faces and cache headers rely on this one
// figure, and `meshes` must run parallel to the scene's objects.
size_t reportedPoints(const Scene& scene, const Meshes& meshes, size_t i) {
  const ObjectSpec& object = scene.objects[i];
  return object.pointCount ? size_t(std::max(0, *object.pointCount)) : meshes[i].points.size();
}

namespace {

// File names may take 255 bytes; the longest suffix added to a base is a frame number, ".obj"
// and, for the staged file, ".tmp-PID-N" in front of it, so bases stay well below.
constexpr size_t kMaxBaseName = 180;

std::string lowered(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string hashText(const std::string& text) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(hash));
  return buffer;
}

}  // namespace

std::vector<std::string> fileBaseNames(const Scene& scene, const std::vector<int>& objects) {
  std::vector<std::string> names;
  std::set<std::string> taken;  // lower case
  for (int index : objects) {
    const std::string& name = scene.objects[size_t(index)].name;
    std::string safe;
    for (char c : name)
      safe += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
    if (safe.empty()) safe = "_";
    // Keeps 163 characters and adds "~" and 16 hex digits, 180 in all. The hash is of the original
    // name, so names alike in their first 163 characters still differ.
    if (safe.size() > kMaxBaseName) safe = safe.substr(0, kMaxBaseName - 17) + "~" + hashText(name);
    std::string chosen = safe;
    // Tries numbers until the lower-case form is free: Box, box, BOX become Box, box~2, BOX~3. The
    // result depends on the order of `objects`.
    for (int n = 2; taken.count(lowered(chosen)); ++n) chosen = safe + "~" + std::to_string(n);
    taken.insert(lowered(chosen));
    names.push_back(chosen);
  }
  return names;
}

void Outputs::start(const Scene& scene, const Meshes& meshes) {
  // All needs are gathered before the check, and the check comes before any output's start(), so
  // files sharing a disk are weighed together.
  if (checkSpace_) {
    std::vector<SpaceNeed> needs;
    for (const auto& output : chunked_) output->need(scene, meshes, needs);
    for (const auto& output : outputs_) output->need(scene, meshes, needs);
    checkSpace(needs);
  }
  for (auto& output : chunked_) output->start(scene, meshes);
  for (auto& output : outputs_) output->start(scene, meshes);
}
void Outputs::frame(const FrameResult& frame) {
  for (auto& output : outputs_) output->frame(frame);
}
void Outputs::wants(size_t index, std::vector<bool>& host, std::vector<bool>& final) const {
  for (const auto& output : outputs_) output->wants(index, host, final);
}
bool Outputs::readsPolygons() const {
  for (const auto* list : {&outputs_, &chunked_})
    for (const auto& output : *list)
      if (output->readsPolygons()) return true;
  return false;
}
void Outputs::finish(const RunResult& result) {
  for (auto& output : chunked_) output->finish(result);
  for (auto& output : outputs_) output->finish(result);
}
std::vector<Output*> Outputs::takeChunked() {
  std::vector<std::unique_ptr<Output>> others;
  // Both lists keep the order in which outputs were added. The returned pointers stay owned by
  // chunked_, and a second call returns the earlier ones again.
  for (auto& output : outputs_)
    (output->chunked() ? chunked_ : others).push_back(std::move(output));
  outputs_ = std::move(others);
  std::vector<Output*> taken;
  for (auto& output : chunked_) taken.push_back(output.get());
  return taken;
}

}  // namespace torvi::tools
