// Object files as the tools see them: the first point list and the polygons over it. This is the
// tools' own reader (the host's view of a file, for drawing and exporting); the plug-in reads
// points with its own reader, which torvi-check uses to answer for the plug-in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/common/vec3.h"

namespace torvi::tools {

struct LwoError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Polygons as loops of point indices, in file order, held flat (one allocation for all of them,
// however many there are): polygon k is indices()[starts()[k] .. starts()[k + 1]).
class Polygons {
 public:
  class Iterator {
   public:
    using value_type = std::span<const uint32_t>;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    Iterator(const Polygons* polygons, size_t k) : polygons_(polygons), k_(k) {}
    value_type operator*() const { return (*polygons_)[k_]; }
    Iterator& operator++() {
      ++k_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator was = *this;
      ++k_;
      return was;
    }
    bool operator==(const Iterator& other) const { return k_ == other.k_; }

   private:
    const Polygons* polygons_ = nullptr;
    size_t k_ = 0;
  };

  size_t size() const { return starts_.size() - 1; }
  bool empty() const { return starts_.size() == 1; }
  std::span<const uint32_t> operator[](size_t k) const {
    return {indices_.data() + starts_[k], indices_.data() + starts_[k + 1]};
  }
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }
  const std::vector<uint32_t>& indices() const { return indices_; }
  const std::vector<size_t>& starts() const { return starts_; }

  // Building: a loop's indices one by one, then endPolygon() keeps them as a polygon or
  // dropPolygon() forgets them.
  void add(uint32_t index) { indices_.push_back(index); }
  void endPolygon() { starts_.push_back(indices_.size()); }
  void dropPolygon() { indices_.resize(starts_.back()); }
  void reserve(size_t polygons, size_t indices) {
    starts_.reserve(polygons + 1);
    indices_.reserve(indices);
  }

 private:
  std::vector<uint32_t> indices_;
  std::vector<size_t> starts_{0};
};

struct Mesh {
  std::vector<Vec3> points;  // the first point list, widened from float
  Polygons polygons;         // point indices into `points`
};

// The meshes of a scene's objects, one per object, each read once: objects that show the same
// file (and layer) share one mesh, however many of them there are.
class Meshes {
 public:
  size_t size() const { return byObject_.size(); }
  const Mesh& operator[](size_t i) const { return *byObject_[i]; }
  // The mesh of object i as a pointer its holder shares.
  const std::shared_ptr<const Mesh>& shared(size_t i) const { return byObject_[i]; }
  const Mesh& back() const { return *byObject_.back(); }
  void push_back(std::shared_ptr<const Mesh> mesh) { byObject_.push_back(std::move(mesh)); }

 private:
  std::vector<std::shared_ptr<const Mesh>> byObject_;
};

// What of an object file a reader takes: points and polygons, or the points alone (for a caller
// that draws and exports nothing, which then skips the polygon chunks unread).
enum class MeshParts { kPointsAndPolygons, kPointsOnly };

// Reads a LWO2 or LWOB file. Polygons are those of the first polygon chunk that follows the
// first point list within its layer; polygons naming points beyond the list are dropped.
// Throws LwoError (what is wrong, without the file name) when the file cannot be read or holds
// no point list. Only regular files are read (a FIFO or a device is refused without blocking),
// and a chunk's data is read only when the file holds all of it, so a size field that lies
// cannot make the reader allocate more than the file's own size.
Mesh readMesh(const std::string& path, MeshParts parts = MeshParts::kPointsAndPolygons);

// The mesh of one layer, as the host shows an object loaded with that layer: layer n (from 1) is
// the one whose "LAYR" chunk carries number n - 1; a file without layers (LWOB, or LWO2 without
// "LAYR") is all layer 1. The layer's first point list and the polygons over it, as readMesh;
// a layer without a point list has no points. Throws LwoError when the file has no such layer.
Mesh readLayerMesh(const std::string& path, int layer,
                   MeshParts parts = MeshParts::kPointsAndPolygons);

}  // namespace torvi::tools
