// Writes the seed corpus of the fuzz targets: small object files that take the reader down each
// of its paths, and scene blocks from plain to hostile. Run from the project root after changing
// a seed, and commit the result:  build/<dir>/fuzz/fuzz_make_corpus fuzz/corpus
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "hostsim/objwriter.h"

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
                                             ObjectWriter(Form::Lwob)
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
  return 0;
}
