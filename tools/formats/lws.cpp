/*
 * Turns the text of the host's scene file into a Scene in one forward pass over its lines, then a
 * closing pass. A dispatcher gives an item, setting or block to its handler and goes on at the
 * line after what was consumed, so blocks are taken whole. Settings apply to the item added last,
 * which makes the line order and the shared current-item state matter. Parents wait for the
 * closing pass, since they may name objects further down and are stored under final names.
 * Malformed input fails at a line; things recognised but not carried over are gathered into one
 * warning.
 */
#include "tools/formats/lws.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <map>
#include <numbers>
#include <numeric>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "tools/common/paths.h"
#include "tools/common/text.h"
#include "tools/formats/lws_left_out.h"
#include "tools/formats/lws_lines.h"
#include "tools/scene/validate.h"

namespace torvi::tools {
namespace {

namespace fs = std::filesystem;
using std::string_view;
using namespace lws;

// Bases of the IDs made up for items whose line gives none: the third object of such a file gets
// 0x10000002. The separate ranges keep made-up IDs of different kinds from meeting.
constexpr uint32_t kFirstObjectId = 0x10000000u;
constexpr uint32_t kFirstLightId = 0x20000000u;
constexpr uint32_t kFirstCameraId = 0x30000000u;
constexpr uint32_t kFirstBoneId = 0x40000000u;

// What the lines being read belong to. Under kNone and kOther the keywords of an item are passed
// over, so a light's settings never reach the object before it.
enum class ItemKind { kNone, kObject, kOther };

// A parent as written, kept until finish() because the object it names may be added further down
// the file.
struct PendingParent {
  size_t object = 0;  // whose parent
  size_t line = 0;
  bool byNumber = false;  // ParentObject N, 1-based, instead of ParentItem ID
  uint64_t value = 0;
};

// Remembered so that an object parented to one of these gets a warning instead of failing as an
// unknown ID, and so that its ID cannot be used twice.
struct OtherItem {
  std::string kind;  // "light", "camera", "bone"
};

// Good for one read(), which moves the scene out. It holds the finder by reference, so the finder
// must outlive it.
class LwsReader : lws::LwsLines {
 public:
  LwsReader(const std::string& text, const std::string& path, const ObjectFileFinder& find)
      : LwsLines(text, path), find_(find) {
    scene_.format = Scene::Format::kLws;
    scene_.path = path;
    scene_.sourceText = text;
  }

  Scene read() {
    readHeader();
    reserveItems();
    for (size_t i = 2; i < lineCount();) i = readLine(i);
    finish();
    scene_.sourceLineEnds = std::move(lineEnds_);  // the lines are read
    return std::move(scene_);
  }

 private:
  // ---- lines -----------------------------------------------------------------------------------
  // Room for every object the item lines may add, so that a large scene's records are neither
  // moved nor rehashed as it is read.
  void reserveItems() {
    size_t items = 0;
    for (size_t i = 0; i < lineCount(); ++i) {
      const string_view word = firstWord(content(i));
      // Adds 1 for a match, 0 otherwise. Such a word inside a block is counted too, which merely
      // reserves a little more.
      items += word == "LoadObjectLayer" || word == "LoadObject" || word == "AddNullObject";
    }
    scene_.objects.reserve(items);
    scene_.names.reserve(items);
    objectIds_.reserve(items);
    objectLines_.reserve(items);
  }

  void readHeader() {
    if (lineCount() == 0 || trim(content(0)) != "LWSC")
      fail(0, "not a scene file of the host: its first line is not \"LWSC\"");
    if (lineCount() < 2) fail(0, "the file ends before the scene version (line 2)");
    string_view version = trim(content(1));
    long long value = 0;
    auto [at, error] = std::from_chars(version.data(), version.data() + version.size(), value);
    // The whole line must be the number: "5" passes, while "5.0" stops at the point and is
    // refused.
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
    // A channel number holds for just the next line that is not blank: it is taken and cleared
    // here, after blank lines have returned. "Channel 3", a blank line and "{ Envelope" fill
    // channel 3; with another keyword in between, the block is skipped.
    std::optional<int> channelNext = pendingChannel_;
    pendingChannel_.reset();

    if (keyword.front() == '{') {
      // The brace is cut off the trimmed line, so "{ Envelope" and "{Envelope" read alike.
      string_view name = trim(trim(line).substr(1));
      if (name == "Envelope" && channelNext && current_ == ItemKind::kObject)
        return readEnvelope(index, *channelNext);
      return skipBlock(index);
    }
    if (keyword.front() == '}') fail(index, "a \"}\" that closes no block");
    // Handled before the settings, and for any current item, so that the lines of a plug-in block
    // are never taken for scene keywords.
    if (keyword == "Plugin") return readPlugin(index, /*inEnvelope=*/false);

    if (keyword == "FirstFrame") {
      scene_.first = int(integer(values(index, "FirstFrame", 1, "a frame number")[0], index,
                                 "FirstFrame", kMinFrame, kMaxFrame));
      firstLine_ = index;
      // Until a LastFrame line is seen the range is the single first frame, so a scene with
      // FirstFrame 10 alone does not end before it starts.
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
      // Written as a negation so that a NaN is refused as well.
      if (!(scene_.fps > 0)) fail(index, "FramesPerSecond: must be greater than 0");
      fpsLine_ = index;
    } else if (keyword == "LoadObjectLayer" || keyword == "LoadObject") {
      readObject(index, keyword == "LoadObjectLayer");
    } else if (keyword == "AddNullObject") {
      readNull(index);
    } else if (keyword == "AddLight" || keyword == "AddCamera" || keyword == "AddBone") {
      readOtherItem(index, keyword);
    } else if (current_ == ItemKind::kObject) {
      // Keywords that no branch knows are passed over without a message.
      readObjectKeyword(index, keyword);
    }
    return index + 1;
  }

  // Gives the line after the brace that closes the block at `open`. Only a line's first word is
  // looked at: "{ A", "{ B", "}", "}" take the depth through 1, 2, 1, 0. Must be called on an
  // opening line, or the depth starts wrong.
  size_t skipBlock(size_t open) {
    int depth = 0;
    for (size_t i = open; i < lineCount(); ++i) {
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
    // Fields are peeled off from the left and the rest is the file name, which may therefore hold
    // spaces. In version 5, "LoadObjectLayer 2 10000003 Props/my box.lwo" gives layer 2, ID
    // 10000003 and "Props/my box.lwo"; a LoadObject line is read as the name alone.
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
      // A scene path without a folder has an empty parent path, which the message shows as ".".
      const std::string folder = utf8Path(pathFromUtf8(path_).parent_path());
      fail(index, keyword + ": object file " + quotedName(object.file) + " not found in " +
                      quotedName(folder.empty() ? "." : folder) + " or any folder above it");
    }
    object.path = *found;
    // Compared with forward slashes, so a file found under the very path the scene gives raises no
    // warning merely because the scene writes backslashes.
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
    // An ID is expected only when a second word follows: "AddNullObject 10000001 Hub" has one,
    // while in "AddNullObject Hub" the single word is the name and the ID is made up.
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
    // The made-up key uses the count before this object joins, which is its own index. Both maps
    // are searched, since an ID must name one item whatever its kind.
    uint32_t key = id ? *id : kFirstObjectId + uint32_t(scene_.objects.size());
    if (objectIds_.count(key) || otherIds_.count(key))
      fail(index, "two items have the ID " + hex(key));
    objectIds_[key] = scene_.objects.size();
    objectLines_.push_back(index);
    object.name = name;  // its copies are told apart once every object is read
    scene_.objects.push_back(std::move(object));
    leftOut_.nextObject();
    current_ = ItemKind::kObject;
    // Channel lines count again only once this object's own ObjectMotion line has come.
    motionOpen_ = false;
  }

  void readOtherItem(size_t index, string_view keyword) {
    std::string kind = keyword == "AddLight" ? "light" : keyword == "AddCamera" ? "camera" : "bone";
    uint32_t& next = kind == "light" ? nextLight_ : kind == "camera" ? nextCamera_ : nextBone_;
    // The counter moves on even when the line carries an ID of its own. A first word that hexId()
    // cannot read leaves the counted ID in place rather than failing.
    uint32_t id = next++;
    // Files written before item IDs number these in file order, as objects are.
    std::vector<string_view> list = words(afterFirstWord(content(index)));
    if (version_ >= 4 && !list.empty())
      if (std::optional<uint32_t> written = hexId(list[0])) id = *written;
    // Bones follow the object they deform; the bones of one object are named once.
    if (kind == "bone" && current_ == ItemKind::kObject) leaveOut("the bones of ");
    if (objectIds_.count(id) || otherIds_.count(id))
      fail(index, "two items have the ID " + hex(id));
    otherIds_[id] = OtherItem{kind};
    // Must come after the bone check above, which needs to see the object still current. Once set,
    // a second bone adds no further entry and later keywords no longer reach the object.
    current_ = ItemKind::kOther;
    motionOpen_ = false;
  }

  // Valid only while current_ is kObject, which implies that at least one object was added.
  ObjectSpec& currentObject() { return scene_.objects.back(); }

  void readObjectKeyword(size_t index, string_view keyword) {
    if (keyword == "ObjectMotion") {
      if (version_ == 2) {
        // In version 2 the motion is read straight from here, without Channel lines or envelopes.
        // The number returned is kept for a Pre/PostBehavior line, which needs it.
        oldChannels_ = readOldMotion(index, currentObject().motion);
        return;
      }
      motionOpen_ = true;
    } else if (keyword == "NumChannels") {
      // Checked for form and range, then dropped: the channels filled are those the Channel lines
      // name.
      integer(values(index, "NumChannels", 1, "a channel count")[0], index, "NumChannels", 0,
              1 << 20);
    } else if (keyword == "Channel") {
      // Arms the channel for the envelope block that should follow; readLine() disarms it at the
      // next line that is not blank.
      if (motionOpen_)
        pendingChannel_ = int(integer(values(index, "Channel", 1, "a channel number")[0], index,
                                      "Channel", 0, 1 << 20));
    } else if (keyword == "ParentItem") {
      PendingParent parent;
      parent.line = index;
      parent.value = itemId(values(index, "ParentItem", 1, "an item ID")[0], index, "ParentItem");
      setParent(parent);
    } else if (keyword == "ParentObject") {
      PendingParent parent;
      parent.line = index;
      parent.byNumber = true;
      // Whether that object exists is checked in finish(), when the number of objects is known.
      parent.value = uint64_t(integer(values(index, "ParentObject", 1, "an object number")[0],
                                      index, "ParentObject", 1, 1LL << 31));
      setParent(parent);
    } else if (keyword == "PivotPosition" || keyword == "PivotPoint") {
      std::string field(keyword);
      std::vector<string_view> xyz = values(index, field, 3, "three numbers");
      for (size_t k = 0; k < 3; ++k)
        currentObject().motion.pivot[k] = transformNumber(xyz[k], index, field);
    } else if (keyword == "Pre/PostBehavior" && version_ == 2) {
      readOldBehaviors(index, currentObject().motion, oldChannels_);
    } else if (keyword == "GoalItem" || keyword == "GoalObject") {
      leaveOut("the IK goal of ");
    } else if (keyword == "HController" || keyword == "PController" || keyword == "BController") {
      std::vector<string_view> list = words(afterFirstWord(content(index)));
      // A lone "0" means no controller and is not worth a warning.
      if (!list.empty() && list[0] != "0") leaveOut("the IK and rotation controllers of ");
    } else if (keyword == "TargetItem" || keyword == "TargetObject") {
      leaveOut("the target that ", " points at");
    }
  }

  // The current object's parent; a later parent line of the same object takes its place.
  void setParent(PendingParent parent) {
    // Objects are added in order and this is always the latest one, so parents_ stays sorted by
    // object with one entry for each. Looking at the last entry is therefore enough to find an
    // earlier parent line, and parentOf() can search by halves.
    parent.object = scene_.objects.size() - 1;
    if (!parents_.empty() && parents_.back().object == parent.object)
      parents_.back() = parent;
    else
      parents_.push_back(parent);
  }

  // The parent line of an object, if it has one.
  const PendingParent* parentOf(size_t object) const {
    const auto at = std::lower_bound(
        parents_.begin(), parents_.end(), object,
        [](const PendingParent& parent, size_t wanted) { return parent.object < wanted; });
    return at != parents_.end() && at->object == object ? &*at : nullptr;
  }

  // ---- motion ----------------------------------------------------------------------------------

  size_t readEnvelope(size_t open, int channel) {
    // Reads the block opened at `open` and gives the line after its "}". The first line that is
    // not blank must be the key count, which is held against the keys both ways: with 2 declared,
    // a third key fails at its own line, and a single key fails at the count line once the block
    // closes.
    std::string where = "the envelope of channel " + std::to_string(channel);
    size_t countLine = open + 1;
    while (countLine < lineCount() && firstWord(content(countLine)).empty()) ++countLine;
    if (countLine >= lineCount())
      fail(open, where + " is cut short: the file ends before its closing \"}\"");
    long long count =
        integer(trim(content(countLine)), countLine, where + ": key count", 0, kMostKeys);
    Envelope envelope;
    for (size_t i = countLine + 1; i < lineCount(); ++i) {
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
        // A channel past those the model has is still checked in full, then dropped. A second
        // envelope for the same channel replaces the first.
        if (channel < kChannelCount)
          currentObject().motion.channels[size_t(channel)] = std::move(envelope);
        return i + 1;
      } else if (word.front() == '{') {
        // skipBlock() gives the line after the block; one is taken off because the loop adds it
        // back. The plug-in branch below does the same.
        i = skipBlock(i) - 1;
      } else if (word == "Plugin") {
        i = readPlugin(i, /*inEnvelope=*/true) - 1;
      }
    }
    fail(open, where + " is cut short: the file ends before its closing \"}\"");
  }

  // ---- plug-in blocks
  // ----------------------------------------------------------------------------
  size_t readPlugin(size_t index, bool inEnvelope) {
    std::vector<string_view> list = words(afterFirstWord(content(index)));
    if (list.size() < 3)
      fail(index, "Plugin: expected a class, a number and a server, found " +
                      shown(afterFirstWord(content(index))));
    // The number must be valid but is not kept.
    integer(list[1], index, "Plugin number", 0, 1 << 20);
    size_t end = index + 1;
    while (end < lineCount() && trim(content(end)) != "EndPlugin") ++end;
    if (end >= lineCount())
      fail(index, "the plug-in block of " + quotedName(std::string(list[2])) +
                      " is cut short: the file ends before its \"EndPlugin\"");
    std::string className(list[0]);
    std::string server(list[2]);
    // The block of a light, camera, bone or of no item at all is checked for its end and then
    // passed over.
    if (current_ == ItemKind::kObject) {
      if (inEnvelope) {
        leaveOut("the channel plug-in (expression or modifier) " + quotedName(server) + " on ");
      } else {
        PluginSpec plugin;
        plugin.className = className;
        plugin.server = server;
        plugin.loaded = true;
        plugin.hasLines = true;
        plugin.sourceFirst = index + 1;
        plugin.sourceEnd = end;
        for (size_t i = index + 1; i < end; ++i) plugin.lines.emplace_back(content(i));
        // The warning does not drop the plug-in: it joins the object's list like the others.
        if (className == "ItemMotionHandler")
          leaveOut("the motion plug-in " + quotedName(server) + " on ");
        currentObject().plugins.push_back(std::move(plugin));
      }
    }
    return end + 1;
  }

  // ---- the whole scene -------------------------------------------------------------------------
  // Something of the current object that the emulator leaves out: named `before` "NAME" `after`.
  void leaveOut(const std::string& before, const std::string& after = "") {
    // Callers make sure that an object is current; with none added, the index would wrap around.
    leftOut_.add(scene_.objects.size() - 1, before, after);
  }

  // Copies of a name are told apart as the host does, in file order: "name (2)", "name (3)", ...
  // Names only ever join the scene, so the copies already tried stay taken and the next try starts
  // past them.
  void nameCopies() {
    // "Box", "Box", "Box (2)", "Box" become "Box", "Box (2)", "Box (2) (2)", "Box (3)": the third
    // finds its name taken by the second's copy and is numbered from its own full name, while the
    // fourth resumes "Box" at 3.
    std::unordered_map<std::string, int> nextCopy;  // per name: the copy number to try next
    for (ObjectSpec& object : scene_.objects) {
      if (scene_.names.insert(object.name)) continue;
      const std::string name = std::move(object.name);
      int& copy = nextCopy.try_emplace(name, 2).first->second;
      do object.name = name + " (" + std::to_string(copy++) + ")";
      while (!scene_.names.insert(object.name));
    }
  }

  // Eight upper-case digits, padded with zeros: 0x1F gives "0000001F". A 32-bit value never needs
  // more than eight, so the conversion cannot run out of room.
  static std::string hex(uint32_t id) {
    char text[9];
    auto [end, error] = std::to_chars(text, text + 8, id, 16);
    (void)error;
    std::string digits(text, end);
    for (char& c : digits) c = char(std::toupper((unsigned char)c));
    return std::string(8 - digits.size(), '0') + digits;
  }

  // The order matters: names are made unique before parents are stored by name, parents are
  // settled before the scene is validated, and the warning comes last because it uses the final
  // names and the entries added here.
  void finish() {
    if (scene_.last < scene_.first)
      fail(lastLine_.value_or(0), "LastFrame: " + std::to_string(scene_.last) +
                                      " is before FirstFrame " + std::to_string(scene_.first));
    // A rate can be above 0 and still too small: frame 1000000000 at 1e-300 frames per second
    // overflows a double.
    for (int frame : {scene_.first, scene_.last})
      if (!std::isfinite(double(frame) / scene_.fps))
        fail(fpsLine_.value_or(0), "FramesPerSecond: the time of frame " + std::to_string(frame) +
                                       " is not finite at this rate");

    nameCopies();
    std::vector<ObjectSpec>& objects = scene_.objects;
    for (const PendingParent& parent : parents_) {
      const size_t i = parent.object;
      if (parent.byNumber) {
        if (parent.value > objects.size())
          fail(parent.line, "ParentObject: there is no object " + std::to_string(parent.value) +
                                " (the scene has " + std::to_string(objects.size()) + ")");
        // From the file's count from 1 to an index: ParentObject 2 is objects[1].
        objects[i].parentIndex = int(parent.value - 1);
      } else {
        uint32_t id = uint32_t(parent.value);
        auto object = objectIds_.find(id);
        auto other = otherIds_.find(id);
        if (object != objectIds_.end()) {
          objects[i].parentIndex = int(object->second);
        } else if (other != otherIds_.end()) {
          // The object stays in the scene without this parent: the `continue` below skips the line
          // that stores the parent's name.
          leftOut_.nextObject();  // its one entry in this pass
          leftOut_.add(i, "the " + other->second.kind + " " + hex(id) + " as the parent of ");
          continue;
        } else {
          fail(parent.line, "ParentItem: no item has the ID " + hex(id));
        }
      }
      objects[i].parent = objects[size_t(objects[i].parentIndex)].name;
    }
    if (std::optional<SceneFault> fault = validateScene(scene_)) {
      // A fault in the parent is reported at the parent line when there is one, any other at the
      // line that adds the object.
      const PendingParent* parent = parentOf(fault->object);
      const size_t line = fault->field == SceneFault::Field::kParent && parent
                              ? parent->line
                              : objectLines_[fault->object];
      fail(line, quotedName(objects[fault->object].name) + ": " + fault->what);
    }
    // Objects are ordered as in the file: 0, 1, 2 and so on.
    scene_.order.resize(objects.size());
    std::iota(scene_.order.begin(), scene_.order.end(), 0);

    if (!leftOut_.empty()) scene_.warnings.push_back(leftOut_.warning(scene_.names));
  }

  // Both limits fit an int, so narrowing a checked frame number or step loses nothing.
  static constexpr long long kMinFrame = -1000000000LL, kMaxFrame = 1000000000LL;

  const ObjectFileFinder& find_;
  Scene scene_;
  int version_ = 0;

  ItemKind current_ = ItemKind::kNone;
  bool motionOpen_ = false;
  std::optional<int> pendingChannel_;
  long long oldChannels_ = 0;
  // Where these settings stand, for messages from finish(); without such a line the message points
  // at the first line of the file.
  std::optional<size_t> firstLine_, lastLine_, fpsLine_;

  // From an item ID to the index in scene_.objects. No key is in both this map and otherIds_.
  std::unordered_map<uint32_t, size_t> objectIds_;
  std::map<uint32_t, OtherItem> otherIds_;
  uint32_t nextLight_ = kFirstLightId, nextCamera_ = kFirstCameraId, nextBone_ = kFirstBoneId;
  std::vector<PendingParent> parents_;  // of the objects that have one, in object order
  std::vector<size_t> objectLines_;     // per object: the line that adds it
  lws::LeftOut leftOut_;
};

}  // namespace

Scene parseLwsScene(const std::string& text, const std::string& path) {
  return parseLwsScene(text, path, findObjectFile);
}

Scene parseLwsScene(const std::string& text, const std::string& path,
                    const ObjectFileFinder& find) {
  return LwsReader(text, path, find).read();
}

// The extension, in any letter case, decides without a look at the text, so a damaged ".lws" file
// gets the reader's message about its first line. Under any other name the first line must be
// "LWSC", with spaces around it and the line end ignored.
bool isLwsScene(const std::string& path, const std::string& text) {
  std::string extension = torvi::tools::utf8Path(torvi::tools::pathFromUtf8(path).extension());
  // The cast keeps bytes above 127 from reaching tolower() as negative values, for which its
  // behaviour is undefined.
  for (char& c : extension) c = char(std::tolower((unsigned char)c));
  if (extension == ".lws") return true;
  const string_view first(text);
  return trim(withoutLineEnd(first.substr(0, lineEnd(first, 0)))) == "LWSC";
}

}  // namespace torvi::tools
