// Command lines of the tools: --help exits with 0, every usage error with 2 (bad input), as the
// tools' other bad input does; --version prints the release and, built from a checkout, the
// commit. The arguments are read as UTF-8 on every platform.
#pragma once

#include <cctype>
#include <charconv>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/apps/version.h"  // made at build time
#include "tools/common/console.h"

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

// A usage error: one line that names the option.
struct OptionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// `shown` is the option as given, for the message.
inline long long wholeNumber(const std::string& shown, const std::string& text, long long low,
                             long long high, const std::string& what) {
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
    throw OptionError(shown + ": " + what);
  return value;
}

// --frames FIRST-LAST[:STEP] (frame numbers that may be negative) set as a scene's range, its
// first and last frame and its step; without :STEP the scene's own step holds.
inline void applyFrames(const std::string& text, int& firstFrame, int& lastFrame, int& step) {
  // Each number may start with a minus; the dash between them is the first one after a digit.
  auto digits = [&](size_t from) {
    size_t at = from < text.size() && text[from] == '-' ? from + 1 : from;
    size_t start = at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
    return at > start ? at : std::string::npos;
  };
  const size_t firstEnd = digits(0);
  const size_t lastEnd =
      firstEnd != std::string::npos && firstEnd < text.size() && text[firstEnd] == '-'
          ? digits(firstEnd + 1)
          : std::string::npos;
  size_t stepEnd = lastEnd;
  if (lastEnd != std::string::npos && lastEnd < text.size()) {
    stepEnd = text[lastEnd] == ':' && lastEnd + 1 < text.size() && text[lastEnd + 1] != '-'
                  ? digits(lastEnd + 1)
                  : std::string::npos;
  }
  if (stepEnd == std::string::npos || stepEnd != text.size())
    throw OptionError("--frames " + text + ": expected FIRST-LAST or FIRST-LAST:STEP, e.g. 0-99:2");
  const std::string firstText = text.substr(0, firstEnd);
  const std::string lastText = text.substr(firstEnd + 1, lastEnd - firstEnd - 1);
  const bool hasStep = stepEnd != lastEnd;
  const std::string stepText = hasStep ? text.substr(lastEnd + 1) : "";
  constexpr long long kLow = std::numeric_limits<int>::min(),
                      kHigh = std::numeric_limits<int>::max();
  const std::string range = "frame numbers are whole numbers from " + std::to_string(kLow) +
                            " to " + std::to_string(kHigh);
  const std::string option = "--frames " + text;
  long long first = wholeNumber(option, firstText, kLow, kHigh, range);
  long long last = wholeNumber(option, lastText, kLow, kHigh, range);
  if (last < first) throw OptionError("--frames " + text + ": the last frame is before the first");
  firstFrame = int(first);
  lastFrame = int(last);
  if (hasStep) step = int(wholeNumber(option, stepText, 1, kHigh, "the step is 1 or more"));
}

}  // namespace torvi::tools
