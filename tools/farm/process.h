// Running other programs from torvi-farm: the scheduler's commands and the tools, each started
// directly (no shell between), its input empty and its output captured.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace torvi::tools::farm {

struct ProgramResult {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out, err;
};

// Runs argv[0] (looked up on PATH when it holds no '/') with argv and waits for it. Throws
// std::runtime_error when it cannot be started.
ProgramResult runProgram(const std::vector<std::string>& argv);

// The program on PATH, if any.
std::optional<std::filesystem::path> findOnPath(const std::string& name);

// This program's own file.
std::filesystem::path selfPath();

}  // namespace torvi::tools::farm
