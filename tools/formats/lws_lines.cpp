/*
 * Cuts a scene's text into lines once, when LwsLines is built, and then reads any of them by its
 * index. A line goes through content() and words() to number(), integer() or hexId(), and what
 * they can't accept ends in fail(), which throws, so the readers go on only with checked values.
 * The words are views into the caller's text, not copies. The readers of keys and of version 2's
 * motion are built on these steps and enforce the order of key times and the ranges of the enums.
 */
#include "tools/formats/lws_lines.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <system_error>

#include "tools/common/text.h"
#include "tools/scene/scene.h"

namespace torvi::tools::lws {
// The cast checks nothing, so the number must be in range already: readOldBehaviors bounds it to 0
// to 5 first.
Behavior behavior(long long value) { return Behavior(int(value)); }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

string_view trim(string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The first word of a line, and what follows it with the space between them taken away.
string_view firstWord(string_view line) {
  line = trim(line);
  size_t end = 0;
  while (end < line.size() && !isSpace(line[end])) ++end;
  return line.substr(0, end);
}
string_view afterFirstWord(string_view line) {
  line = trim(line);
  return trim(line.substr(firstWord(line).size()));
}

// Where the line that starts at `start` ends, past its line end: LF, CRLF or a CR alone (the
// host's older files), so that any of them reads alike.
size_t lineEnd(string_view text, size_t start) {
  // The result is past `start` whenever `start` is inside the text, which is what ends the
  // constructor's loop. For "a\r\nb" from 0 it is 3, with the pair taken as one line end; for
  // "a\rb" it is 2.
  const size_t at = text.find_first_of("\r\n", start);
  if (at == string_view::npos) return text.size();
  return text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? at + 2 : at + 1;
}

string_view withoutLineEnd(string_view line) {
  // The LF goes first, since in a CRLF it hides the CR from the second test.
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::vector<string_view> words(string_view line) {
  std::vector<string_view> result;
  line = trim(line);
  while (!line.empty()) {
    string_view word = firstWord(line);
    result.push_back(word);
    line = afterFirstWord(line);
  }
  return result;
}

// A stretch of the file as a message shows it: quoted, and cut when it is long.
std::string shown(string_view text) {
  constexpr size_t kShown = 60;
  // Cut before quoting, so the limit counts characters of the file and not the escapes that
  // quoting adds.
  std::string cut = quotedName(text.substr(0, kShown));
  if (text.size() > kShown) cut += "...";
  return cut;
}

// A path as written, with the host's backslashes as separators.
std::string withSlashes(string_view written) {
  std::string path(written);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// A path of a Windows machine: on a drive (C:\Users\...) or a network share (\\server\share\...).
bool isWindowsAbsolute(string_view written) {
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  // The separator is required: "C:arm.lwo" is relative to the drive's current folder and does not
  // count as absolute. std::isalpha is undefined for a negative char, hence the cast.
  if (written.size() >= 3 && std::isalpha(static_cast<unsigned char>(written[0])) &&
      written[1] == ':' && separator(written[2]))
    return true;
  return written.size() >= 2 && separator(written[0]) && separator(written[1]);
}

// An object's name: its file's base name without the extension.
std::string baseName(string_view written) {
  std::string path = withSlashes(written);
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.find_last_of('.');
  // A dot in front is part of the name, so ".lwo" stays whole; only the last extension goes, so
  // "Objects\arm.v2.lwo" gives "arm.v2".
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

// Every line end is an LF or a CR (or both), so their count bounds the lines.
LwsLines::LwsLines(string_view text, const std::string& path) : path_(path), text_(text) {
  // A CRLF is counted twice, which only reserves more than is needed; the one added is for a last
  // line without a line end.
  lineEnds_.reserve(size_t(std::count(text.begin(), text.end(), '\n') +
                           std::count(text.begin(), text.end(), '\r')) +
                    1);
  // Each end is the start of the next line. A text that ends in a line end gets no empty line
  // after it, and an empty text has no lines.
  for (size_t start = 0; start < text.size(); start = lineEnds_.back())
    lineEnds_.push_back(lineEnd(text, start));
}

void LwsLines::fail(size_t index, const std::string& what) const {
  // Lines are indexed from 0 and shown from 1.
  throw SceneError(oneLine(path_) + ":" + std::to_string(index + 1) + ": " + what);
}

double LwsLines::number(string_view word, size_t index, const std::string& field) const {
  double value = 0;
  const char* begin = word.data();
  const char* end = word.data() + word.size();
  if (!word.empty() && *begin == '+') ++begin;  // from_chars takes no plus sign
  auto [at, error] = std::from_chars(begin, end, value);
  // from_chars also accepts "inf" and "nan" as values, so a word that parsed whole is still
  // tested; "1e999" is caught by the range error instead.
  if (error == std::errc::result_out_of_range ||
      (error == std::errc() && at == end && !std::isfinite(value)))
    fail(index, field + ": " + shown(word) + " is not a finite number");
  // The whole word must be used up: "1.5x" stops at the x and is refused.
  if (error != std::errc() || at != end || word.empty())
    fail(index, field + ": expected a number, found " + shown(word));
  return value;
}

// A number that enters a transform.
double LwsLines::transformNumber(string_view word, size_t index, const std::string& field) const {
  double value = number(word, index, field);
  // number() has refused NaN already, which would pass this comparison.
  if (std::fabs(value) > kLargest)
    fail(index,
         field + ": " + std::string(word) + " is too large for a transform (at most 1e30 in size)");
  return value;
}

long long LwsLines::integer(string_view word, size_t index, const std::string& field,
                            long long lowest, long long highest) const {
  long long value = 0;
  const char* begin = word.data();
  const char* end = word.data() + word.size();
  if (!word.empty() && *begin == '+') ++begin;
  auto [at, error] = std::from_chars(begin, end, value);
  if (error != std::errc() || at != end || word.empty())
    fail(index, field + ": expected a whole number, found " + shown(word));
  if (value < lowest || value > highest)
    fail(index, field + ": " + std::string(word) + " is out of range (" + std::to_string(lowest) +
                    " to " + std::to_string(highest) + ")");
  return value;
}

std::optional<uint32_t> LwsLines::hexId(string_view word) {
  // Read into 64 bits so that an ID too wide for 32 is seen and refused, not wrapped: "100000000"
  // is 2^32, one past the largest. A "0x" prefix is refused too, since from_chars stops at the x.
  uint64_t value = 0;
  auto [at, error] = std::from_chars(word.data(), word.data() + word.size(), value, 16);
  if (error != std::errc() || at != word.data() + word.size() || word.empty() ||
      value > 0xFFFFFFFFu)
    return std::nullopt;
  return uint32_t(value);
}

uint32_t LwsLines::itemId(string_view word, size_t index, const std::string& field) const {
  std::optional<uint32_t> id = hexId(word);
  if (!id) fail(index, field + ": expected an item ID (hexadecimal), found " + shown(word));
  return *id;
}

// The words of a line after its keyword, exactly `count` of them.
std::vector<string_view> LwsLines::values(size_t index, const std::string& keyword, size_t count,
                                          const char* meaning) const {
  std::vector<string_view> list = words(afterFirstWord(content(index)));
  if (list.size() != count)
    fail(index,
         keyword + ": expected " + meaning + ", found " +
             (list.empty() ? std::string("nothing") : shown(afterFirstWord(content(index)))));
  return list;
}

EnvelopeKey LwsLines::readKey(size_t index, const std::vector<EnvelopeKey>& before) const {
  std::vector<string_view> list = words(afterFirstWord(content(index)));
  // The upper limit also keeps the parameter index below in bounds: nine words fill parameters 0
  // to 5.
  if (list.size() < 3 || list.size() > 9)
    fail(index, "Key: expected a value, a time, a span shape and up to six parameters, found " +
                    shown(afterFirstWord(content(index))));
  EnvelopeKey key;
  key.value = transformNumber(list[0], index, "Key value");
  key.time = transformNumber(list[1], index, "Key time");
  // The range is checked before the cast, so a key never holds a shape outside 0 to 5.
  key.shape = SpanShape(int(integer(list[2], index, "Key span shape", 0, 5)));
  for (size_t k = 3; k < list.size(); ++k)
    key.parameters[k - 3] = transformNumber(list[k], index, "Key parameter");
  // Times must strictly rise, so equal times are refused and no span between two keys has zero
  // length.
  if (!before.empty() && !(key.time > before.back().time))
    fail(index,
         "Key: its time (" + std::string(list[1]) + ") is not after the time of the key before it");
  return key;
}

// Version 2: the channel count, then per channel its key count and one line per key (value,
// time, a number read past, tension, continuity, bias). Angles are in degrees there.
long long LwsLines::readOldMotion(size_t index, Motion& motion) const {
  // The next line to read. It moves past blank lines and every line used, while `index` stays on
  // the ObjectMotion line for messages.
  size_t at = index + 1;
  auto nextLine = [&](const std::string& what) {
    while (at < lineCount() && firstWord(content(at)).empty()) ++at;
    // There is no line left to point at, so the message names the ObjectMotion line.
    if (at >= lineCount()) fail(index, "ObjectMotion is cut short: the file ends before " + what);
    return at++;
  };
  size_t countLine = nextLine("its channel count");
  long long channels =
      integer(trim(content(countLine)), countLine, "ObjectMotion channel count", 0, 1 << 20);
  for (long long c = 0; c < channels; ++c) {
    std::string where = "ObjectMotion channel " + std::to_string(c);
    size_t keysLine = nextLine("the key count of channel " + std::to_string(c));
    long long count =
        integer(trim(content(keysLine)), keysLine, where + ": key count", 0, kMostKeys);
    Envelope envelope;
    // The declared count may be huge, but nothing is sized by it: at the end of the file the list
    // is empty, which is not key-like, and the loop fails there.
    for (long long k = 0; k < count; ++k) {
      while (at < lineCount() && firstWord(content(at)).empty()) ++at;
      std::vector<string_view> list =
          at < lineCount() ? words(content(at)) : std::vector<string_view>{};
      // A line that is no key at all is where the keys ran out; one that starts like a number
      // is a key written wrong.
      bool keyLike = list.size() == 6 ||
                     (!list.empty() &&
                      string_view("0123456789+-.").find(list[0].front()) != string_view::npos);
      // With 3 keys declared and "EndBehavior 1" after the second, the message is that the channel
      // holds 2, at the line of the count. A line such as "1.0 0" goes on to the next check and is
      // reported at its own line.
      if (!keyLike)
        fail(keysLine,
             where + " declares " + std::to_string(count) + " keys but holds " + std::to_string(k));
      if (list.size() != 6)
        fail(at, where +
                     ": expected six numbers a key (value, time, one read past, tension, "
                     "continuity, bias), found " +
                     shown(trim(content(at))));
      EnvelopeKey key;
      key.shape = SpanShape::kTcb;
      key.value = transformNumber(list[0], at, where + " key value");
      // Heading to bank are stored in radians, so 180 becomes pi. The size limit was applied to
      // the degrees as written. readKey() converts nothing.
      if (c >= kHeading && c <= kBank) {
        key.value *= std::numbers::pi / 180;
      }
      key.time = transformNumber(list[1], at, where + " key time");
      // Parsed only so that a malformed word is still refused; the value is dropped.
      number(list[2], at, where + " key");
      for (size_t p = 0; p < 3; ++p)
        key.parameters[p] =
            transformNumber(list[3 + p], at, where + " key tension/continuity/bias");
      if (!envelope.keys.empty() && !(key.time > envelope.keys.back().time))
        fail(at, where + ": the time of this key (" + std::string(list[1]) +
                     ") is not after the time of the key before it");
      envelope.keys.push_back(key);
      ++at;
    }
    // Channels past the ones a Motion holds are read and checked like the others, which moves `at`
    // over their lines, and then dropped. Channels the file does not give are left as they were.
    if (c < kChannelCount) motion.channels[size_t(c)] = std::move(envelope);
  }
  // The count as declared, including dropped channels, because readOldBehaviors() measures its
  // line against it.
  return channels;
}

void LwsLines::readOldBehaviors(size_t index, Motion& motion, long long channels) const {
  std::vector<string_view> list = words(afterFirstWord(content(index)));
  // Fewer pairs than channels are accepted: with 9 channels up to 18 numbers may follow, and a
  // line of 4 sets channels 0 and 1 and leaves the rest alone.
  if (list.size() % 2 != 0 || (long long)list.size() > 2 * channels)
    fail(index, "Pre/PostBehavior: expected a pre and a post behaviour for each of the " +
                    std::to_string(channels) + " channels, found " +
                    shown(afterFirstWord(content(index))));
  for (size_t c = 0; 2 * c < list.size(); ++c) {
    Behavior pre = behavior(integer(list[2 * c], index, "Pre/PostBehavior", 0, 5));
    Behavior post = behavior(integer(list[2 * c + 1], index, "Pre/PostBehavior", 0, 5));
    // Pairs for channels that were dropped are still range-checked above, but have nowhere to go.
    if (c < kChannelCount) {
      motion.channels[c].pre = pre;
      motion.channels[c].post = post;
    }
  }
}

}  // namespace torvi::tools::lws
