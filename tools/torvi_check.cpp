// torvi-check: tells whether, and why not, a TorviControl on CONTROL would bind to TARGET, reading
// both object files with the plug-in's own reader and matcher, and checks a morph object against
// the control.
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include <nlohmann/json.hpp>
#include "tools/cli.h"
#include "tools/file.h"

#include "objfile/objfile.h"
#include "tools/lwo.h"

namespace {

using nlohmann::json;

// The exit statuses. A morph that does not fit also gives 1, even when the control itself binds.
constexpr int kBinds = 0;
constexpr int kDoesNotBind = 1;
constexpr int kBadInput = 2;

// Input that stops the program; main turns it into a message and status 2. A fault inside a point
// list goes into PointList::problem instead, so that check can still report on the other files.
struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using File = FilePtr;

File open(const std::string& path) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) throw InputError(path + ": cannot be opened");
  return file;
}

// An object's first point list as the plug-in reads it. `problem` is set when the plug-in could
// not read it; the points are then those read before the fault.
struct PointList {
  std::string path;
  std::vector<Position> points;
  std::optional<std::string> problem;
};

// Scans the list first to learn its size, then reads the points into a buffer of that size. A file
// that cannot be opened throws, while one whose points cannot be read comes back with `problem`
// set, which callers must test before using the points.
PointList readPoints(const std::string& path) {
  PointList list;
  list.path = path;
  File file = open(path);
  torvi::tools::PointListInfo info;
  try {
    info = torvi::tools::scanPointList(path);
  } catch (const torvi::tools::LwoError& error) {
    list.problem = error.what();
    return list;
  }
  // The reader takes its count as int32_t, so a larger one is refused before the cast below could
  // change it.
  if (info.count > std::numeric_limits<int32_t>::max()) {
    list.problem = "has more points than the plug-in can count";
    return list;
  }
  list.points.resize(size_t(info.count));
  int result = readObjectPoints(file.get(), list.points.data(), int32_t(info.count));
  if (result != kReadOk)
    list.problem = info.truncated ? "ends inside its point list" : "cannot be read";
  return list;
}

double distance(const Position& a, const Position& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                   (a.z - b.z) * (a.z - b.z));
}

// A number printed this way takes at most 16 characters, as in -1.23456789e-308, so three of them
// with brackets and commas fit the buffer.
std::string text(const Position& p) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "(%.9g, %.9g, %.9g)", p.x, p.y, p.z);
  return buffer;
}
json array(const Position& p) { return json::array({p.x, p.y, p.z}); }

struct Options {
  std::string target, control, morph;
  bool json = false;
  size_t maxListed = 10;
};

// Builds the JSON report and the text lines side by side, so both forms tell the same findings,
// and prints one of them at the end. Matching runs only when both point lists could be read;
// otherwise the reasons say which could not, and binds stays false.
int check(const Options& options) {
  PointList target = readPoints(options.target);
  PointList control = readPoints(options.control);
  std::optional<PointList> morph;
  if (!options.morph.empty()) morph = readPoints(options.morph);

  json report;
  std::vector<std::string> lines;
  std::vector<std::string> reasons;  // why it does not bind, for the last line
  // Creates the entry for a role in the report; the morph part below adds its own fields to that
  // entry, so it has to call this first.
  auto describe = [&](const char* role, const PointList& list) {
    json entry = {{"file", list.path}, {"points", list.points.size()}};
    if (list.problem) {
      entry["problem"] = *list.problem;
      lines.push_back(std::string(role) + " " + list.path + ": " + *list.problem);
    } else {
      lines.push_back(std::string(role) + " " + list.path + ": " +
                      std::to_string(list.points.size()) + " points");
    }
    report[role] = entry;
  };
  describe("target", target);
  describe("control", control);

  bool binds = false;
  if (target.problem) reasons.push_back("the plug-in cannot read the target's points");
  if (control.problem) reasons.push_back("the plug-in cannot read the control's points");
  if (!target.problem && !control.problem) {
    int32_t targetCount = int32_t(target.points.size());
    int32_t controlCount = int32_t(control.points.size());
    PositionIndex index{};
    if (!positionIndexBuild(&index, target.points.data(), targetCount, targetCount))
      throw std::runtime_error("out of memory indexing the target's points");
    // Every entry starts as unmatched, so a control point the matcher leaves alone counts as one
    // without a partner.
    std::vector<uint32_t> map(control.points.size(), kUnmatched);
    // Matching reads the control from the file again, so it gets a handle of its own that stands
    // at the beginning.
    File file = open(options.control);
    bool full = matchObjectPoints(file.get(), map.data(), controlCount, &index);

    std::vector<size_t> unmatched;
    // Turns the map round, from control to target into target to controls. If controls 0 to 3 map
    // to 5, 2, 5 and nothing, then 2 is reached by 1, 5 by 0 and 2, and 3 is unmatched. The
    // ordered map lists shared targets in ascending order.
    std::map<uint32_t, std::vector<size_t>> reached;
    for (size_t k = 0; k < map.size(); ++k) {
      if (map[k] == kUnmatched)
        unmatched.push_back(k);
      else
        reached[map[k]].push_back(k);
    }
    size_t hidden = 0;  // target points at a position a lower-numbered point already holds
    // A point is hidden when looking up its position gives another point's number. The lookups
    // need the index, so it is released only after this loop.
    for (int32_t i = 0; i < targetCount; ++i)
      if (positionIndexFind(&index, target.points[size_t(i)]) != uint32_t(i)) ++hidden;
    positionIndexRelease(&index);

    size_t matched = map.size() - unmatched.size();
    report["matched"] = matched;
    lines.push_back("matched: " + std::to_string(matched) + " of " + std::to_string(map.size()) +
                    " control points have a target point at exactly the same rest position");

    json listed = json::array();
    if (!unmatched.empty()) {
      // The count told is the full one; only the listing is cut, and a limit of 0 leaves just the
      // count.
      size_t shown = std::min(unmatched.size(), options.maxListed);
      lines.push_back("unmatched: " + std::to_string(unmatched.size()) +
                      " control points have no equal target point" +
                      (shown ? "; the first " + std::to_string(shown) + ":" : ""));
      for (size_t n = 0; n < shown; ++n) {
        size_t k = unmatched[n];
        const Position& p = control.points[k];
        json entry = {{"control", k}, {"position", array(p)}, {"nearest", nullptr}};
        std::string line = "  control point " + std::to_string(k) + " " + text(p);
        size_t best = 0;
        double bestDistance = std::numeric_limits<double>::infinity();
        // Tries every target point, which is affordable because it is done only for the control
        // points listed. On equal distances the lower-numbered point stays.
        for (size_t t = 0; t < target.points.size(); ++t) {
          double d = distance(p, target.points[t]);
          if (d < bestDistance) {
            bestDistance = d;
            best = t;
          }
        }
        // An empty target leaves the distance infinite, and `nearest` stays null in the report.
        if (std::isfinite(bestDistance)) {
          char number[32];
          std::snprintf(number, sizeof number, "%.3g", bestDistance);
          line += ": nearest target point " + std::to_string(best) + " " +
                  text(target.points[best]) + " at distance " + number;
          entry["nearest"] = {{"target", best},
                              {"position", array(target.points[best])},
                              {"distance", bestDistance}};
        } else {
          line += ": the target has no points";
        }
        lines.push_back(line);
        listed.push_back(entry);
      }
    }
    report["unmatched"] = {{"count", unmatched.size()}, {"first", listed}};

    json shared = json::array();
    size_t sharedCount = 0;
    for (const auto& [t, controls] : reached)
      if (controls.size() > 1) {
        // The count goes on past the limit, so it covers all shared points while the list holds
        // only the first of them.
        if (sharedCount < options.maxListed)
          shared.push_back({{"target", t}, {"controls", controls}});
        ++sharedCount;
      }
    report["shared"] = {{"count", sharedCount}, {"first", shared}};
    if (sharedCount) {
      lines.push_back("shared: " + std::to_string(sharedCount) +
                      " target points are reached by several control points (their mean is "
                      "stored), e.g.:");
      // The text is made from the JSON list, so both show the same points under the same limit.
      for (const json& entry : shared) {
        std::string line = "  target point " + std::to_string(entry["target"].get<uint32_t>()) +
                           " by control points";
        for (const json& k : entry["controls"]) line += " " + std::to_string(k.get<size_t>());
        lines.push_back(line);
      }
    }
    report["hiddenTargetPoints"] = hidden;
    if (hidden)
      lines.push_back("note: " + std::to_string(hidden) +
                      " target points stand where a lower-numbered target point stands; no control "
                      "point drives them");

    binds = full;
    if (!full)
      reasons.push_back(std::to_string(unmatched.size()) + " of its " + std::to_string(map.size()) +
                        " points have no equal target point");
    // An empty control has no unmatched point to complain of, so it is turned down here whatever
    // the matcher returned.
    if (control.points.empty()) {
      binds = false;
      reasons.push_back("the control has no points, so there is nothing to bind");
    }
  }

  // Stays true without a morph, and also when the control could not be read and there is nothing
  // to compare with; binds is false in that case, so the verdict is still negative.
  bool morphFits = true;
  if (morph) {
    describe("morph", *morph);
    json& entry = report["morph"];
    if (morph->problem) {
      morphFits = false;
      reasons.push_back("the morph object's points cannot be read");
    } else if (!control.problem) {
      // Only the number of points decides whether the morph fits. The distances below are for
      // information: a morph equal to its control fits too, with none moved.
      morphFits = morph->points.size() == control.points.size();
      entry["matchesControl"] = morphFits;
      if (morphFits) {
        size_t moved = 0;
        double furthest = 0;
        for (size_t k = 0; k < control.points.size(); ++k) {
          double d = distance(control.points[k], morph->points[k]);
          if (d > 0) ++moved;
          furthest = std::max(furthest, d);
        }
        entry["moved"] = moved;
        entry["maxDistance"] = furthest;
        char number[32];
        std::snprintf(number, sizeof number, "%.3g", furthest);
        lines.push_back("morph: as many points as the control; " + std::to_string(moved) +
                        " of them differ from the control's, by up to " + number);
      } else {
        reasons.push_back("the morph object has " + std::to_string(morph->points.size()) +
                          " points, the control " + std::to_string(control.points.size()) +
                          " (a morph is a reshaped copy of its control, point for point)");
      }
    }
  }

  // The report keeps both values apart: a control that binds with a morph of the wrong size has
  // `binds` true and `ok` false, and the status is 1.
  bool ok = binds && morphFits;
  report["binds"] = binds;
  report["ok"] = ok;
  if (ok) {
    lines.push_back(morph ? "result: the control binds in full and the morph fits it"
                          : "result: the control binds in full");
  } else {
    std::string line = "result: ";
    // When the control binds, the only reasons collected are about the morph, so the same list can
    // follow either wording.
    line += binds ? "the control binds in full, but " : "the control would not bind: ";
    for (size_t i = 0; i < reasons.size(); ++i) line += (i ? "; " : "") + reasons[i];
    lines.push_back(line);
  }
  report["reasons"] = reasons;

  if (options.json)
    std::cout << report.dump(2) << "\n";
  else
    for (const std::string& line : lines) std::cout << line << "\n";
  return ok ? kBinds : kDoesNotBind;
}

// Prints nothing on standard output unless the whole list could be read, so a script never takes
// part of a list for all of it.
int printPoints(const std::string& path) {
  PointList list = readPoints(path);
  if (list.problem) throw InputError(path + ": " + *list.problem);
  std::printf("%zu\n", list.points.size());
  for (const Position& p : list.points) std::printf("%.9g %.9g %.9g\n", p.x, p.y, p.z);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Tells whether a TorviControl on CONTROL would bind to TARGET, and why not: both object "
      "files are read as the plug-in reads them. Exit status 0 when the control binds in full "
      "(and MORPH, if given, has as many points as the control), 1 when not, 2 on bad input."};
  Options options;
  std::vector<std::string> files;
  std::string pointsFile;
  // None is allowed here because --points goes without them; the need for at least two is checked
  // after parsing.
  app.add_option("files", files, "TARGET CONTROL [MORPH] object files")->expected(0, 3);
  app.add_flag("--json", options.json, "Report as JSON, for scripts");
  app.add_option("--list", options.maxListed, "List at most this many unmatched and shared points")
      ->capture_default_str();
  app.add_option("--points", pointsFile,
                 "Print FILE's first point list: its count, then one point a line");
  if (auto status = torvi::tools::parseCommandLine(app, argc, argv)) return *status;

  // Whatever is thrown as a std::exception, lack of memory included, ends with status 2, so a
  // script can tell a check that could not be made from a control that does not bind.
  try {
    if (!pointsFile.empty()) {
      if (!files.empty()) throw InputError("--points takes one file and no other arguments");
      return printPoints(pointsFile);
    }
    if (files.size() < 2) throw InputError("give TARGET and CONTROL (and optionally MORPH)");
    options.target = files[0];
    options.control = files[1];
    if (files.size() > 2) options.morph = files[2];
    return check(options);
  } catch (const std::exception& error) {
    std::cerr << "torvi-check: " << error.what() << "\n";
    return kBadInput;
  }
}
