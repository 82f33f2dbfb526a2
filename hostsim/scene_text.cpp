// The emulator's own whole-scene text: every live instance's lines, objects by name.
#include <map>
#include <stdexcept>

#include "hostsim/host_internal.h"

namespace hostsim {
namespace {

// "hostsim scene 1", then per object "object <n>:<name>", per instance on it
// "instance <n>:<server> <lines>" and each line as "<n>:<text>"; every text is counted, so any
// characters round-trip.

constexpr const char* kSceneHeader = "hostsim scene 1\n";

void putCounted(std::string& out, const std::string& text) {
  out += std::to_string(text.size());
  out += ':';
  out += text;
}

class SceneReader {
 public:
  explicit SceneReader(const std::string& text) : text_(text) {}
  bool atEnd() const { return at_ >= text_.size(); }
  void expect(const std::string& word) {
    if (text_.compare(at_, word.size(), word) != 0) fail("expected '" + word + "'");
    at_ += word.size();
  }
  bool peek(const std::string& word) const { return text_.compare(at_, word.size(), word) == 0; }
  size_t number() {
    const size_t start = at_;
    size_t value = 0;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      if (value > text_.size()) fail("number out of range");
      value = value * 10 + static_cast<size_t>(text_[at_] - '0');
      ++at_;
    }
    if (at_ == start) fail("expected a number");
    return value;
  }
  std::string counted() {
    const size_t length = number();
    expect(":");
    if (length > text_.size() - at_) fail("text runs past the end");
    std::string value = text_.substr(at_, length);
    at_ += length;
    return value;
  }
  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error("scene text, byte " + std::to_string(at_) + ": " + what);
  }

 private:
  const std::string& text_;
  size_t at_ = 0;
};

struct SceneInstance {
  std::string server;
  std::vector<std::string> lines;
};
struct SceneObject {
  std::string name;
  std::vector<SceneInstance> instances;
};

}  // namespace

std::string Host::saveScene() {
  std::string out = kSceneHeader;
  for (HostItemId item : objects()) {
    const std::vector<InstanceId> ids = instancesOn(item);
    if (ids.empty()) continue;
    out += "object ";
    putCounted(out, object(item).name);
    out += '\n';
    for (InstanceId id : ids) {
      const std::vector<std::string> lines = save(id);
      out += "instance ";
      putCounted(out, instance(id).server);
      out += ' ' + std::to_string(lines.size()) + '\n';
      for (const std::string& line : lines) {
        putCounted(out, line);
        out += '\n';
      }
    }
  }
  return out;
}

void Host::loadScene(const std::string& text) {
  SceneReader reader(text);
  reader.expect(kSceneHeader);
  std::vector<SceneObject> scene;
  while (!reader.atEnd()) {
    reader.expect("object ");
    SceneObject entry;
    entry.name = reader.counted();
    reader.expect("\n");
    while (!reader.atEnd() && reader.peek("instance ")) {
      reader.expect("instance ");
      SceneInstance instance;
      instance.server = reader.counted();
      reader.expect(" ");
      const size_t count = reader.number();
      reader.expect("\n");
      for (size_t i = 0; i < count; ++i) {
        instance.lines.push_back(reader.counted());
        reader.expect("\n");
      }
      entry.instances.push_back(std::move(instance));
    }
    scene.push_back(std::move(entry));
  }

  // Objects are found by name; the k-th object of a name in the text is the k-th of that name
  // in the host, so objects that share a name keep their own instances.
  std::map<std::string, size_t> seen;
  std::vector<HostItemId> items;
  for (const SceneObject& entry : scene) {
    size_t wanted = seen[entry.name]++;
    HostItemId found = nullptr;
    for (size_t i = 0; i < objects_.size() && !found; ++i)
      if (objects_[i].name == entry.name && wanted-- == 0) found = itemId(i);
    if (!found)
      throw std::runtime_error("hostsim: the scene names object '" + entry.name +
                               "', which the host does not have");
    items.push_back(found);
  }
  for (size_t i = 0; i < scene.size(); ++i)
    for (const SceneInstance& instance : scene[i].instances)
      applyLoaded(items[i], instance.server, instance.lines);
}

}  // namespace hostsim
