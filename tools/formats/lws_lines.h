// The lines of a scene file of the host (.lws): their words and numbers, read with messages that
// name the file and the line, and the motion that older versions write as plain lines of keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/scene/motion.h"

namespace torvi::tools::lws {

using std::string_view;

// Words of a line: blanks are spaces, tabs and line-end characters.
bool isSpace(char c);
string_view trim(string_view text);
string_view firstWord(string_view line);
string_view afterFirstWord(string_view line);
size_t lineEnd(string_view text, size_t start);
string_view withoutLineEnd(string_view line);
std::vector<string_view> words(string_view line);
std::string shown(string_view text);
std::string withSlashes(string_view written);
bool isWindowsAbsolute(string_view written);
std::string baseName(string_view written);

// An envelope's behaviour before or after its keys, as the file numbers it.
Behavior behavior(long long value);

// Numbers that enter a transform are refused beyond this size: far past any scene's units, and
// small enough that a product of a few of them (a scale applied to a position, through a parent)
// stays finite.
inline constexpr double kLargest = 1e30;
inline constexpr long long kMostKeys = 1LL << 40;  // keys are counted as read, never reserved

// The file's lines (without their line ends) and the reading of their values; every fault
// throws SceneError as "PATH:LINE: what".
class LwsLines {
 protected:
  // `text` is kept by the caller while the lines are read.
  LwsLines(string_view text, const std::string& path);

  [[noreturn]] void fail(size_t index, const std::string& what) const;
  double number(string_view word, size_t index, const std::string& field) const;
  // A number that enters a transform.
  double transformNumber(string_view word, size_t index, const std::string& field) const;
  long long integer(string_view word, size_t index, const std::string& field, long long lowest,
                    long long highest) const;
  static std::optional<uint32_t> hexId(string_view word);
  uint32_t itemId(string_view word, size_t index, const std::string& field) const;
  // The words of a line after its keyword, exactly `count` of them.
  std::vector<string_view> values(size_t index, const std::string& keyword, size_t count,
                                  const char* meaning) const;
  // Line `index` (< lineCount()) without its line end.
  string_view content(size_t index) const {
    const size_t start = index == 0 ? 0 : lineEnds_[index - 1];
    return withoutLineEnd(text_.substr(start, lineEnds_[index] - start));
  }
  size_t lineCount() const { return lineEnds_.size(); }

  // A `Key` line of an envelope, after the keys `before` it.
  EnvelopeKey readKey(size_t index, const std::vector<EnvelopeKey>& before) const;
  // Version 2's ObjectMotion at line `index` into `motion`; gives its channel count.
  long long readOldMotion(size_t index, Motion& motion) const;
  // Version 2's Pre/PostBehavior line for the `channels` of its motion.
  void readOldBehaviors(size_t index, Motion& motion, long long channels) const;

  const std::string& path_;
  string_view text_;
  std::vector<size_t> lineEnds_;  // where each line ends, past its line end
};

}  // namespace torvi::tools::lws
