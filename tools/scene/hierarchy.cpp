#include "tools/scene/hierarchy.h"

#include <string>

namespace torvi::tools {

void ParentOrder::build(std::span<const int> parents) {
  enum : unsigned char { kNotYet, kOnPath, kPlaced };
  const size_t count = parents.size();
  for (size_t i = 0; i < count; ++i)
    if (parents[i] != kNoParent && (parents[i] < 0 || size_t(parents[i]) >= count))
      throw std::out_of_range("item " + std::to_string(i) + " has the parent " +
                              std::to_string(parents[i]) + ", which is not an item");
  order_.clear();
  loop_.reset();
  state_.assign(count, kNotYet);
  order_.reserve(count);
  for (size_t first = 0; first < count; ++first) {
    // Up the chain to an item already placed or the top, then place the chain top down.
    path_.clear();
    for (int at = int(first); at != kNoParent && state_[size_t(at)] != kPlaced;
         at = parents[size_t(at)]) {
      if (state_[size_t(at)] == kOnPath) {
        // Every earlier item's chain ended, so this is the first one that does not.
        loop_ = first;
        order_.clear();
        return;
      }
      state_[size_t(at)] = kOnPath;
      path_.push_back(size_t(at));
    }
    for (size_t k = path_.size(); k-- > 0;) {
      state_[path_[k]] = kPlaced;
      order_.push_back(path_[k]);
    }
  }
}

}  // namespace torvi::tools
