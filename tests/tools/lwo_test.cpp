// The tools' own object-file reader: points and polygons of both forms, as torvi-run draws and
// exports them.
#include "tools/lwo.h"
#include "../fixtures.h"

#include "tools_support.h"

namespace {

using namespace tools_test;
using torvi::tools::LwoError;
using torvi::tools::readMesh;
using torvi::tools::scanPointList;

using Polygons = std::vector<std::vector<uint32_t>>;

TEST(ToolsReader, PointsAndPolygonsComeBackAsWrittenInBothForms) {
  Scratch scratch;
  Points points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, 2, -0.25f}};
  Polygons polygons = {{0, 1, 2, 3}, {3, 2, 4}, {4, 0}};
  for (objwriter::Form form : {objwriter::Form::Lwo2, objwriter::Form::Lwob}) {
    SCOPED_TRACE(form == objwriter::Form::Lwo2 ? "LWO2" : "LWOB");
    objwriter::ObjectWriter writer(form);
    writer.chunk("TAGS", {'x', 0, 'y'}).points(points).polygons(polygons);
    writer.writeFile((scratch / "o.lwo").string());
    torvi::tools::Mesh mesh = readMesh((scratch / "o.lwo").string());
    ASSERT_EQ(mesh.points.size(), points.size());
    EXPECT_EQ(mesh.points[4], (torvi::tools::Vec3{0.5, 2, -0.25}));
    EXPECT_EQ(mesh.polygons, polygons);
    EXPECT_EQ(scanPointList((scratch / "o.lwo").string()).count, 5);
  }
}

TEST(ToolsReader, WideIndicesAndOnlyTheFirstLayersPolygons) {
  Scratch scratch;
  Points many(70000, {0, 0, 0});
  for (size_t i = 0; i < many.size(); ++i) many[i].x = float(i);
  objwriter::ObjectWriter writer;
  writer.layer(0)
      .points(many)
      .polygons({{0, 65280, 69999}})
      .layer(1)
      .points({{9, 9, 9}})
      .polygons({{0, 0, 0}});
  writer.writeFile((scratch / "wide.lwo").string());
  torvi::tools::Mesh mesh = readMesh((scratch / "wide.lwo").string());
  EXPECT_EQ(mesh.points.size(), 70000u);
  EXPECT_EQ(mesh.polygons, (Polygons{{0, 65280, 69999}}));
}

TEST(ToolsReader, TheRealFilesOfBothFormsHoldTheSameMesh) {
  TORVI_SKIP_WITHOUT_FIXTURES();
  std::string dir = TORVI_FIXTURES_DIR;
  torvi::tools::Mesh lwo2 = readMesh(dir + "/concave_polygon.lwo");
  torvi::tools::Mesh lwob = readMesh(dir + "/ConcavePolygon_lwob.lwo");
  EXPECT_EQ(lwo2.points.size(), 64u);
  EXPECT_EQ(lwo2.points, lwob.points);
  EXPECT_FALSE(lwo2.polygons.empty());
  EXPECT_EQ(lwo2.polygons, lwob.polygons);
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
  EXPECT_TRUE(scanPointList((scratch / "cut.lwo").string()).truncated);
}

}  // namespace
