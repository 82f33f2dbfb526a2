// Command lines of the tools: --help exits with 0, every usage error with 2 (bad input), as the
// tools' other bad input does.
#pragma once

#include <optional>

#include <CLI/CLI.hpp>

namespace torvi::tools {

// Empty when the program should go on; otherwise the exit status, after CLI11 has printed the
// help or the error.
inline std::optional<int> parseCommandLine(CLI::App& app, int argc, char** argv) {
  try {
    app.parse(argc, argv);
    return std::nullopt;
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? 0 : 2;
  }
}

}  // namespace torvi::tools
