// What the emulator leaves out of a scene file of the host's (IK goals, bones, motion plug-ins,
// ...): one warning that names each thing once, in the order first met, "A, B and C".
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/scene/name_index.h"

namespace torvi::tools::lws {

class LeftOut {
 public:
  // From here on, the entries are of objects not met before.
  void nextObject() { objectFirst_ = entries_.size(); }
  // Something of `object` that is left out, named `before` "NAME" `after` with the object's name,
  // which is known only once the copies of a name are told apart. An entry names its object and
  // no two objects share a name, so an entry can only come again while its object is read: it is
  // compared with the entries since nextObject() alone.
  void add(size_t object, const std::string& before, const std::string& after = "");
  bool empty() const { return entries_.empty(); }
  // The warning, with the objects' names (the scene's names, numbered as its objects).
  std::string warning(const NameIndex& names) const;

 private:
  // Of `object`, named text_[start, split) "NAME" text_[split, end).
  struct Entry {
    size_t object, start, split, end;
  };
  std::vector<Entry> entries_;
  std::string text_;
  size_t objectFirst_ = 0;
};

}  // namespace torvi::tools::lws
