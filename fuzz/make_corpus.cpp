// Writes the seed corpus of the fuzz targets: small object files that take the reader down each
// of its paths, and scene blocks from plain to hostile. Run from the project root after changing
// a seed, and commit the result:  build/<dir>/fuzz/fuzz_make_corpus fuzz/corpus
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/objwriter.h"

namespace {

using objwriter::Bytes;
using objwriter::Form;
using objwriter::ObjectWriter;
using objwriter::Point;

// The objfile target's six parameter bytes: expected count, search count, map length.
Bytes withParameters(uint16_t expected, uint16_t search, uint16_t mapLength, const Bytes& file) {
  Bytes input;
  objwriter::appendU16(input, expected);
  objwriter::appendU16(input, search);
  objwriter::appendU16(input, mapLength);
  input.insert(input.end(), file.begin(), file.end());
  return input;
}

void write(const std::filesystem::path& path, const Bytes& bytes) {
  objwriter::writeBytes(path.string(), bytes);
}

void write(const std::filesystem::path& path, const std::string& text) {
  write(path, Bytes(text.begin(), text.end()));
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path root = argc > 1 ? argv[1] : "fuzz/corpus";
  auto objects = root / "objfile";
  auto scenes = root / "scene_lines";
  std::filesystem::create_directories(objects);
  std::filesystem::create_directories(scenes);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<Point> four{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  std::vector<Point> odd{{-0.0f, 0, 0}, {0, 0, 0}, {nan, 1, 2}, {1, 0, 0}, {1, 0, 0}};
  write(objects / "points_only", withParameters(4, 4, 4, ObjectWriter().points(four).bytes()));
  write(objects / "layers_and_polygons", withParameters(4, 4, 4,
                                                        ObjectWriter()
                                                            .chunk("TAGS", {'D', 'e', 'f', 0, 0})
                                                            .layer(0, "base")
                                                            .points(four)
                                                            .polygons({{0, 1, 2, 3}})
                                                            .layer(1, "next", 0)
                                                            .points({{5, 5, 5}})
                                                            .bytes()));
  write(objects / "old_form", withParameters(4, 2, 4,
                                             ObjectWriter(Form::kLwob)
                                                 .chunk("SRFS", {'S', 0})
                                                 .points(four)
                                                 .polygons({{0, 1, 2}, {2, 3, 0}})
                                                 .bytes()));
  write(objects / "zeros_nan_duplicates",
        withParameters(5, 0xFFFF, 3, ObjectWriter().points(odd).bytes()));
  write(objects / "empty_list", withParameters(0, 0, 0, ObjectWriter().points({}).bytes()));
  write(objects / "wrong_count", withParameters(3, 3, 4, ObjectWriter().points(four).bytes()));
  Bytes cut = ObjectWriter().points(four).bytes();
  cut.resize(cut.size() - 7);
  write(objects / "cut_in_points", withParameters(4, 4, 4, cut));
  write(objects / "negative_size",
        withParameters(4, 4, 4,
                       ObjectWriter().chunkWithSize("TAGS", 0xFFFFFFFEu, {}).points(four).bytes()));
  write(objects / "size_past_end",
        withParameters(4, 4, 4, ObjectWriter().chunkWithSize("TAGS", 0x7FFFFFFFu, {1}).bytes()));
  write(objects / "no_points", withParameters(0, 0, 1, ObjectWriter().layer(0).bytes()));

  // The reader takes 512 points a block: these seeds reach the blocks after the first, which
  // mutations of the small seeds above hardly ever grow into.
  auto grid = [](int count) {
    std::vector<Point> points;
    for (int i = 0; i < count; ++i)
      points.push_back({float(i % 16), float(i / 16 % 16), float(i / 256) + 0.5f});
    return points;
  };
  const std::vector<Point> many = grid(1100);  // two full blocks and part of a third
  write(objects / "three_blocks",
        withParameters(1100, 1100, 1100, ObjectWriter().layer(0).points(many).bytes()));
  // Points of the second block that stand where points of the first do: the lower index wins.
  std::vector<Point> repeated = grid(600);
  for (size_t k = 0; k < 88; ++k) repeated[512 + k] = repeated[k * 5];
  write(objects / "repeats_across_blocks",
        withParameters(600, 600, 600, ObjectWriter().points(repeated).bytes()));
  // Only part of the first block searched, and a map that ends inside the second block.
  write(objects / "partial_search_short_map",
        withParameters(1100, 520, 700, ObjectWriter().points(many).bytes()));
  Bytes cutLate = ObjectWriter().points(grid(700)).bytes();
  cutLate.resize(cutLate.size() - 100 * 12 - 5);  // inside point 599
  write(objects / "cut_in_second_block", withParameters(700, 700, 700, cutLate));

  write(scenes / "plain", std::string("Skin\nSkinMorph\n1\n0.000000\n1.570955\n1.000000\n"));
  write(scenes / "none_names", std::string("none\nnone\n2\n0.5\n-0.5\n0.25\n"));
  write(scenes / "missing_lines", std::string("Target\nMorph\n"));
  write(scenes / "long_name",
        std::string(200, 'N') + "\n" + std::string(79, 'M') + "\n0\n1\n2\n3\n");
  write(scenes / "garbage_numbers", std::string("a\nb\n-7\n1e400\nnan\n-inf\n"));
  write(scenes / "huge_numbers", std::string("a\nb\n99999999999\n1e300\n-1e308\n0x1p-1074\n"));
  write(scenes / "empty", std::string());

  // The host's scene files: one seed per version and per kind of block, and the faults.
  auto files = root / "scene_file";
  std::filesystem::create_directories(files);
  const std::string channel =
      "Channel 4\n{ Envelope\n  2\n  Key 0 0 0 1 0 0 0 0 0\n"
      "  Key 1.5707963 1 0 1 0 0 0 0 0\n  Behaviors 1 4\n}\n";
  write(files / "v5_rig",
        "LWSC\n5\n\nFirstFrame 0\nLastFrame 30\nFrameStep 1\nFramesPerSecond 29.97\n\n"
        "LoadObjectLayer 1 10000000 Objects\\bulge.lwo\nParentItem 10000001\n"
        "Plugin DisplacementHandler 1 TorviMorph\nEndPlugin\n"
        "LoadObjectLayer 2 10000001 lower arm.lwo\nObjectMotion\nNumChannels 9\n" +
            channel +
            "PivotPosition 0 -4 0\n"
            "Plugin DisplacementHandler 1 TorviControl\nskin\nbulge\n1\n0.000000\n1.570955\n"
            "1.000000\nEndPlugin\nPlugin ItemMotionHandler 2 LW_Jiggle\nEndPlugin\n"
            "AddBone 40000000\nBoneName B\n"
            "AddNullObject 10000002 Null\n"
            "{ Nested\n  { Inner\n  }\n}\n"
            "AddLight 20000000\nLightMotion\nNumChannels 1\nChannel 0\n{ Envelope\n  0\n}\n"
            "Plugin LightHandler 1 DistantLight\nEndPlugin\n");
  write(files / "v3_parents",
        "LWSC\r\n3\r\n\r\nLoadObjectLayer 1 a.lwo\r\nParentItem 10000001\r\n"
        "LoadObjectLayer 1 a.lwo\r\nObjectMotion\r\nNumChannels 9\r\nChannel 0\r\n"
        "{ Envelope\r\n  3\r\n  Key 0 0 1 0 0 0 0 1 0\r\n  Key 1 0.5 5 0.2 0.1 -0.3 0.4 0 0\r\n"
        "  Key 0 1 3 0 0 0 0 0 0\r\n  Behaviors 2 3\r\n  Plugin ChannelHandler 1 LW_Expression\r\n"
        "  EndPlugin\r\n}\r\nGoalItem 10000000\r\nHController 1\r\n");
  write(files / "v2_motion",
        "LWSC\n2\n\nFirstFrame 1\nLastFrame 10\nLoadObject base.lwo\nLoadObject tip.lwo\n"
        "ObjectMotion (unnamed)\n  9\n  2\n  1 0 0 0 0 0\n  3 1 0 0.5 -0.25 1\n  0\n  0\n"
        "  0\n  1\n  90 0 0 0 0 0\n  0\n  0\n  0\n  0\nPre/PostBehavior 2 5 1 1 0 3\n"
        "PivotPoint 0 -4 0.5\nParentObject 1\n");
  write(files / "truncated_envelope",
        "LWSC\n4\nLoadObjectLayer 1 10000000 a.lwo\nObjectMotion\nChannel 0\n{ Envelope\n  3\n"
        "  Key 0 0 0 0 0 0 0 0 0\n");
  write(files / "version_1", "LWSC\n1\nLoadObject a.lwo\n");
  write(files / "hostile_numbers",
        "LWSC\n5\nFramesPerSecond 1e-320\nLastFrame 2147483647\n"
        "LoadObjectLayer 1 10000000 a.lwo\nPivotPosition 1e999 nan -inf\n");
  // Deep hierarchies, listed child before parent, each level keyed and scaled, so that a campaign
  // reaches the hierarchy's walk and the bound of the world transforms; and the same ending in a
  // ring of parents.
  auto chain = [](size_t depth, bool ring) {
    std::string text = "LWSC\n5\n\nFirstFrame 0\nLastFrame 60\nFramesPerSecond 30\n\n";
    for (size_t i = 0; i < depth; ++i) {
      char id[16], parent[16];
      std::snprintf(id, sizeof id, "%08zX", 0x10000000u + i);
      std::snprintf(parent, sizeof parent, "%08zX", 0x10000000u + (i + 1 < depth ? i + 1 : 0));
      text += std::string("LoadObjectLayer 1 ") + id + " level.lwo\nObjectMotion\nNumChannels 9\n" +
              "Channel 0\n{ Envelope\n  2\n  Key 0 0 3 0 0 0 0 0 0\n  Key 1 2 3 0 0 0 0 0 0\n" +
              "  Behaviors 1 1\n}\nChannel 6\n{ Envelope\n  1\n  Key 1.5 0 3 0 0 0 0 0 0\n" +
              "  Behaviors 1 1\n}\n";
      if (i + 1 < depth || ring) text += std::string("ParentItem ") + parent + "\n";
    }
    return text;
  };
  write(files / "deep_chain", chain(40, false));
  write(files / "deep_ring", chain(40, true));
  // Plug-in blocks of every kind on copies of one name, with old CR-only line ends.
  std::string blocks = "LWSC\r4\r\rFirstFrame 0\rLastFrame 2\r";
  for (int i = 0; i < 4; ++i)
    blocks += "LoadObjectLayer 1 1000000" + std::to_string(i) + " Objects\\skin.lwo\r" +
              (i == 0 ? "Plugin DisplacementHandler 1 TorviPoints\rEndPlugin\r"
                      : "Plugin DisplacementHandler 1 TorviControl\rskin\rskin (3)\r2\r"
                        "0.000000\r1.570955\r1.000000\rEndPlugin\r"
                        "Plugin DisplacementHandler 2 TorviMorph\rEndPlugin\r"
                        "Plugin CustomObjHandler 3 Someone\r  { kept\rEndPlugin\r"
                        "ParentItem 10000000\r");
  write(files / "plugin_blocks", blocks);
  return 0;
}
