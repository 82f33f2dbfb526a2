// The emulator's settings panels: what the scripted user does with a panel, what the user saw of
// each panel and control, and the desk that keeps them (the state behind "LWPanelServices").
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "hostsim/motion.h"

namespace hostsim {

// What the scripted user does with the settings panel. Item lists are picked by object name
// ("" picks no item); values are typed as given; confirm or cancel closes it.
struct PanelUser {
  std::map<std::string, std::string> items;  // label -> object name, for "LWListControl"
  std::map<std::string, int> integers;       // label -> value, for "ChoiceControl" etc.
  std::map<std::string, double> floats;      // label -> value, for "FloatControl", "PercentControl"
  bool confirm = true;
};

// What the user saw: one record per control added, in order.
struct PanelControlRecord {
  std::string typeName;
  std::string label;
  std::array<intptr_t, 6> description{};  // the description words at panelAddControl
  std::vector<std::string> choices;       // "ChoiceControl": the strings of word 1
  int32_t valueType = 0;                  // type code of the last value set
  int32_t integer = 0;                    // last integer set
  Vec3 reals{};                           // last float (reals[0]) or float vector set
  int setCount = 0;
  int getCount = 0;      // controlGet calls that read the value
  bool entered = false;  // the scripted user typed or picked a value into it
};
struct PanelRecord {
  std::string title;
  int openFlags = 0;
  bool opened = false;
  int openResult = 0;  // what panelOpen gave: 1 confirmed, 0 cancelled
  bool destroyed = false;
  std::vector<PanelControlRecord> controls;
};

class Host;
struct EmulatedPanel;

// One run of the panel activation with a scripted user: which of the user's entries reached a
// control, and whether a panel was opened.
struct PanelSession {
  const PanelUser* user = nullptr;
  std::set<std::string> applied;  // "items:LABEL", "integers:LABEL", "floats:LABEL"
  bool opened = false;
};

// The panels of one host: the records of what the user saw, the panels the module holds open,
// and the session of the scripted user, if one is running.
class PanelDesk {
 public:
  PanelDesk();
  ~PanelDesk();
  PanelDesk(const PanelDesk&) = delete;
  PanelDesk& operator=(const PanelDesk&) = delete;

  const std::vector<PanelRecord>& records() const { return records_; }
  size_t created() const { return created_; }
  size_t open() const { return live_.size(); }
  // Closes every panel the module left open (at the host's end).
  void closeAll();

  // Runs `activate` with `user` as the session's scripted user; checks, once a panel was opened,
  // that every entry of the user reached a control of its kind.
  int runSession(const std::function<int()>& activate, const PanelUser& user);

  // The service functions' side.
  EmulatedPanel* create(Host& host, const char* title);
  void destroy(EmulatedPanel& panel);
  PanelRecord& record(const EmulatedPanel& panel);
  PanelSession* session() const { return session_; }

 private:
  // Drops the records that drop(index) names; the open panels keep finding their own.
  void dropRecords(const std::function<bool(size_t)>& drop);

  std::vector<PanelRecord> records_;
  size_t created_ = 0;
  std::vector<std::unique_ptr<EmulatedPanel>> live_;
  PanelSession* session_ = nullptr;
};

}  // namespace hostsim
