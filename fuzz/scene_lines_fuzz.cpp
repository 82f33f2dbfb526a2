// TorviControl's scene lines from a hostile scene: the input, split at newlines, is what the
// host's readLine delivers (at most six lines; fewer when the input runs out). After the load the
// instance must hold NUL-ended names and a valid axis, its save must fit every line in the
// host's buffer, and saving what that save loads back must give the same lines.
#include <cstring>
#include <string>
#include <vector>

#include "base/host.h"
#include "fuzz/fuzz_input.h"
#include "handlers/control/control.h"
#include "handlers/control/scene_lines.h"

namespace {

struct Lines {
  std::vector<std::string> lines;
  size_t next = 0;
};

int readLine(void* handle, char* buffer, int length) {
  auto* source = static_cast<Lines*>(handle);
  if (source->next >= source->lines.size() || length <= 0) return -1;
  const std::string& line = source->lines[source->next++];
  size_t count = line.size() < size_t(length - 1) ? line.size() : size_t(length - 1);
  std::memcpy(buffer, line.data(), count);
  buffer[count] = '\0';
  return int(count);
}

void writeLine(void* handle, const char* buffer, int length) {
  FUZZ_CHECK(length == kSceneLineLength);
  FUZZ_CHECK(std::memchr(buffer, '\0', size_t(length)) != nullptr);  // the text fits its buffer
  static_cast<Lines*>(handle)->lines.emplace_back(buffer);
}

// An instance as a create leaves it, without a host: the plug-in's own defaults, no binding.
ControlInstance freshInstance() {
  ControlInstance control;
  std::memset(&control, 0, sizeof control);
  controlSettingsDefaults(&control.settings);
  control.binding.targetSlot = -1;
  control.binding.morphSlot = -1;
  return control;
}

Lines load(ControlInstance& control, Lines source) {
  HostLoadState state{nullptr, &source, readLine};
  FUZZ_CHECK(controlLoad(&control, &state) == 0);
  return source;
}

Lines save(ControlInstance& control) {
  Lines saved;
  HostSaveState state{nullptr, &saved, writeLine};
  FUZZ_CHECK(controlSave(&control, &state) == 0);
  FUZZ_CHECK(saved.lines.size() == 6);
  return saved;
}

void checkInstance(const ControlInstance& control) {
  FUZZ_CHECK(std::memchr(control.settings.targetName, '\0', sizeof control.settings.targetName) !=
             nullptr);
  FUZZ_CHECK(std::memchr(control.settings.morphName, '\0', sizeof control.settings.morphName) !=
             nullptr);
  FUZZ_CHECK(control.settings.axis >= 0 && control.settings.axis <= 2);
  FUZZ_CHECK(control.binding.state == BindState::kPending);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Lines source;
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start < text.size() && source.lines.size() < 6) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    source.lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }

  ControlInstance control = freshInstance();
  load(control, source);
  checkInstance(control);
  Lines first = save(control);

  ControlInstance again = freshInstance();
  load(again, first);
  checkInstance(again);
  FUZZ_CHECK(std::strcmp(again.settings.targetName, control.settings.targetName) == 0);
  FUZZ_CHECK(std::strcmp(again.settings.morphName, control.settings.morphName) == 0);
  FUZZ_CHECK(again.settings.axis == control.settings.axis);
  Lines second = save(again);
  FUZZ_CHECK(second.lines == first.lines);
  return 0;
}
