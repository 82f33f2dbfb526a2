// torvi-run's outputs, one entry each: the option that asks for it, what the option names, its
// help, the whole-number settings it takes and how it is made. torvi-run's options and help are
// made from this table, so an output is added by adding its entry.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/outputs/output.h"

namespace torvi::tools {

// A whole-number setting of an output (`--tile 240`), refused outside its range.
struct OutputSetting {
  std::string option;  // "--tile"
  std::string help;
  int fallback = 0, low = 0, high = 0;
  std::string unit;  // after the range in the refusal: " pixels"
};

// What an output is asked for: the path given and the values of its settings, in the order of its
// entry's settings.
struct OutputRequest {
  std::filesystem::path path;
  std::vector<int> settings;
};

// What outputs are made with.
struct OutputContext {
  StagedOutput& staged;
  const Scene& scene;                            // outlives the outputs
  std::function<void(const std::string&)> tell;  // one line for the user, beside the messages
};

struct OutputKind {
  std::string option;  // "--json"
  std::string value;   // what the option's argument names: "FILE" or "DIR"
  std::string help;
  std::vector<OutputSetting> settings;
  // For settings that depend on the scene: empty when they suit it, otherwise one line naming
  // the option and what is wrong. May be left empty.
  std::function<std::string(const OutputRequest&, const Scene&)> check;
  // Makes the output, claiming and staging its files now.
  std::function<std::unique_ptr<Output>(const OutputContext&, const OutputRequest&)> make;
};

// Every output, in the order they are offered and made.
const std::vector<OutputKind>& outputKinds();

}  // namespace torvi::tools
