#include "tools/formats/lws.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <map>
#include <numbers>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tools/common/paths.h"
#include "tools/common/text.h"
#include "tools/scene/validate.h"

namespace torvi::tools {
namespace {

namespace fs = std::filesystem;
using std::string_view;

constexpr uint32_t kFirstObjectId = 0x10000000u;
constexpr uint32_t kFirstLightId = 0x20000000u;
constexpr uint32_t kFirstCameraId = 0x30000000u;
constexpr uint32_t kFirstBoneId = 0x40000000u;

// Numbers that enter a transform are refused beyond this size: far past any scene's units, and
// small enough that a product of a few of them (a scale applied to a position, through a parent)
// stays finite.
constexpr double kLargest = 1e30;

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
  const size_t at = text.find_first_of("\r\n", start);
  if (at == string_view::npos) return text.size();
  return text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? at + 2 : at + 1;
}

string_view withoutLineEnd(string_view line) {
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
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

enum class ItemKind { kNone, kObject, kOther };

struct PendingParent {
  size_t line = 0;
  bool byNumber = false;  // ParentObject N, 1-based, instead of ParentItem ID
  uint64_t value = 0;
};

struct OtherItem {
  std::string kind;  // "light", "camera", "bone"
};

class LwsReader {
 public:
  LwsReader(const std::string& text, const std::string& path, const ObjectFileFinder& find)
      : text_(text), path_(path), find_(find) {
    scene_.format = Scene::Format::kLws;
    scene_.path = path;
    splitLines();
  }

  Scene read() {
    readHeader();
    reserveItems();
    for (size_t i = 2; i < lines_.size();) i = readLine(i);
    finish();
    return std::move(scene_);
  }

 private:
  // ---- messages and numbers ------------------------------------------------------------------
  [[noreturn]] void fail(size_t index, const std::string& what) const {
    throw SceneError(oneLine(path_) + ":" + std::to_string(index + 1) + ": " + what);
  }

  double number(string_view word, size_t index, const std::string& field) const {
    double value = 0;
    const char* begin = word.data();
    const char* end = word.data() + word.size();
    if (!word.empty() && *begin == '+') ++begin;  // from_chars takes no plus sign
    auto [at, error] = std::from_chars(begin, end, value);
    if (error == std::errc::result_out_of_range ||
        (error == std::errc() && at == end && !std::isfinite(value)))
      fail(index, field + ": " + shown(word) + " is not a finite number");
    if (error != std::errc() || at != end || word.empty())
      fail(index, field + ": expected a number, found " + shown(word));
    return value;
  }

  // A number that enters a transform.
  double transformNumber(string_view word, size_t index, const std::string& field) const {
    double value = number(word, index, field);
    if (std::fabs(value) > kLargest)
      fail(index, field + ": " + std::string(word) +
                      " is too large for a transform (at most 1e30 in size)");
    return value;
  }

  long long integer(string_view word, size_t index, const std::string& field, long long lowest,
                    long long highest) const {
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

  static std::optional<uint32_t> hexId(string_view word) {
    uint64_t value = 0;
    auto [at, error] = std::from_chars(word.data(), word.data() + word.size(), value, 16);
    if (error != std::errc() || at != word.data() + word.size() || word.empty() ||
        value > 0xFFFFFFFFu)
      return std::nullopt;
    return uint32_t(value);
  }

  uint32_t itemId(string_view word, size_t index, const std::string& field) const {
    std::optional<uint32_t> id = hexId(word);
    if (!id) fail(index, field + ": expected an item ID (hexadecimal), found " + shown(word));
    return *id;
  }

  // The words of a line after its keyword, exactly `count` of them.
  std::vector<string_view> values(size_t index, const std::string& keyword, size_t count,
                                  const char* meaning) const {
    std::vector<string_view> list = words(afterFirstWord(content(index)));
    if (list.size() != count)
      fail(index,
           keyword + ": expected " + meaning + ", found " +
               (list.empty() ? std::string("nothing") : shown(afterFirstWord(content(index)))));
    return list;
  }

  // ---- lines -----------------------------------------------------------------------------------
  void splitLines() {
    for (size_t start = 0; start < text_.size();) {
      const size_t end = lineEnd(text_, start);
      scene_.sourceLines.push_back(text_.substr(start, end - start));
      start = end;
    }
    for (const std::string& line : scene_.sourceLines) lines_.push_back(withoutLineEnd(line));
  }

  string_view content(size_t index) const { return lines_[index]; }

  // Room for every object the item lines may add, so that a large scene's records are neither
  // moved nor rehashed as it is read.
  void reserveItems() {
    size_t items = 0;
    for (string_view line : lines_) {
      const string_view word = firstWord(line);
      items += word == "LoadObjectLayer" || word == "LoadObject" || word == "AddNullObject";
    }
    scene_.objects.reserve(items);
    scene_.names.reserve(items);
    objectIds_.reserve(items);
    objectLines_.reserve(items);
    parents_.reserve(items);
  }

  void readHeader() {
    if (lines_.empty() || trim(content(0)) != "LWSC")
      fail(0, "not a scene file of the host: its first line is not \"LWSC\"");
    if (lines_.size() < 2) fail(0, "the file ends before the scene version (line 2)");
    string_view version = trim(content(1));
    long long value = 0;
    auto [at, error] = std::from_chars(version.data(), version.data() + version.size(), value);
    if (error != std::errc() || at != version.data() + version.size() || version.empty())
      fail(1, "expected the scene version, found " + shown(version));
    if (value == 1)
      fail(1,
           "scene version 1 is not read (versions 2 to 5 are); save the scene again from a newer "
           "version of the host");
    if (value < 2 || value > 5)
      fail(1, "unknown scene version " + std::string(version) + " (versions 2 to 5 are read)");
    version_ = int(value);
  }

  // Reads the item or setting at line `index`; gives the line after it.
  size_t readLine(size_t index) {
    string_view line = content(index);
    string_view keyword = firstWord(line);
    if (keyword.empty()) return index + 1;
    std::optional<int> channelNext = pendingChannel_;
    pendingChannel_.reset();

    if (keyword.front() == '{') {
      string_view name = trim(trim(line).substr(1));
      if (name == "Envelope" && channelNext && current_ == ItemKind::kObject)
        return readEnvelope(index, *channelNext);
      return skipBlock(index);
    }
    if (keyword.front() == '}') fail(index, "a \"}\" that closes no block");
    if (keyword == "Plugin") return readPlugin(index, /*inEnvelope=*/false);

    if (keyword == "FirstFrame") {
      scene_.first = int(integer(values(index, "FirstFrame", 1, "a frame number")[0], index,
                                 "FirstFrame", kMinFrame, kMaxFrame));
      firstLine_ = index;
      if (!lastLine_) scene_.last = scene_.first;
    } else if (keyword == "LastFrame") {
      scene_.last = int(integer(values(index, "LastFrame", 1, "a frame number")[0], index,
                                "LastFrame", kMinFrame, kMaxFrame));
      lastLine_ = index;
    } else if (keyword == "FrameStep") {
      scene_.step = int(integer(values(index, "FrameStep", 1, "a frame step")[0], index,
                                "FrameStep", 1, kMaxFrame));
    } else if (keyword == "FramesPerSecond") {
      scene_.fps =
          number(values(index, "FramesPerSecond", 1, "a number")[0], index, "FramesPerSecond");
      if (!(scene_.fps > 0)) fail(index, "FramesPerSecond: must be greater than 0");
      fpsLine_ = index;
    } else if (keyword == "LoadObjectLayer" || keyword == "LoadObject") {
      readObject(index, keyword == "LoadObjectLayer");
    } else if (keyword == "AddNullObject") {
      readNull(index);
    } else if (keyword == "AddLight" || keyword == "AddCamera" || keyword == "AddBone") {
      readOtherItem(index, keyword);
    } else if (current_ == ItemKind::kObject) {
      readObjectKeyword(index, keyword);
    }
    return index + 1;
  }

  size_t skipBlock(size_t open) {
    int depth = 0;
    for (size_t i = open; i < lines_.size(); ++i) {
      string_view word = firstWord(content(i));
      if (word.empty()) continue;
      if (word.front() == '{') ++depth;
      if (word.front() == '}' && --depth == 0) return i + 1;
    }
    fail(open, "the block " + shown(trim(content(open))) +
                   " opened here is cut short: the file ends before its closing \"}\"");
  }

  // ---- items
  // -------------------------------------------------------------------------------------
  void readObject(size_t index, bool withLayer) {
    std::string keyword = withLayer ? "LoadObjectLayer" : "LoadObject";
    string_view rest = afterFirstWord(content(index));
    ObjectSpec object;
    if (withLayer) {
      object.layer = int(integer(firstWord(rest), index, keyword + " layer", 1, 0x10000));
      rest = afterFirstWord(rest);
    }
    std::optional<uint32_t> id;
    if (withLayer && version_ >= 4) {
      id = itemId(firstWord(rest), index, keyword + " item ID");
      rest = afterFirstWord(rest);
    }
    if (rest.empty()) fail(index, keyword + ": no object file is named");
    object.file = std::string(rest);
    std::optional<std::string> found = find_(object.file, path_);
    if (!found) {
      const std::string folder = utf8Path(pathFromUtf8(path_).parent_path());
      fail(index, keyword + ": object file " + quotedName(object.file) + " not found in " +
                      quotedName(folder.empty() ? "." : folder) + " or any folder above it");
    }
    object.path = *found;
    if (isWindowsAbsolute(object.file) && *found != withSlashes(object.file))
      scene_.warnings.push_back(oneLine(path_) + ":" + std::to_string(index + 1) +
                                ": object file " + quotedName(object.file) +
                                " is not on this machine; " + quotedName(*found) +
                                " is read in its place");
    addObject(index, std::move(object), baseName(rest), id);
  }

  void readNull(size_t index) {
    string_view rest = afterFirstWord(content(index));
    std::optional<uint32_t> id;
    if (version_ >= 4 && words(rest).size() >= 2) {
      id = itemId(firstWord(rest), index, "AddNullObject item ID");
      rest = afterFirstWord(rest);
    }
    ObjectSpec object;
    object.isNull = true;
    addObject(index, std::move(object), rest.empty() ? "Null" : std::string(rest), id);
  }

  void addObject(size_t index, ObjectSpec object, const std::string& name,
                 std::optional<uint32_t> id) {
    uint32_t key = id ? *id : kFirstObjectId + uint32_t(scene_.objects.size());
    if (objectIds_.count(key) || otherIds_.count(key))
      fail(index, "two items have the ID " + hex(key));
    objectIds_[key] = scene_.objects.size();
    objectLines_.push_back(index);
    // Copies of a name are told apart as the host does: "name (2)", "name (3)", ... Names only
    // ever join the scene, so the copies already tried stay taken and the next try starts past
    // them.
    const int at = int(scene_.objects.size());
    object.name = name;
    if (!scene_.names.try_emplace(name, at).second) {
      int& copy = nextCopy_.try_emplace(name, 2).first->second;
      do object.name = name + " (" + std::to_string(copy++) + ")";
      while (!scene_.names.try_emplace(object.name, at).second);
    }
    scene_.objects.push_back(std::move(object));
    parents_.emplace_back();
    current_ = ItemKind::kObject;
    motionOpen_ = false;
  }

  void readOtherItem(size_t index, string_view keyword) {
    std::string kind = keyword == "AddLight" ? "light" : keyword == "AddCamera" ? "camera" : "bone";
    uint32_t& next = kind == "light" ? nextLight_ : kind == "camera" ? nextCamera_ : nextBone_;
    uint32_t id = next++;
    // Files written before item IDs number these in file order, as objects are.
    std::vector<string_view> list = words(afterFirstWord(content(index)));
    if (version_ >= 4 && !list.empty())
      if (std::optional<uint32_t> written = hexId(list[0])) id = *written;
    // Bones follow the object they deform; the bones of one object are named once.
    if (kind == "bone" && current_ == ItemKind::kObject)
      leaveOut("the bones of " + quotedName(currentName()));
    if (objectIds_.count(id) || otherIds_.count(id))
      fail(index, "two items have the ID " + hex(id));
    otherIds_[id] = OtherItem{kind};
    current_ = ItemKind::kOther;
    motionOpen_ = false;
  }

  ObjectSpec& currentObject() { return scene_.objects.back(); }
  const std::string& currentName() const { return scene_.objects.back().name; }

  void readObjectKeyword(size_t index, string_view keyword) {
    if (keyword == "ObjectMotion") {
      if (version_ == 2) {
        readOldMotion(index);
        return;
      }
      motionOpen_ = true;
    } else if (keyword == "NumChannels") {
      integer(values(index, "NumChannels", 1, "a channel count")[0], index, "NumChannels", 0,
              1 << 20);
    } else if (keyword == "Channel") {
      if (motionOpen_)
        pendingChannel_ = int(integer(values(index, "Channel", 1, "a channel number")[0], index,
                                      "Channel", 0, 1 << 20));
    } else if (keyword == "ParentItem") {
      PendingParent parent;
      parent.line = index;
      parent.value = itemId(values(index, "ParentItem", 1, "an item ID")[0], index, "ParentItem");
      parents_.back() = parent;
    } else if (keyword == "ParentObject") {
      PendingParent parent;
      parent.line = index;
      parent.byNumber = true;
      parent.value = uint64_t(integer(values(index, "ParentObject", 1, "an object number")[0],
                                      index, "ParentObject", 1, 1LL << 31));
      parents_.back() = parent;
    } else if (keyword == "PivotPosition" || keyword == "PivotPoint") {
      std::string field(keyword);
      std::vector<string_view> xyz = values(index, field, 3, "three numbers");
      for (size_t k = 0; k < 3; ++k)
        currentObject().motion.pivot[k] = transformNumber(xyz[k], index, field);
    } else if (keyword == "Pre/PostBehavior" && version_ == 2) {
      readOldBehaviors(index);
    } else if (keyword == "GoalItem" || keyword == "GoalObject") {
      leaveOut("the IK goal of " + quotedName(currentName()));
    } else if (keyword == "HController" || keyword == "PController" || keyword == "BController") {
      std::vector<string_view> list = words(afterFirstWord(content(index)));
      if (!list.empty() && list[0] != "0")
        leaveOut("the IK and rotation controllers of " + quotedName(currentName()));
    } else if (keyword == "TargetItem" || keyword == "TargetObject") {
      leaveOut("the target that " + quotedName(currentName()) + " points at");
    }
  }

  // ---- motion ----------------------------------------------------------------------------------
  static Behavior behavior(long long value) { return Behavior(int(value)); }

  size_t readEnvelope(size_t open, int channel) {
    std::string where = "the envelope of channel " + std::to_string(channel);
    size_t countLine = open + 1;
    while (countLine < lines_.size() && firstWord(content(countLine)).empty()) ++countLine;
    if (countLine >= lines_.size())
      fail(open, where + " is cut short: the file ends before its closing \"}\"");
    long long count =
        integer(trim(content(countLine)), countLine, where + ": key count", 0, kMostKeys);
    Envelope envelope;
    for (size_t i = countLine + 1; i < lines_.size(); ++i) {
      string_view word = firstWord(content(i));
      if (word.empty()) continue;
      if (word == "Key") {
        if ((long long)envelope.keys.size() == count)
          fail(i, where + " holds more keys than the " + std::to_string(count) +
                      " it declares (line " + std::to_string(countLine + 1) + ")");
        envelope.keys.push_back(readKey(i, envelope.keys));
      } else if (word == "Behaviors") {
        std::vector<string_view> list = values(i, "Behaviors", 2, "two behaviours (pre and post)");
        envelope.pre = behavior(integer(list[0], i, "Behaviors", 0, 5));
        envelope.post = behavior(integer(list[1], i, "Behaviors", 0, 5));
      } else if (word.front() == '}') {
        if ((long long)envelope.keys.size() < count)
          fail(countLine, where + " declares " + std::to_string(count) + " keys but holds " +
                              std::to_string(envelope.keys.size()));
        if (channel < kChannelCount)
          currentObject().motion.channels[size_t(channel)] = std::move(envelope);
        return i + 1;
      } else if (word.front() == '{') {
        i = skipBlock(i) - 1;
      } else if (word == "Plugin") {
        i = readPlugin(i, /*inEnvelope=*/true) - 1;
      }
    }
    fail(open, where + " is cut short: the file ends before its closing \"}\"");
  }

  EnvelopeKey readKey(size_t index, const std::vector<EnvelopeKey>& before) {
    std::vector<string_view> list = words(afterFirstWord(content(index)));
    if (list.size() < 3 || list.size() > 9)
      fail(index, "Key: expected a value, a time, a span shape and up to six parameters, found " +
                      shown(afterFirstWord(content(index))));
    EnvelopeKey key;
    key.value = transformNumber(list[0], index, "Key value");
    key.time = transformNumber(list[1], index, "Key time");
    key.shape = SpanShape(int(integer(list[2], index, "Key span shape", 0, 5)));
    for (size_t k = 3; k < list.size(); ++k)
      key.parameters[k - 3] = transformNumber(list[k], index, "Key parameter");
    if (!before.empty() && !(key.time > before.back().time))
      fail(index, "Key: its time (" + std::string(list[1]) +
                      ") is not after the time of the key before it");
    return key;
  }

  // Version 2: the channel count, then per channel its key count and one line per key (value,
  // time, a number read past, tension, continuity, bias). Angles are in degrees there.
  void readOldMotion(size_t index) {
    size_t at = index + 1;
    auto nextLine = [&](const std::string& what) {
      while (at < lines_.size() && firstWord(content(at)).empty()) ++at;
      if (at >= lines_.size())
        fail(index, "ObjectMotion is cut short: the file ends before " + what);
      return at++;
    };
    size_t countLine = nextLine("its channel count");
    long long channels =
        integer(trim(content(countLine)), countLine, "ObjectMotion channel count", 0, 1 << 20);
    Motion& motion = currentObject().motion;
    for (long long c = 0; c < channels; ++c) {
      std::string where = "ObjectMotion channel " + std::to_string(c);
      size_t keysLine = nextLine("the key count of channel " + std::to_string(c));
      long long count =
          integer(trim(content(keysLine)), keysLine, where + ": key count", 0, kMostKeys);
      Envelope envelope;
      for (long long k = 0; k < count; ++k) {
        while (at < lines_.size() && firstWord(content(at)).empty()) ++at;
        std::vector<string_view> list =
            at < lines_.size() ? words(content(at)) : std::vector<string_view>{};
        // A line that is no key at all is where the keys ran out; one that starts like a number
        // is a key written wrong.
        bool keyLike = list.size() == 6 ||
                       (!list.empty() &&
                        string_view("0123456789+-.").find(list[0].front()) != string_view::npos);
        if (!keyLike)
          fail(keysLine, where + " declares " + std::to_string(count) + " keys but holds " +
                             std::to_string(k));
        if (list.size() != 6)
          fail(at, where +
                       ": expected six numbers a key (value, time, one read past, tension, "
                       "continuity, bias), found " +
                       shown(trim(content(at))));
        EnvelopeKey key;
        key.shape = SpanShape::kTcb;
        key.value = transformNumber(list[0], at, where + " key value");
        if (c >= kHeading && c <= kBank) {
          key.value *= std::numbers::pi / 180;
        }
        key.time = transformNumber(list[1], at, where + " key time");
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
      if (c < kChannelCount) motion.channels[size_t(c)] = std::move(envelope);
    }
    oldChannels_ = channels;
  }

  void readOldBehaviors(size_t index) {
    std::vector<string_view> list = words(afterFirstWord(content(index)));
    if (list.size() % 2 != 0 || (long long)list.size() > 2 * oldChannels_)
      fail(index, "Pre/PostBehavior: expected a pre and a post behaviour for each of the " +
                      std::to_string(oldChannels_) + " channels, found " +
                      shown(afterFirstWord(content(index))));
    Motion& motion = currentObject().motion;
    for (size_t c = 0; 2 * c < list.size(); ++c) {
      Behavior pre = behavior(integer(list[2 * c], index, "Pre/PostBehavior", 0, 5));
      Behavior post = behavior(integer(list[2 * c + 1], index, "Pre/PostBehavior", 0, 5));
      if (c < kChannelCount) {
        motion.channels[c].pre = pre;
        motion.channels[c].post = post;
      }
    }
  }

  // ---- plug-in blocks
  // ----------------------------------------------------------------------------
  size_t readPlugin(size_t index, bool inEnvelope) {
    std::vector<string_view> list = words(afterFirstWord(content(index)));
    if (list.size() < 3)
      fail(index, "Plugin: expected a class, a number and a server, found " +
                      shown(afterFirstWord(content(index))));
    integer(list[1], index, "Plugin number", 0, 1 << 20);
    size_t end = index + 1;
    while (end < lines_.size() && trim(content(end)) != "EndPlugin") ++end;
    if (end >= lines_.size())
      fail(index, "the plug-in block of " + quotedName(std::string(list[2])) +
                      " is cut short: the file ends before its \"EndPlugin\"");
    std::string className(list[0]);
    std::string server(list[2]);
    if (current_ == ItemKind::kObject) {
      if (inEnvelope) {
        leaveOut("the channel plug-in (expression or modifier) " + quotedName(server) + " on " +
                 quotedName(currentName()));
      } else {
        PluginSpec plugin;
        plugin.className = className;
        plugin.server = server;
        plugin.loaded = true;
        plugin.hasLines = true;
        plugin.sourceFirst = index + 1;
        plugin.sourceEnd = end;
        for (size_t i = index + 1; i < end; ++i) plugin.lines.emplace_back(content(i));
        if (className == "ItemMotionHandler")
          leaveOut("the motion plug-in " + quotedName(server) + " on " + quotedName(currentName()));
        currentObject().plugins.push_back(std::move(plugin));
      }
    }
    return end + 1;
  }

  // ---- the whole scene -------------------------------------------------------------------------
  void leaveOut(const std::string& entry) {
    if (leftOutSeen_.insert(entry).second) leftOut_.push_back(entry);
  }

  static std::string hex(uint32_t id) {
    char text[9];
    auto [end, error] = std::to_chars(text, text + 8, id, 16);
    (void)error;
    std::string digits(text, end);
    for (char& c : digits) c = char(std::toupper((unsigned char)c));
    return std::string(8 - digits.size(), '0') + digits;
  }

  void finish() {
    if (scene_.last < scene_.first)
      fail(lastLine_.value_or(0), "LastFrame: " + std::to_string(scene_.last) +
                                      " is before FirstFrame " + std::to_string(scene_.first));
    for (int frame : {scene_.first, scene_.last})
      if (!std::isfinite(double(frame) / scene_.fps))
        fail(fpsLine_.value_or(0), "FramesPerSecond: the time of frame " + std::to_string(frame) +
                                       " is not finite at this rate");

    std::vector<ObjectSpec>& objects = scene_.objects;
    for (size_t i = 0; i < objects.size(); ++i) {
      if (!parents_[i]) continue;
      const PendingParent& parent = *parents_[i];
      if (parent.byNumber) {
        if (parent.value > objects.size())
          fail(parent.line, "ParentObject: there is no object " + std::to_string(parent.value) +
                                " (the scene has " + std::to_string(objects.size()) + ")");
        objects[i].parentIndex = int(parent.value - 1);
      } else {
        uint32_t id = uint32_t(parent.value);
        auto object = objectIds_.find(id);
        auto other = otherIds_.find(id);
        if (object != objectIds_.end()) {
          objects[i].parentIndex = int(object->second);
        } else if (other != otherIds_.end()) {
          leaveOut("the " + other->second.kind + " " + hex(id) + " as the parent of " +
                   quotedName(objects[i].name));
          continue;
        } else {
          fail(parent.line, "ParentItem: no item has the ID " + hex(id));
        }
      }
      objects[i].parent = objects[size_t(objects[i].parentIndex)].name;
    }
    if (std::optional<SceneFault> fault = validateScene(scene_)) {
      const size_t line = fault->field == SceneFault::Field::kParent && parents_[fault->object]
                              ? parents_[fault->object]->line
                              : objectLines_[fault->object];
      fail(line, quotedName(objects[fault->object].name) + ": " + fault->what);
    }
    for (size_t i = 0; i < objects.size(); ++i) scene_.order.push_back(int(i));

    if (!leftOut_.empty()) {
      std::string line = "the emulator leaves out ";
      for (size_t i = 0; i < leftOut_.size(); ++i)
        line += (i == 0 ? "" : i + 1 == leftOut_.size() ? " and " : ", ") + leftOut_[i];
      scene_.warnings.push_back(line + "; those objects run with their keyed motion");
    }
  }

  static constexpr long long kMinFrame = -1000000000LL, kMaxFrame = 1000000000LL;
  static constexpr long long kMostKeys = 1LL << 40;  // keys are counted as read, never reserved

  const std::string& text_;
  const std::string& path_;
  const ObjectFileFinder& find_;
  Scene scene_;
  std::vector<string_view> lines_;  // without line ends, into scene_.sourceLines
  int version_ = 0;

  ItemKind current_ = ItemKind::kNone;
  bool motionOpen_ = false;
  std::optional<int> pendingChannel_;
  long long oldChannels_ = 0;
  std::optional<size_t> firstLine_, lastLine_, fpsLine_;

  std::unordered_map<uint32_t, size_t> objectIds_;
  std::unordered_map<std::string, int> nextCopy_;  // per name: the copy number to try next
  std::map<uint32_t, OtherItem> otherIds_;
  uint32_t nextLight_ = kFirstLightId, nextCamera_ = kFirstCameraId, nextBone_ = kFirstBoneId;
  std::vector<std::optional<PendingParent>> parents_;  // per object
  std::vector<size_t> objectLines_;                    // per object: the line that adds it
  std::vector<std::string> leftOut_;                   // in the order first met
  std::unordered_set<std::string> leftOutSeen_;
};

}  // namespace

namespace {

// `relative` in the scene's folder, then in each folder above it: the first that holds it, named
// as from the scene's path, so that messages and outputs keep the user's relative paths.
std::optional<std::string> findBelowScene(const fs::path& relative, const std::string& scenePath) {
  std::error_code error;
  const fs::path scene = torvi::tools::pathFromUtf8(scenePath);
  fs::path folder = fs::absolute(scene, error).lexically_normal().parent_path();
  if (error) return std::nullopt;
  for (fs::path shownFolder = scene.parent_path();; shownFolder = shownFolder / "..") {
    if (fs::is_regular_file(folder / relative, error))
      return torvi::tools::utf8Path((shownFolder / relative).lexically_normal());
    if (!folder.has_relative_path()) return std::nullopt;
    folder = folder.parent_path();
  }
}

}  // namespace

std::optional<std::string> findObjectFile(const std::string& written,
                                          const std::string& scenePath) {
  const std::string slashed = withSlashes(written);
  const fs::path path = torvi::tools::pathFromUtf8(slashed);
  const bool windows = isWindowsAbsolute(written);
  std::error_code error;
  if (!path.is_absolute() && !windows) return findBelowScene(path, scenePath);
  if (fs::is_regular_file(path, error)) return torvi::tools::utf8Path(path);
  if (!windows) return std::nullopt;
  // A drive or share of the machine the scene was saved on: the path from its content folder
  // down is looked for below the scene, longest first (C:/Arm/Objects/Skin.lwo tries
  // Arm/Objects/Skin.lwo, then Objects/Skin.lwo, then Skin.lwo).
  std::vector<std::string> parts;
  for (size_t start = 0; start <= slashed.size();) {
    size_t slash = std::min(slashed.find('/', start), slashed.size());
    if (slash > start) parts.push_back(slashed.substr(start, slash - start));
    start = slash + 1;
  }
  const size_t first = slashed[1] == ':' ? 1 : 0;  // past the drive letter
  for (size_t from = first; from < parts.size(); ++from) {
    std::string tail;
    for (size_t i = from; i < parts.size(); ++i) tail += (i > from ? "/" : "") + parts[i];
    if (std::optional<std::string> found =
            findBelowScene(torvi::tools::pathFromUtf8(tail), scenePath))
      return found;
  }
  return std::nullopt;
}

Scene parseLwsScene(const std::string& text, const std::string& path) {
  return parseLwsScene(text, path, findObjectFile);
}

Scene parseLwsScene(const std::string& text, const std::string& path,
                    const ObjectFileFinder& find) {
  return LwsReader(text, path, find).read();
}

bool isLwsScene(const std::string& path, const std::string& text) {
  std::string extension = torvi::tools::utf8Path(torvi::tools::pathFromUtf8(path).extension());
  for (char& c : extension) c = char(std::tolower((unsigned char)c));
  if (extension == ".lws") return true;
  const string_view first(text);
  return trim(withoutLineEnd(first.substr(0, lineEnd(first, 0)))) == "LWSC";
}

}  // namespace torvi::tools
