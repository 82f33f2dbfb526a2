// torvi-cache: looks into, joins, compares and converts point caches (MDD, PC2) without the
// plug-in or the emulator: the caches of a bake run in chunks on a farm become the one cache a
// single run writes, and a farm bake can be checked against a local one.
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "tools/apps/cli.h"

#include "tools/common/paths.h"

#include "tools/cache/cache.h"
#include "tools/cache/convert.h"
#include "tools/cache/diff.h"
#include "tools/cache/join.h"
#include "tools/common/staged.h"
#include "tools/common/text.h"

namespace {

using namespace torvi::tools;

// The same status that parseCommandLine gives a usage error.
constexpr int kBadInput = 2;
// Kept apart from kBadInput, so that a script can tell caches that differ from a comparison that
// failed.
constexpr int kBeyondTolerance = 1;

// The caches' values are floats: written as floats, they read back as the numbers in the file.
using FloatJson = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t,
                                       std::uint64_t, float>;

std::string point(const std::array<float, 3>& p) {
  return "(" + formatNumber(p[0]) + ", " + formatNumber(p[1]) + ", " + formatNumber(p[2]) + ")";
}

// ---- info --------------------------------------------------------------------------------------

struct Info {
  CacheHeader header;
  std::optional<Bounds> first, last;  // absent without frames
};

// Reads at most two frames however long the cache is: the first, then the last by a seek. Without
// frames both bounds stay absent.
Info readInfo(const std::string& path) {
  CacheReader reader(path);
  Info info{reader.header(), {}, {}};
  if (info.header.frames == 0) return info;
  // Three words a point, and the cast comes first so that the product is worked out in size_t. The
  // one buffer serves both frames.
  std::vector<CacheWord> frame(size_t(info.header.points) * 3);
  reader.read(frame);
  info.first.emplace().add(frame);
  // With a single frame the buffer still holds it, and last gets the same bounds as first.
  if (info.header.frames > 1) {
    reader.seek(info.header.frames - 1);
    reader.read(frame);
  }
  info.last.emplace().add(frame);
  return info;
}

// When no point went into the box, min and max are not shown, but the count of points left out
// still is: "none (3 points not finite, left out)".
std::string boundsText(const Bounds& bounds) {
  std::string text = bounds.boxed ? point(bounds.min) + " to " + point(bounds.max) : "none";
  if (bounds.nonFinite)
    text += " (" + std::to_string(bounds.nonFinite) +
            (bounds.nonFinite == 1 ? " point" : " points") + " not finite, left out)";
  return text;
}

// null stands both for a cache without frames and for a frame in which no point could be boxed.
FloatJson boundsJson(const std::optional<Bounds>& bounds) {
  if (!bounds || bounds->boxed == 0) return nullptr;
  return {{"min", bounds->min}, {"max", bounds->max}, {"nonFinite", bounds->nonFinite}};
}

// Text and JSON differ in detail: for an MDD the JSON lists the time of each frame, the text just
// the first, the last and their mean distance.
void printInfo(const std::string& path, const Info& info, bool asJson) {
  const CacheHeader& h = info.header;
  if (asJson) {
    FloatJson out = {{"file", path},
                     {"format", formatName(h.format)},
                     {"frames", h.frames},
                     {"points", h.points}};
    if (h.format == CacheFormat::kMdd) {
      out["times"] = h.times;
    } else {
      out["firstFrame"] = h.firstFrame;
      out["step"] = h.step;
    }
    out["bounds"] = {{"first", boundsJson(info.first)}, {"last", boundsJson(info.last)}};
    // dump escapes line breaks in the path itself, so the path goes in as given, where the text
    // form needs oneLine.
    std::cout << out.dump(2) << "\n";
    return;
  }
  std::cout << "file: " << oneLine(path) << "\nformat: " << formatName(h.format)
            << "\nframes: " << h.frames << "\npoints: " << h.points << "\n";
  if (h.format == CacheFormat::kMdd) {
    std::cout << "times: ";
    // The cases of 0 and 1 frames come first because the spacing divides by frames - 1, the number
    // of gaps: 5 frames from 0 to 2 s are 0.5 s apart. It is a mean, so uneven times do not show.
    // The difference is taken in double and rounded to float once, at the end.
    if (h.frames == 0)
      std::cout << "none\n";
    else if (h.frames == 1)
      std::cout << formatNumber(h.times.front()) << " s\n";
    else
      std::cout << formatNumber(h.times.front()) << " to " << formatNumber(h.times.back()) << " s, "
                << formatNumber(float((double(h.times.back()) - double(h.times.front())) /
                                      double(h.frames - 1)))
                << " s apart\n";
  } else {
    std::cout << "first frame: " << formatNumber(h.firstFrame) << "\nstep: " << formatNumber(h.step)
              << "\n";
    // The last frame lies frames - 1 steps after the first: 10 frames from 0 with step 0.5 end at
    // 4.5. An empty cache has no last frame to work out.
    if (h.frames > 0)
      std::cout << "range: frames " << formatNumber(h.firstFrame) << " to "
                << formatNumber(double(h.firstFrame) + double(h.frames - 1) * double(h.step))
                << "\n";
  }
  // readInfo sets both bounds or neither, so testing first covers last as well.
  if (info.first) {
    std::cout << "bounds of the first frame: " << boundsText(*info.first) << "\n";
    std::cout << "bounds of the last frame: " << boundsText(*info.last) << "\n";
  }
}

// ---- diff --------------------------------------------------------------------------------------

std::string describe(const std::string& path, const CacheHeader& h) {
  return oneLine(path) + " (" + formatName(h.format) + ", " + std::to_string(h.frames) +
         " frames, " + std::to_string(h.points) + " points)";
}

// Prints both headers, then a line for each frame that diffCaches reports through the callback,
// then the overall result and the verdict. Returns the exit status; bad input leaves as an
// exception for main to report.
int runDiff(const std::string& a, const std::string& b, std::optional<double> tolerance) {
  const CacheHeader names = CacheReader(a).header();  // frames are named as A names them
  std::cout << "a: " << describe(a, names) << "\nb: " << describe(b, CacheReader(b).header())
            << "\n";
  CacheDiff diff = diffCaches(a, b, [&](size_t f, const Distance& d) {
    std::cout << names.frameName(f) << ": largest " << formatNumber(d.largest) << " (point "
              << d.point << "), rms " << formatNumber(d.rms()) << "\n";
  });
  const double size = diff.bounds.size();
  // The default grows with the rig, so that one rule suits small and large objects: a size of 8
  // allows 8e-6. A tolerance given by the user is a plain distance and is not scaled.
  const double limit = tolerance ? *tolerance : 1e-6 * size;
  const Distance& all = diff.overall;
  // Without frames or points there is no worst point to name; the tolerance line and the status
  // still follow.
  if (diff.a.frames == 0 || diff.a.points == 0) {
    std::cout << "overall: no points to compare\n";
  } else {
    std::cout << "overall: largest " << formatNumber(all.largest) << " in "
              << diff.a.frameName(all.frame) << ", point " << all.point << "; rms "
              << formatNumber(all.rms()) << "\n";
  }
  // A distance equal to the limit passes, so equal caches are within a tolerance of 0.
  const bool within = all.largest <= limit;
  std::cout << "tolerance: " << formatNumber(limit);
  if (!tolerance) std::cout << " (1e-6 of the rig's size, " << formatNumber(size) << ")";
  std::cout << ": " << (within ? "within" : "beyond") << "\n";
  return within ? 0 : kBeyondTolerance;
}

// ---- convert -----------------------------------------------------------------------------------

void runConvert(const std::string& in, const std::string& out, std::optional<double> fps) {
  const std::optional<CacheFormat> to = formatOfExtension(torvi::tools::pathFromUtf8(out));
  if (!to)
    throw OptionError(out + ": name the converted cache .mdd or .pc2, the format it is to have");
  const CacheFormat from = CacheReader(in).header().format;
  if (from == *to)
    throw OptionError(in + ": is a " + std::string(formatName(from)) + " cache already; " + out +
                      " would be a copy");
  // An MDD keeps times and a PC2 frame numbers, so both directions need the rate: at 24 frames per
  // second, frame 12 is 0.5 s.
  if (!fps)
    throw OptionError(std::string("--fps: needed to make ") +
                      (from == CacheFormat::kPc2 ? "the MDD's times from the PC2's frames"
                                                 : "the PC2's frames from the MDD's times") +
                      " (e.g. --fps 24)");
  StagedOutput staged;
  convertCache(in, torvi::tools::pathFromUtf8(out), *fps, staged);
  // Reached only when the whole conversion has succeeded; an exception from convertCache skips it.
  staged.commit();
}

}  // namespace

// Parses into the variables below, which the subcommands' options are bound to, runs the chosen
// subcommand and turns its outcome into the exit status: 0 for success, 1 from diff alone, 2 for
// bad input and failures.
int main(int argc, char** argv) {
  CLI::App app{"Looks into, joins, compares and converts point caches (MDD and PC2)."};
  // Exactly one subcommand must be given, so the chain of tests below needs no final else.
  app.require_subcommand(1);
  std::string infoPath, joinOut, diffA, diffB, convertIn, convertOut;
  std::vector<std::string> chunks;
  std::optional<double> tolerance, fps;
  bool asJson = false;

  CLI::App* info = app.add_subcommand(
      "info",
      "Format, frames, points, times or first frame and step, and the bounds of the first "
      "and last frame");
  info->add_option("file", infoPath, "Point cache (.mdd or .pc2)")->required();
  info->add_flag("--json", asJson, "Write it as one JSON object");

  CLI::App* join = app.add_subcommand(
      "join", "Join the caches of chunks of one bake into the cache of the whole range");
  join->add_option("out", joinOut, "The joined cache")->required();
  join->add_option("chunks", chunks, "The chunks' caches, in any order")->required();

  CLI::App* diff = app.add_subcommand(
      "diff",
      "Compare two caches of one object, frame by frame; exit 0 within the tolerance, 1 "
      "beyond it, 2 on bad input");
  diff->add_option("a", diffA, "One cache")->required();
  diff->add_option("b", diffB, "The other (of either format)")->required();
  diff->add_option("--tolerance", tolerance,
                   "Largest distance allowed (default: 1e-6 of the rig's size)")
      ->check(CLI::NonNegativeNumber);

  CLI::App* convert = app.add_subcommand("convert", "Convert a cache between MDD and PC2");
  convert->add_option("in", convertIn, "The cache to convert")->required();
  convert->add_option("out", convertOut, "The converted cache, named .mdd or .pc2")->required();
  convert->add_option("--fps", fps, "Frames per second, to make times from frames or back")
      ->check(CLI::PositiveNumber);

  // Has to be set before parsing, since parseCommandLine prints errors through app.exit, which
  // uses it. oneLine keeps the message on one line even when it quotes an odd argument.
  app.failure_message([](const CLI::App*, const CLI::Error& error) {
    return "torvi-cache: " + oneLine(error.what()) + " (see --help)\n";
  });
  if (auto status = parseCommandLine(app, argc, argv)) return *status;
  // "nan" can be read as a number, but comparisons with it are false, so runDiff would call any
  // two caches beyond the tolerance, even equal ones.
  if (tolerance && std::isnan(*tolerance)) {
    std::cerr << "torvi-cache: --tolerance: expected a distance of 0 or more\n";
    return kBadInput;
  }

  try {
    // A subcommand converts to true when it was given on the command line.
    if (*info) {
      printInfo(infoPath, readInfo(infoPath), asJson);
    } else if (*join) {
      StagedOutput staged;
      joinCaches(torvi::tools::pathFromUtf8(joinOut), chunks, staged);
      // As in runConvert, the commit comes after joinCaches has returned, so a failed join does
      // not get this far.
      staged.commit();
    } else if (*diff) {
      // Returns at once because the status may be 1; the other branches go on to the 0 below.
      return runDiff(diffA, diffB, tolerance);
    } else if (*convert) {
      runConvert(convertIn, convertOut, fps);
    }
    return 0;
  } catch (const CacheError& error) {
    std::cerr << "torvi-cache: " << oneLine(error.what()) << "\n";
  } catch (const OutputError& error) {
    std::cerr << "torvi-cache: " << oneLine(error.what()) << "\n";
  } catch (const OptionError& error) {
    std::cerr << "torvi-cache: " << oneLine(error.what()) << "\n";
  } catch (const std::bad_alloc&) {
    // bad_alloc is a std::exception too, so its handler has to stand before the general one for
    // this wording to be used.
    std::cerr << "torvi-cache: not enough memory for these caches\n";
  } catch (const std::exception& error) {
    std::cerr << "torvi-cache: " << oneLine(error.what()) << "\n";
  }
  // The handlers all end up here, so a failed diff gives 2 and cannot be taken for the 1 of caches
  // that differ.
  return kBadInput;
}
