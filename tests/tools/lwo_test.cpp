// The tools' own object-file reader: points and polygons of both forms, as torvi-run draws and
// exports them.
#include "tools/formats/lwo.h"
#include "../fixtures.h"
#include "objfile/chunks.h"

#include "tools_support.h"

#include <sys/stat.h>

namespace {

using namespace tools_test;
using torvi::tools::LwoError;
using torvi::tools::readMesh;

// The first point list as every reader's scan finds it in the file at path.
PointListScan scanPointList(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    // ADD_FAILURE, because a fatal assertion does not compile in a function that returns a value.
    // The empty scan lets the test run on, already marked as failed.
    ADD_FAILURE() << path << " cannot be opened";
    return PointListScan{};
  }
  PointListScan scan = scanFileForPointList(file, int64_t(fs::file_size(path)));
  std::fclose(file);
  return scan;
}
// Counts points from the size the list declares, not from the bytes found: a list that declares 48
// bytes gives 4 points even if the file ends sooner. The list must have been found, or the test
// fails here.
int64_t pointsDeclared(const PointListScan& scan) {
  EXPECT_EQ(scan.end, PointScanEnd::kFound);
  return int64_t(scan.pointList.size / kPointBytes);
}

using Polygons = std::vector<std::vector<uint32_t>>;

// The reader's polygons as one list of point numbers each, to compare with what was written.
Polygons loops(const torvi::tools::Polygons& read) {
  Polygons out;
  for (std::span<const uint32_t> polygon : read) out.emplace_back(polygon.begin(), polygon.end());
  EXPECT_EQ(out.size(), read.size());
  return out;
}

TEST(ToolsReader, PointsAndPolygonsComeBackAsWrittenInBothForms) {
  Scratch scratch;
  // The fifth point has fractions that binary floats hold exactly, so it can be compared with
  // doubles without a tolerance.
  Points points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, 2, -0.25f}};
  // The third polygon has two points and must come back like the others; the second does not
  // ascend, so sorted numbers would show.
  Polygons polygons = {{0, 1, 2, 3}, {3, 2, 4}, {4, 0}};
  for (objwriter::Form form : {objwriter::Form::kLwo2, objwriter::Form::kLwob}) {
    SCOPED_TRACE(form == objwriter::Form::kLwo2 ? "LWO2" : "LWOB");
    objwriter::ObjectWriter writer(form);
    // Three bytes of TAGS make the chunk odd. IFF pads such a chunk to an even length, so the
    // reader has to step over the pad byte to find the points.
    writer.chunk("TAGS", {'x', 0, 'y'}).points(points).polygons(polygons);
    writer.writeFile((scratch / "o.lwo").string());
    torvi::tools::Mesh mesh = readMesh((scratch / "o.lwo").string());
    ASSERT_EQ(mesh.points.size(), points.size());
    EXPECT_EQ(mesh.points[4], (torvi::tools::Vec3{0.5, 2, -0.25}));
    EXPECT_EQ(loops(mesh.polygons), polygons);
    EXPECT_EQ(pointsDeclared(scanPointList((scratch / "o.lwo").string())), 5);
    // The points alone: the same points, no polygons.
    torvi::tools::Mesh bare =
        readMesh((scratch / "o.lwo").string(), torvi::tools::MeshParts::kPointsOnly);
    EXPECT_EQ(bare.points, mesh.points);
    EXPECT_TRUE(bare.polygons.empty());
  }
}

// A polygon that names a point beyond the list is left out, and so is one the chunk cuts
// short; the polygons around them are kept whole, in file order.
TEST(ToolsReader, PolygonsThatCannotBeDrawnAreLeftOutAndTheOthersKept) {
  Scratch scratch;
  for (objwriter::Form form : {objwriter::Form::kLwo2, objwriter::Form::kLwob}) {
    SCOPED_TRACE(form == objwriter::Form::kLwo2 ? "LWO2" : "LWOB");
    objwriter::ObjectWriter writer(form);
    // square(0) has four points, numbered 0 to 3. That makes 9 far out of range and 4 the first
    // number out of range; both polygons go, while the two-point {1, 3} stays.
    writer.points(square(0)).polygons({{0, 1, 2}, {0, 9, 1}, {3, 2, 1, 0}, {4, 0}, {1, 3}});
    writer.writeFile((scratch / "beyond.lwo").string());
    EXPECT_EQ(loops(readMesh((scratch / "beyond.lwo").string()).polygons),
              (Polygons{{0, 1, 2}, {3, 2, 1, 0}, {1, 3}}));
  }
  objwriter::ObjectWriter cut;
  // After FACE come a count of 3 with points 0, 1 and 2, then a second count of 3 followed by a
  // single number. The second polygon lacks two numbers and is dropped.
  cut.points(square(0)).chunk("POLS", {'F', 'A', 'C', 'E', 0, 3, 0, 0, 0, 1, 0, 2, 0, 3, 0, 1});
  cut.writeFile((scratch / "cut.lwo").string());
  EXPECT_EQ(loops(readMesh((scratch / "cut.lwo").string()).polygons), (Polygons{{0, 1, 2}}));
}

TEST(ToolsReader, WideIndicesAndOnlyTheFirstLayersPolygons) {
  Scratch scratch;
  // More points than 16 bits can number. An LWO2 index takes two bytes below 65280 (0xFF00) and
  // four from there on, so the polygon below mixes both widths, with 65280 as the first long one.
  Points many(70000, {0, 0, 0});
  for (size_t i = 0; i < many.size(); ++i) many[i].x = float(i);
  objwriter::ObjectWriter writer;
  // The second layer brings lists of its own. If the reader merged layers, there would be 70001
  // points and a second polygon {0, 0, 0}.
  writer.layer(0)
      .points(many)
      .polygons({{0, 65280, 69999}})
      .layer(1)
      .points({{9, 9, 9}})
      .polygons({{0, 0, 0}});
  writer.writeFile((scratch / "wide.lwo").string());
  torvi::tools::Mesh mesh = readMesh((scratch / "wide.lwo").string());
  EXPECT_EQ(mesh.points.size(), 70000u);
  EXPECT_EQ(loops(mesh.polygons), (Polygons{{0, 65280, 69999}}));
}

TEST(ToolsReader, TheRealFilesOfBothFormsHoldTheSameMesh) {
  TORVI_SKIP_WITHOUT_FIXTURES();
  std::string dir = TORVI_FIXTURES_DIR;
  torvi::tools::Mesh lwo2 = readMesh(dir + "/concave_polygon.lwo");
  torvi::tools::Mesh lwob = readMesh(dir + "/ConcavePolygon_lwob.lwo");
  EXPECT_EQ(lwo2.points.size(), 64u);
  EXPECT_EQ(lwo2.points, lwob.points);
  // Without this, two files that both gave no polygons would pass the comparison below.
  EXPECT_FALSE(lwo2.polygons.empty());
  EXPECT_EQ(loops(lwo2.polygons), loops(lwob.polygons));
  EXPECT_EQ(readMesh(dir + "/hierarchy.lwo").points.size(), 8u);
}

TEST(ToolsReader, FaultsAreNamed) {
  Scratch scratch;
  objwriter::ObjectWriter noPoints;
  noPoints.chunk("TAGS", {'a', 0});
  noPoints.writeFile((scratch / "none.lwo").string());
  objwriter::ObjectWriter cut;
  cut.points(square(0));
  objwriter::Bytes bytes = cut.bytes();
  // The points are the last chunk, so three bytes less leave 45 of its 48: three whole points and
  // a fourth without its last coordinate. The sizes in the headers still claim the full list.
  bytes.resize(bytes.size() - 3);
  objwriter::writeBytes((scratch / "cut.lwo").string(), bytes);
  struct Case {
    std::string file, expected;
  } cases[] = {{"missing.lwo", "cannot be opened"},
               {"none.lwo", "has no point list"},
               {"cut.lwo", "ends inside its point list"}};
  for (const Case& c : cases) {
    try {
      readMesh((scratch / c.file).string());
      ADD_FAILURE() << c.file << " was read";
    } catch (const LwoError& error) {
      EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos) << error.what();
    }
  }
  EXPECT_TRUE(scanPointList((scratch / "cut.lwo").string()).cutShort);
}

}  // namespace

namespace {

TEST(ToolsReader, ALayerGivesItsOwnPointsAndPolygons) {
  Scratch scratch;
  objwriter::ObjectWriter layered;
  // The writer numbers layers from 0 and readLayerMesh from 1, so layer 3 below is the one written
  // as 2. Polygon numbers count within their own layer: {2, 1, 0} names 9, 8 and 7.
  layered.layer(0, "base")
      .points(square(0))
      .polygons({{0, 1, 2, 3}})
      .layer(1, "empty")
      .layer(2, "top")
      .points({{7, 7, 7}, {8, 8, 8}, {9, 9, 9}})
      .polygons({{2, 1, 0}});
  layered.writeFile((scratch / "layered.lwo").string());
  objwriter::ObjectWriter unlayered;
  unlayered.points(square(5)).polygons({{3, 2, 1, 0}});
  unlayered.writeFile((scratch / "plain.lwo").string());

  // A layer that exists without lists gives an empty mesh, not an error: layer 2 of the layered
  // file expects 0 points. A file without layers answers to layer 1.
  struct Case {
    std::string file;
    int layer;
    size_t points;
    Polygons polygons;
  } cases[] = {{"layered.lwo", 1, 4, {{0, 1, 2, 3}}},
               {"layered.lwo", 2, 0, {}},
               {"layered.lwo", 3, 3, {{2, 1, 0}}},
               {"plain.lwo", 1, 4, {{3, 2, 1, 0}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " layer " + std::to_string(c.layer));
    torvi::tools::Mesh mesh = torvi::tools::readLayerMesh((scratch / c.file).string(), c.layer);
    EXPECT_EQ(mesh.points.size(), c.points);
    EXPECT_EQ(loops(mesh.polygons), c.polygons);
    torvi::tools::Mesh bare = torvi::tools::readLayerMesh((scratch / c.file).string(), c.layer,
                                                          torvi::tools::MeshParts::kPointsOnly);
    EXPECT_EQ(bare.points, mesh.points);
    EXPECT_TRUE(bare.polygons.empty());
  }
  EXPECT_EQ(torvi::tools::readLayerMesh((scratch / "layered.lwo").string(), 3).points[0],
            (torvi::tools::Vec3{7, 7, 7}));
  // What the plug-in reads stays the file's first point list, whatever layer the host shows.
  EXPECT_EQ(readMesh((scratch / "layered.lwo").string()).points.size(), 4u);
  EXPECT_EQ(pointsDeclared(scanPointList((scratch / "layered.lwo").string())), 4);
  // One past the last layer of each file, and 0, which is below the first. The braces after the
  // first entry take their type from its pair.
  for (auto [file, layer] : {std::pair{"layered.lwo", 4}, {"plain.lwo", 2}, {"plain.lwo", 0}}) {
    try {
      torvi::tools::readLayerMesh((scratch / file).string(), layer);
      ADD_FAILURE() << file << " layer " << layer << " was read";
    } catch (const LwoError& error) {
      EXPECT_NE(std::string(error.what()).find("has no layer " + std::to_string(layer)),
                std::string::npos)
          << error.what();
    }
  }
}

// Files that are not object files, or whose sizes lie, are refused at once: nothing blocks, and
// nothing is allocated for data the file does not hold.
TEST(ToolsReader, HostileFilesAreRefusedWithoutBlockingOrAllocating) {
  Scratch scratch;
  fs::create_directory(scratch / "dir.lwo");
  // Opening a FIFO for reading waits until something opens it for writing, and nothing here does.
  // A reader that opened the path before looking at its kind would hang the test.
  ASSERT_EQ(::mkfifo((scratch / "fifo.lwo").c_str(), 0600), 0);
  objwriter::ObjectWriter liar;
  liar.chunkWithSize("PNTS", 0x7FFFFFF0u, {0, 0, 0, 0});
  liar.writeFile((scratch / "liar.lwo").string());
  objwriter::ObjectWriter lyingPolygons;
  lyingPolygons.points(square(0)).chunkWithSize("POLS", 0x7FFFFFF0u, {'F', 'A', 'C', 'E', 0, 3});
  lyingPolygons.writeFile((scratch / "polygons.lwo").string());

  struct Case {
    std::string file, expected;
  } cases[] = {{"dir.lwo", "is a directory, not an object file"},
               {"fifo.lwo", "is a named pipe (FIFO), not a regular file"},
               {"liar.lwo", "ends inside its point list"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Layer 0 is a marker that picks readMesh; it is not passed on as a layer.
    for (int layer : {0, 1}) {
      try {
        if (layer == 0)
          readMesh((scratch / c.file).string());
        else
          torvi::tools::readLayerMesh((scratch / c.file).string(), layer);
        ADD_FAILURE() << "was read";
      } catch (const LwoError& error) {
        EXPECT_EQ(std::string(error.what()), c.expected);
      }
    }
  }
  // The declared size is still reported: 2147483632 / 12 gives 178956969 points, the remainder of
  // 4 bytes dropped by the division.
  EXPECT_EQ(pointsDeclared(scanPointList((scratch / "liar.lwo").string())), 0x7FFFFFF0 / 12);
  EXPECT_TRUE(scanPointList((scratch / "liar.lwo").string()).cutShort);
  // A polygon list cut short keeps the polygons it holds whole; the points stand.
  torvi::tools::Mesh mesh = readMesh((scratch / "polygons.lwo").string());
  EXPECT_EQ(mesh.points.size(), 4u);
  EXPECT_TRUE(mesh.polygons.empty());
}

}  // namespace
