/*
 * Works out the contact sheet's geometry and turns down options that would make the image too
 * large. pickFrames thins a long run, and layoutFor turns the tile count into columns, rows and
 * pixel sizes. frameAll derives one view, centre and scale from the kept objects' bounds, and
 * projectionOf joins that framing to a tile's corner, giving a linear map from 16-bit steps to
 * sheet pixels. checkSheetOptions needs just the first two, so it can run before any points are
 * kept.
 */
#include "tools/outputs/sheet_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace torvi::tools {
namespace sheet {
namespace {

View chooseView(const std::array<double, 3>& extent) {
  // On a tie the lowest axis wins: extents {4, 3, 0} are seen along Z, three zero extents along X.
  int thinnest = int(std::min_element(extent.begin(), extent.end()) - extent.begin());
  if (thinnest == 0) return {2, 1, -1, 1};  // from +X: right is -Z
  if (thinnest == 1) return {0, 2, 1, -1};  // from +Y: right is +X, up is -Z
  return {0, 1, 1, 1};                      // from +Z
}

}  // namespace

Layout layoutFor(const SheetOptions& options, size_t tiles) {
  Layout layout;
  layout.tile = options.tileSize;
  // No tiles count as one, which keeps the column count above zero for the division below. 10
  // tiles with columns 0 give 4 columns and 3 rows, at 240 pixels a tile 960 by 750.
  size_t count = std::max<size_t>(tiles, 1);
  layout.columns = options.columns > 0 ? options.columns : int(std::ceil(std::sqrt(double(count))));
  layout.rows = int((count + size_t(layout.columns) - 1) / size_t(layout.columns));
  layout.width = (long long)layout.columns * layout.tile;
  layout.height = kHeader + (long long)layout.rows * layout.tile;
  return layout;
}

std::pair<int, int> tileCorner(const Layout& layout, size_t t) {
  return {int(t) % layout.columns * layout.tile, kHeader + int(t) / layout.columns * layout.tile};
}

Framing frameAll(const std::vector<std::vector<KeptPoints>>& frames, const Layout& layout) {
  std::array<double, 3> low, high;
  low.fill(std::numeric_limits<double>::infinity());
  high.fill(-std::numeric_limits<double>::infinity());
  for (const std::vector<KeptPoints>& frame : frames)
    for (const KeptPoints& object : frame)
      if (object.any)
        for (size_t a = 0; a < 3; ++a) {
          low[a] = std::min(low[a], object.low[a]);
          high[a] = std::max(high[a], object.high[a]);
        }
  std::array<double, 3> extent;
  for (size_t a = 0; a < 3; ++a) extent[a] = high[a] >= low[a] ? high[a] - low[a] : 0;
  Framing framing;
  const View view = framing.view = chooseView(extent);
  const int tile = layout.tile;
  double spanH = std::max(extent[size_t(view.h)], 1e-9),
         spanV = std::max(extent[size_t(view.v)], 1e-9);
  // The tighter direction decides: in a 240 pixel tile, 10 units across allow 216 / 10 = 21.6 and
  // 5 units up allow 198 / 5 = 39.6, so the scale is 21.6.
  double scale = std::min((tile - 2 * kMargin) / spanH, (tile - 2 * kMargin - kLabel) / spanV);
  double centreH = (low[size_t(view.h)] + high[size_t(view.h)]) / 2;
  double centreV = (low[size_t(view.v)] + high[size_t(view.v)]) / 2;
  // Without a finite point the bounds are still opposite infinities, whose sum is NaN.
  if (!std::isfinite(centreH)) centreH = 0;
  if (!std::isfinite(centreV)) centreV = 0;
  if (!std::isfinite(scale)) scale = 1;
  framing.centreH = centreH;
  framing.centreV = centreV;
  framing.scale = scale;
  return framing;
}

Projection projectionOf(const Framing& framing, const Layout& layout, const KeptPoints& object,
                        size_t t) {
  const View& view = framing.view;
  const int tile = layout.tile;
  auto [left, top] = tileCorner(layout, t);
  const double originH = left + tile / 2.0;
  const double originV = top + kLabel + (tile - kLabel) / 2.0;
  Projection projection;
  // Folds the step size, the shared centre and the scale into one offset and factor. An object
  // from -5 to 5 about centre 0 at scale 21.6, in a tile whose middle is at 120, gets offset 12,
  // and its last step lands on 228.
  auto axis = [&](int a, double sign, double origin, double& offset, double& factor) {
    double span = object.high[size_t(a)] - object.low[size_t(a)];
    offset = origin +
             sign * (object.low[size_t(a)] - (a == view.h ? framing.centreH : framing.centreV)) *
                 framing.scale;
    factor = sign * span / kSteps * framing.scale;
  };
  axis(view.h, view.hSign, originH, projection.offsetH, projection.factorH);
  // Negated because screen rows grow downwards.
  axis(view.v, -view.vSign, originV, projection.offsetV, projection.factorV);
  projection.h = view.h;
  projection.v = view.v;
  return projection;
}

}  // namespace sheet

using sheet::Layout;
using sheet::layoutFor;

std::vector<size_t> pickFrames(size_t count, int maxTiles) {
  std::vector<size_t> picked;
  size_t limit = size_t(std::max(1, maxTiles));
  if (count <= limit) {
    for (size_t i = 0; i < count; ++i) picked.push_back(i);
    return picked;
  }
  for (size_t k = 0; k < limit; ++k) {
    // Both ends are hit exactly: 10 frames in 4 tiles give 0, 3, 6, 9. A single tile shows frame
    // 0, which also avoids dividing by zero.
    size_t index =
        limit == 1 ? 0 : size_t(std::llround(double(k) * double(count - 1) / double(limit - 1)));
    if (picked.empty() || picked.back() != index) picked.push_back(index);
  }
  return picked;
}

std::string checkSheetOptions(const SheetOptions& options, size_t frames) {
  if (options.tileSize < kMinTile || options.tileSize > kMaxTile)
    return "--tile " + std::to_string(options.tileSize) + ": a tile is " +
           std::to_string(kMinTile) + " to " + std::to_string(kMaxTile) + " pixels";
  if (options.columns < 0 || options.columns > kMaxColumns)
    return "--columns " + std::to_string(options.columns) + ": must be 0 (as many as rows) to " +
           std::to_string(kMaxColumns);
  if (options.maxTiles < 1 || options.maxTiles > kMaxTiles)
    return "--max-tiles " + std::to_string(options.maxTiles) + ": must be 1 to " +
           std::to_string(kMaxTiles);
  // Sized from the frames really drawn, so a short run may pass where a long one fails. 64 frames
  // at 4096 pixels make 8 columns, 32768 pixels wide, one over the side limit.
  Layout layout = layoutFor(options, pickFrames(frames, options.maxTiles).size());
  if (layout.width > kMaxSide || layout.height > kMaxSide ||
      layout.width * layout.height > kMaxPixels)
    return "--tile " + std::to_string(options.tileSize) + " with " +
           std::to_string(layout.columns) + " columns and " + std::to_string(layout.rows) +
           " rows: the contact sheet would be " + std::to_string(layout.width) + " by " +
           std::to_string(layout.height) + " pixels, more than the " + std::to_string(kMaxSide) +
           " a side and " + std::to_string(kMaxPixels) + " in all it can have";
  return {};
}

}  // namespace torvi::tools
