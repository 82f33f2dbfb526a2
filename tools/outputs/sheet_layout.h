// The contact sheet's layout: where each tile stands, and the one view through which every tile
// is seen (along the axis in which the drawing is thinnest, scaled to fit a tile).
#pragma once

#include <array>
#include <utility>
#include <vector>

#include "tools/outputs/sheet.h"
#include "tools/outputs/sheet_capture.h"

namespace torvi::tools::sheet {

struct Layout {
  int columns = 1, rows = 1, tile = 0;
  long long width = 0, height = 0;
};
// The legend's band above the tiles, a tile's label band and its margin, in pixels.
inline constexpr int kHeader = 30, kLabel = 18, kMargin = 12;

Layout layoutFor(const SheetOptions& options, size_t tiles);

// The top left pixel of tile t.
std::pair<int, int> tileCorner(const Layout& layout, size_t t);

// Screen axes for a view along the axis in which the drawing is thinnest, so that a motion in a
// plane is seen face on. Up is +Y where Y is on screen.
struct View {
  int h = 0, v = 1;
  double hSign = 1, vSign = 1;
};

// The view and scale shared by every tile: all kept frames' objects fit a tile.
struct Framing {
  View view;
  double centreH = 0, centreV = 0, scale = 1;
};
Framing frameAll(const std::vector<std::vector<KeptPoints>>& frames, const Layout& layout);

// Screen position of a kept point's steps on each screen axis: offset + step · factor.
struct Projection {
  int h = 0, v = 1;
  double offsetH = 0, factorH = 0, offsetV = 0, factorV = 0;
};
// Where one object's kept points land in tile t.
Projection projectionOf(const Framing& framing, const Layout& layout, const KeptPoints& object,
                        size_t t);

}  // namespace torvi::tools::sheet
