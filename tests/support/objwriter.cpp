/*
 * Encodes object files as big-endian IFF bytes in memory and writes them to disk. The layer, point
 * and polygon builders encode their data into a local buffer and hand it to chunk(), which adds
 * the ID, size and padding and appends the result to body_. Chunks therefore stand in the file in
 * call order, and a builder that throws leaves body_ as it was. bytes() puts the FORM header
 * before a copy of body_, so more chunks can follow and it can be called again.
 */
#include "tests/support/objwriter.h"

#include <bit>
#include <stdexcept>

namespace objwriter {

void appendU16(Bytes& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

void appendU32(Bytes& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value >> 24));
  out.push_back(static_cast<uint8_t>(value >> 16));
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

// Keeps the float's bit pattern, high byte first: 1.0f becomes 3F 80 00 00.
void appendFloat(Bytes& out, float value) { appendU32(out, std::bit_cast<uint32_t>(value)); }

void appendId(Bytes& out, std::string_view id) {
  if (id.size() != 4) throw std::invalid_argument("chunk ID must have four characters");
  for (char c : id) out.push_back(static_cast<uint8_t>(c));
}

Bytes pointData(const std::vector<Point>& points) {
  Bytes data;
  data.reserve(points.size() * 12);
  for (const Point& p : points) {
    appendFloat(data, p.x);
    appendFloat(data, p.y);
    appendFloat(data, p.z);
  }
  return data;
}

namespace {

// Names in LWO2 are NUL-terminated and padded to an even length.
void appendName(Bytes& out, std::string_view name) {
  out.insert(out.end(), name.begin(), name.end());
  out.push_back(0);
  if (out.size() % 2 != 0) out.push_back(0);
}

// LWO2 polygon indices below 0xFF00 take two bytes; larger ones four, marked by a leading 0xFF.
void appendIndex(Bytes& out, uint32_t index) {
  if (index < 0xFF00u) {
    appendU16(out, static_cast<uint16_t>(index));
  } else {
    appendU32(out, index | 0xFF000000u);
  }
}

}  // namespace

ObjectWriter& ObjectWriter::chunk(std::string_view id, const Bytes& data) {
  if (data.size() > 0x7FFFFFFFu) throw std::length_error("chunk too large");
  chunkWithSize(id, static_cast<uint32_t>(data.size()), data);
  // The declared size leaves the pad byte out: three data bytes give a size of 3 but take up four.
  if (data.size() % 2 != 0) body_.push_back(0);
  return *this;
}

ObjectWriter& ObjectWriter::chunkWithSize(std::string_view id, uint32_t declaredSize,
                                          const Bytes& data) {
  appendId(body_, id);
  appendU32(body_, declaredSize);
  body_.insert(body_.end(), data.begin(), data.end());
  return *this;
}

ObjectWriter& ObjectWriter::raw(const Bytes& bytes) {
  body_.insert(body_.end(), bytes.begin(), bytes.end());
  return *this;
}

ObjectWriter& ObjectWriter::layer(uint16_t number, std::string_view name, int parent, Point pivot) {
  if (form_ != Form::kLwo2) throw std::logic_error("the LWOB form has no layers");
  Bytes data;
  appendU16(data, number);
  appendU16(data, 0);
  appendFloat(data, pivot.x);
  appendFloat(data, pivot.y);
  appendFloat(data, pivot.z);
  Bytes named;
  appendName(named, name);
  data.insert(data.end(), named.begin(), named.end());
  // Parent 0 is a real layer number, so only negative values leave the field out.
  if (parent >= 0) appendU16(data, static_cast<uint16_t>(parent));
  return chunk("LAYR", data);
}

ObjectWriter& ObjectWriter::points(const std::vector<Point>& points) {
  return chunk("PNTS", pointData(points));
}

ObjectWriter& ObjectWriter::polygons(const std::vector<std::vector<uint32_t>>& polygons) {
  Bytes data;
  if (form_ == Form::kLwo2) {
    appendId(data, "FACE");
    for (const auto& polygon : polygons) {
      // The count has the low ten bits of its word; LWO2 keeps flags in the upper six.
      if (polygon.size() > 0x3FF) throw std::out_of_range("polygon with over 1023 vertices");
      appendU16(data, static_cast<uint16_t>(polygon.size()));
      for (uint32_t index : polygon) appendIndex(data, index);
    }
  } else {
    for (const auto& polygon : polygons) {
      if (polygon.size() > 0xFFFF) throw std::out_of_range("polygon too large for LWOB");
      appendU16(data, static_cast<uint16_t>(polygon.size()));
      for (uint32_t index : polygon) {
        // Checked before the cast, which would turn 65536 into index 0.
        if (index > 0xFFFF) throw std::out_of_range("LWOB polygon index over 65535");
        appendU16(data, static_cast<uint16_t>(index));
      }
      appendU16(data, 1);  // surface number, counted from 1
    }
  }
  return chunk("POLS", data);
}

Bytes ObjectWriter::bytes() const {
  Bytes file;
  file.reserve(body_.size() + 12);
  appendId(file, "FORM");
  // The size counts the four-byte form type but not "FORM" or itself: an empty body gives size 4
  // in a 12-byte file.
  appendU32(file, static_cast<uint32_t>(body_.size() + 4));
  appendId(file, form_ == Form::kLwo2 ? "LWO2" : "LWOB");
  file.insert(file.end(), body_.begin(), body_.end());
  return file;
}

void ObjectWriter::writeFile(const std::string& path) const { writeBytes(path, bytes()); }

void writeBytes(const std::string& path, const Bytes& bytes) {
  FilePtr file(std::fopen(path.c_str(), "wb"));
  if (!file) throw std::runtime_error("cannot create " + path);
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
    throw std::runtime_error("cannot write " + path);
  }
  // Buffered bytes may reach the disk only at the close, so a failure can first show here.
  // release() gives up ownership beforehand, so the handle is not closed twice.
  if (std::fclose(file.release()) != 0) throw std::runtime_error("cannot finish " + path);
}

FilePtr temporaryFile(const Bytes& bytes) {
  FilePtr file(std::tmpfile());
  if (!file) throw std::runtime_error("cannot create a temporary file");
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
    throw std::runtime_error("cannot write a temporary file");
  }
  // Besides moving to the start, this is the repositioning C requires between writing and reading
  // one stream.
  std::rewind(file.get());
  return file;
}

}  // namespace objwriter
