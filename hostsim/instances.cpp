// Handler instances through their lives (activate, create, copy, load, save, destroy) and the
// line streams their scene lines pass through.
#include <algorithm>
#include <cstring>
#include <limits>

#include "hostsim/host_internal.h"

namespace hostsim {
namespace {

// Borrows the caller's lines and holds the read position, so it must not outlive them.
struct LineReader {
  const std::vector<std::string>* lines;
  size_t next = 0;
};

// Gives the length copied, or -1 at the end, so an empty line (0) does not end the stream. A line
// too long for the buffer is cut: with length 4, "abcdef" arrives as "abc" and returns 3, and the
// next call starts on the following line.
int readLine(void* handle, char* buffer, int length) {
  auto* reader = static_cast<LineReader*>(handle);
  if (!reader || reader->next >= reader->lines->size() || !buffer || length <= 0) return -1;
  const std::string& line = (*reader->lines)[reader->next++];
  const size_t count = std::min(line.size(), static_cast<size_t>(length - 1));
  std::memcpy(buffer, line.data(), count);
  buffer[count] = '\0';
  return static_cast<int>(count);
}

struct LineWriter {
  std::vector<int>* lengths;  // the host's record of every length argument
  std::vector<std::string> lines;
};

// A positive length caps the text and zero or less leaves only the NUL to end it: "abc" with
// length 2 is kept as "ab", with 0 as "abc".
void writeLine(void* handle, const char* buffer, int length) {
  auto* writer = static_cast<LineWriter*>(handle);
  if (!writer) return;
  // Recorded before the null check, so a call without a buffer still shows up in writeLengths().
  writer->lengths->push_back(length);
  if (!buffer) return;
  // Up to the NUL and never past it, nor past the length the module gave.
  size_t count = 0;
  while ((length <= 0 || count < static_cast<size_t>(length)) && buffer[count] != '\0') ++count;
  writer->lines.emplace_back(buffer, count);
}

}  // namespace

int Host::activateHandler(const std::string& server, HostDisplacementHandler* record) {
  HostActivateFunc activate = module_.find("DisplacementHandler", server);
  if (!activate)
    throw std::runtime_error("hostsim: the module has no DisplacementHandler '" + server + "'");
  // Starts a fresh list of lookups, so it has to come before the activation makes any.
  services_.startActivation();
  CallScope calling(*this);
  return activate(version_, lookup(), record, nullptr);
}

InstanceId Host::apply(HostItemId item, const std::string& server) {
  // Throws for an unknown item before the module is called at all.
  object(item);
  Instance instance;
  instance.object = item;
  instance.server = server;
  const int result = activateHandler(server, &instance.ops);
  if (result != 0)
    throw std::runtime_error("hostsim: activation of '" + server + "' gave " +
                             std::to_string(result));
  if (!instance.ops.create) throw std::runtime_error("hostsim: '" + server + "' has no create");
  return createAndKeep(std::move(instance), nullptr);
}

InstanceId Host::createAndKeep(Instance made, void* copyFrom) {
  if (nextInstance_ == std::numeric_limits<InstanceId>::max())
    throw std::runtime_error("hostsim: every instance ID has been handed out");
  // The counter moves on only once create has succeeded, so a failed attempt uses up no ID.
  const InstanceId id = nextInstance_;
  const HostItemId item = made.object;
  // Both records are made before the module's create: once it has made an instance, no failed
  // allocation here can leave that instance without an owner.
  Instance& instance = instances_.emplace(id, std::move(made)).first->second;
  std::vector<InstanceId>* handlers = nullptr;
  try {
    handlers = &handlersOn_[item];
    // Makes room now so that the push_back after create needs no allocation.
    handlers->reserve(handlers->size() + 1);
  } catch (...) {
    instances_.erase(id);
    // Also removes the empty list that the [] lookup may just have added.
    forgetHandler(item, id);
    throw;
  }
  {
    CallScope calling(*this);
    instance.data = instance.ops.create(nullptr, item);
    // Runs only on an instance that create really made, and under the same CallScope.
    if (instance.data && copyFrom) instance.ops.copy(copyFrom, instance.data);
  }
  // A handler that could not make its instance is not applied.
  if (!instance.data) {
    // Copied out because the erase below destroys the record that holds the name.
    const std::string server = instance.server;
    instances_.erase(id);
    forgetHandler(item, id);
    throw std::runtime_error("hostsim: create of '" + server + "' on '" + object(item).name +
                             "' gave no instance");
  }
  handlers->push_back(id);
  ++nextInstance_;
  return id;
}

void Host::forgetHandler(HostItemId item, InstanceId id) {
  auto list = handlersOn_.find(item);
  if (list == handlersOn_.end()) return;
  std::vector<InstanceId>& ids = list->second;
  ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
  // An object without handlers keeps no entry, so held().handlerLists counts only objects that
  // have some.
  if (ids.empty()) handlersOn_.erase(list);
}

InstanceId Host::applyLoaded(HostItemId item, const std::string& server,
                             const std::vector<std::string>& lines) {
  const InstanceId id = apply(item, server);
  load(id, lines);
  return id;
}

Instance& Host::instance(InstanceId id) {
  auto found = instances_.find(id);
  if (found == instances_.end())
    throw std::out_of_range("hostsim: no live instance " + std::to_string(id));
  return found->second;
}

std::vector<InstanceId> Host::instancesOn(HostItemId item) const {
  auto list = handlersOn_.find(item);
  return list == handlersOn_.end() ? std::vector<InstanceId>{} : list->second;
}

void Host::destroy(InstanceId id) {
  Instance& target = instance(id);
  {
    CallScope calling(*this);
    if (target.ops.destroy) target.ops.destroy(target.data);
  }
  // Reads target.object, so the record may only be erased after this.
  forgetHandler(target.object, id);
  instances_.erase(id);
}

InstanceId Host::copyInstance(InstanceId source, HostItemId item) {
  object(item);
  // This reference stays valid while createAndKeep adds the new record, because inserting into a
  // std::map moves no existing element.
  const Instance& from = instance(source);
  if (!from.ops.copy) throw std::runtime_error("hostsim: '" + from.server + "' has no copy");
  Instance copy;
  copy.object = item;
  copy.server = from.server;
  // The callbacks come from the source's record, so a copy runs no activation of its own.
  copy.ops = from.ops;
  return createAndKeep(std::move(copy), from.data);
}

int Host::load(InstanceId id, const std::vector<std::string>& lines) {
  Instance& target = instance(id);
  // Lives on this stack frame, so the handler can read its lines only during the load call.
  LineReader reader{&lines};
  const HostLoadState state = {nullptr, &reader, readLine};
  CallScope calling(*this);
  return target.ops.load(target.data, &state);
}

std::vector<std::string> Host::save(InstanceId id) {
  Instance& target = instance(id);
  writeLengths_.clear();
  LineWriter writer{&writeLengths_, {}};
  const HostSaveState state = {nullptr, &writer, writeLine};
  CallScope calling(*this);
  target.ops.save(target.data, &state);
  // The move is needed because lines is a member of a local, which a plain return would copy.
  return std::move(writer.lines);
}

}  // namespace hostsim
