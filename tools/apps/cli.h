// Command lines of the tools: --help exits with 0, every usage error with 2 (bad input), as the
// tools' other bad input does; --version prints the release and, built from a checkout, the
// commit. The arguments are read as UTF-8 on every platform.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/common/console.h"
#include "torvi_version.h"

namespace torvi::tools {

// Empty when the program should go on; otherwise the exit status, after CLI11 has printed the
// help, the version or the error.
inline std::optional<int> parseCommandLine(CLI::App& app, int argc, char** argv) {
  app.set_version_flag("--version", std::string(kTorviVersionText));
  // Options start with a dash everywhere: on Windows, /path is a path, not an option.
  app.allow_windows_style_options(false);
  std::vector<std::string> arguments = utf8Arguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  try {
    app.parse(int(pointers.size()), pointers.data());
    return std::nullopt;
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? 0 : 2;
  }
}

}  // namespace torvi::tools
