// objwriter: builds small object files (the IFF forms LWO2 and LWOB) in memory, for tests, tools
// and the demo scenes. It writes what the readers care about (point lists, layers, polygons) and
// lets a test put anything else in between: odd-sized chunks with their pad bytes, chunks whose
// size field lies, several point lists. The finished bytes are plain data, so a test can cut or
// corrupt them before writing them out.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/file.h"

namespace objwriter {

using Bytes = std::vector<uint8_t>;

struct Point {
  float x, y, z;
};

enum class Form {
  kLwo2,  // the newer form: layers, "FACE" polygon lists, variable-width indices
  kLwob,  // the older form: one layer, 16-bit polygon indices with a surface number
};

class ObjectWriter {
 public:
  explicit ObjectWriter(Form form = Form::kLwo2) : form_(form) {}

  Form form() const { return form_; }

  // A "LAYR" chunk (LWO2 only; throws std::logic_error for LWOB): number, flags 0, pivot and
  // name; parent is written when not negative.
  ObjectWriter& layer(uint16_t number, std::string_view name = "", int parent = -1,
                      Point pivot = {0, 0, 0});
  // A "PNTS" chunk of the points, 12 bytes each, big-endian floats.
  ObjectWriter& points(const std::vector<Point>& points);
  // A "POLS" chunk: LWO2 writes type "FACE" and indices of 2 or 4 bytes; LWOB writes 16-bit
  // indices and surface 1 after each polygon (throws std::out_of_range past 65,535).
  ObjectWriter& polygons(const std::vector<std::vector<uint32_t>>& polygons);
  // Any chunk; a pad byte follows odd-sized data.
  ObjectWriter& chunk(std::string_view id, const Bytes& data);
  // A chunk whose size field says `declaredSize` whatever data follows (no pad byte is added):
  // for sizes that overrun the file, are negative, or disagree with the data.
  ObjectWriter& chunkWithSize(std::string_view id, uint32_t declaredSize, const Bytes& data);
  // Raw bytes at the current end of the file.
  ObjectWriter& raw(const Bytes& bytes);

  // The whole file: "FORM", the size of what follows it, the form type, then the chunks.
  Bytes bytes() const;
  // Writes bytes() to path; throws std::runtime_error when that fails.
  void writeFile(const std::string& path) const;

 private:
  Form form_;
  Bytes body_;
};

// Encoding helpers, also for tests that build chunk data by hand.
void appendU16(Bytes& out, uint16_t value);
void appendU32(Bytes& out, uint32_t value);
void appendFloat(Bytes& out, float value);
void appendId(Bytes& out, std::string_view id);  // exactly four characters (std::invalid_argument)
Bytes pointData(const std::vector<Point>& points);

// Writes bytes to path (std::runtime_error on failure).
void writeBytes(const std::string& path, const Bytes& bytes);

// An anonymous temporary file holding bytes, opened for reading and writing in binary mode and
// positioned at its start, as the plug-in's readers expect their files (std::runtime_error when
// no temporary file can be made).
FilePtr temporaryFile(const Bytes& bytes);

}  // namespace objwriter
