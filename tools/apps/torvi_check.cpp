// torvi-check: tells whether, and why not, a TorviControl on CONTROL would bind to TARGET, reading
// both object files with the plug-in's own reader and matcher, and checks a morph object against
// the control; or checks every control of a scene at once, with the slots and the evaluation
// order.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include <nlohmann/json.hpp>
#include "tools/apps/cli.h"

#include "tools/check/bind_report.h"
#include "tools/check/check_pair.h"
#include "tools/check/check_reader.h"
#include "tools/check/check_scene.h"
#include "tools/check/json_report.h"
#include "tools/check/text_report.h"
#include "tools/formats/scene_file.h"
#include "tools/scene/scene.h"

namespace {

using nlohmann::json;
using torvi::tools::oneLine;
using torvi::tools::check::InputError;
namespace check = torvi::tools::check;

constexpr int kBinds = 0;
constexpr int kDoesNotBind = 1;
constexpr int kBadInput = 2;

struct Options {
  std::vector<std::string> files;
  bool json = false;
  size_t maxListed = 10;
  std::string order;  // a scene's evaluation order instead of its own: NAME,NAME,...
  std::string html;   // the bind report's page, if asked for
};

// Every point, for the bind report: the page lists them all whatever --list says.
constexpr size_t kAllPoints = std::numeric_limits<size_t>::max();

// Names in a report may hold any bytes; a file name need not be UTF-8.
void print(const json& report) {
  std::cout << report.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
}

void print(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) std::cout << line << "\n";
}

// The object files given: target, control and, if given, morph, read as the plug-in reads them.
struct ObjectFiles {
  check::PointList target, control;
  std::optional<check::PointList> morph;

  check::PairFiles pair() const {
    return {&target, &control, morph ? &*morph : nullptr, {}, {}, {}};
  }
};

ObjectFiles readObjectFiles(const std::vector<std::string>& paths) {
  ObjectFiles files{check::readPoints(paths[0]), check::readPoints(paths[1]), std::nullopt};
  if (paths.size() > 2) files.morph = check::readPoints(paths[2]);
  return files;
}

// The pair's record told as asked: the bind report with every point, then JSON or lines.
void reportPair(const Options& options, const ObjectFiles& files, const check::PairCheck& pair) {
  const check::PairLabels labels{oneLine(files.target.path), oneLine(files.control.path),
                                 files.morph ? oneLine(files.morph->path) : ""};
  if (!options.html.empty())
    check::writePairReport(options.html, check::pairJson(pair, kAllPoints));
  if (options.json) {
    std::vector<std::string> objects = {files.control.path, files.target.path};
    if (files.morph) objects.push_back(files.morph->path);
    json report = check::pairJson(pair, options.maxListed);
    report["findings"] = check::findingsJson(check::pairFindings(pair, labels.control, objects));
    print(report);
  } else {
    print(check::pairLines(pair, labels, options.maxListed));
  }
}

// Refused before a byte is read unless it is a regular file: a FIFO or a device may never end.
void refuseObjectFile(const std::string& path) {
  torvi::tools::RegularFile file = check::openRegular(path);
  char magic[4] = {};
  const bool object =
      std::fread(magic, 1, 4, file.stream.get()) == 4 && std::memcmp(magic, "FORM", 4) == 0;
  if (object)
    throw InputError(oneLine(path) +
                     ": is an object file, not a scene; give TARGET and CONTROL (and "
                     "optionally MORPH) to check two object files");
}

// The scene file, in the evaluation order --order gives (if it does).
torvi::tools::Scene readSceneFile(const Options& options) {
  const std::string& path = options.files[0];
  refuseObjectFile(path);
  torvi::tools::Scene scene = torvi::tools::loadSceneFile(path);
  if (!options.order.empty())
    torvi::tools::setOrder(scene, torvi::tools::splitNames(options.order), "--order");
  return scene;
}

// The scene's record told as asked: the bind report with every point, then JSON or lines.
void reportScene(const Options& options, const torvi::tools::Scene& scene,
                 const check::SceneCheck& checked) {
  if (!options.html.empty())
    check::writeSceneReport(options.html, scene, check::sceneJson(scene, checked, kAllPoints));
  if (options.json)
    print(check::sceneJson(scene, checked, options.maxListed));
  else
    print(check::sceneLines(scene, checked, options.maxListed));
}

int checkSceneFile(const Options& options) {
  const torvi::tools::Scene scene = readSceneFile(options);
  const check::SceneCheck checked = check::checkScene(scene);
  reportScene(options, scene, checked);
  return checked.ok ? kBinds : kDoesNotBind;
}

int checkObjectFiles(const Options& options) {
  const ObjectFiles files = readObjectFiles(options.files);
  const check::PairCheck pair = check::checkPair(files.pair());
  reportPair(options, files, pair);
  return pair.ok ? kBinds : kDoesNotBind;
}

int printPoints(const std::string& path) {
  check::PointList list = check::readPoints(path);
  if (list.problem) throw InputError(oneLine(path) + ": " + *list.problem);
  std::printf("%zu\n", list.points.size());
  for (const Position& p : list.points) std::printf("%.9g %.9g %.9g\n", p.x, p.y, p.z);
  return 0;
}

// No point list can hold more points than the plug-in counts, so a larger number is a mistake
// rather than "all"; a sign is one too.
size_t parseListed(const std::string& text) {
  long long value = -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0 ||
      value > std::numeric_limits<int32_t>::max())
    throw InputError("--list: expected a whole number from 0 to " +
                     std::to_string(std::numeric_limits<int32_t>::max()) + ", found \"" +
                     oneLine(text) + "\"");
  return size_t(value);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Tells whether a TorviControl on CONTROL would bind to TARGET, and why not: both object "
      "files are read as the plug-in reads them. Given a scene file (.lws or .json) instead, "
      "checks every TorviControl in it, the slots and the evaluation order. Exit status 0 when "
      "every control binds in full (and each morph fits it; in a scene, the order lets each "
      "frame stand alone), 1 when not, 2 on bad input."};
  Options options;
  std::string pointsFile, listed = "10";
  app.add_option("files", options.files, "TARGET CONTROL [MORPH] object files, or one SCENE file")
      ->expected(0, 3);
  app.add_flag("--json", options.json, "Report as JSON, for scripts");
  app.add_option("--html", options.html,
                 "Also write the bind report: a page that shows every control's matched and "
                 "unmatched points in 3-D (one HTML file, opens from the disk)");
  app.add_option("--list", listed,
                 "List at most this many unmatched and shared points (per control) [10]");
  app.add_option("--points", pointsFile,
                 "Print FILE's first point list: its count, then one point a line");
  app.add_option("--order", options.order,
                 "A scene's evaluation order, NAME,NAME,... (every object once), instead of the "
                 "scene's own");
  if (auto status = torvi::tools::parseCommandLine(app, argc, argv)) return *status;

  try {
    options.maxListed = parseListed(listed);
    if (!pointsFile.empty()) {
      if (!options.html.empty()) throw InputError("--html is for a pair of files or a scene");
      if (!options.files.empty())
        throw InputError("--points takes one file and no other arguments");
      return printPoints(pointsFile);
    }
    if (options.files.empty())
      throw InputError("give TARGET and CONTROL (and optionally MORPH), or a SCENE file");
    if (options.files.size() == 1) return checkSceneFile(options);
    if (!options.order.empty()) throw InputError("--order is for a scene file");
    return checkObjectFiles(options);
  } catch (const std::exception& error) {
    // Every refusal is one line, whatever the names in it hold.
    std::cerr << "torvi-check: " << oneLine(error.what()) << "\n";
    return kBadInput;
  }
}
