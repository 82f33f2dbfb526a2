// What a chunk process of a --jobs run leaves for the run, in this machine's own byte order: the
// frames it records for the outputs that need the frames themselves, and its result (messages,
// saved lines, times).
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tools/jobs/jobs.h"
#include "tools/outputs/output.h"

namespace torvi::tools {

class RecordWriter {
 public:
  explicit RecordWriter(StreamFile& file) : file_(file) {}
  void number(uint64_t value) { file_.write(&value, sizeof value); }
  void number(int32_t value) { file_.write(&value, sizeof value); }
  void number(double value) { file_.write(&value, sizeof value); }
  void text(const std::string& value) {
    number(uint64_t(value.size()));
    file_.write(value);
  }
  void points(std::span<const Vec3> list) {
    number(uint64_t(list.size()));
    file_.write(list.data(), list.size() * sizeof(Vec3));
  }

 private:
  StreamFile& file_;
};

class RecordReader {
 public:
  explicit RecordReader(const std::filesystem::path& path) : path_(path) {
    file_.reset(std::fopen(path.c_str(), "rb"));
    if (!file_) fail();
  }
  bool atEnd() {
    const int c = std::fgetc(file_.get());
    if (c == EOF) return true;
    std::ungetc(c, file_.get());
    return false;
  }
  template <typename T>
  T number() {
    T value;
    read(&value, sizeof value);
    return value;
  }
  std::string text() {
    std::string value(size(1), '\0');
    read(value.data(), value.size());
    return value;
  }
  void points(std::vector<Vec3>& list) {
    list.resize(size(sizeof(Vec3)));
    read(list.data(), list.size() * sizeof(Vec3));
  }

 private:
  // A count of items of `each` bytes, no more than the file can hold.
  size_t size(size_t each) {
    const uint64_t count = number<uint64_t>();
    if (count > (uint64_t(1) << 40) / each) fail();
    return size_t(count);
  }
  void read(void* data, size_t bytes) {
    if (std::fread(data, 1, bytes, file_.get()) != bytes) fail();
  }
  [[noreturn]] void fail() const {
    throw JobError(path_.string() + ": a chunk's record cannot be read");
  }
  std::filesystem::path path_;
  FilePtr file_;
};

// A chunk's file made exclusively in its own record directory.
StreamFile& openRecord(std::unique_ptr<StreamFile>& holder, const std::filesystem::path& path);

// The frames a chunk records, for the run's outputs that need the frames themselves.
class FrameRecord : public Output {
 public:
  FrameRecord(const std::filesystem::path& path, const std::string& frames) {
    openRecord(file_, path);
    if (frames == "all") {
      all_ = true;
      return;
    }
    for (const std::string& number : splitNames(frames))
      if (!number.empty()) picked_.push_back(size_t(std::stoull(number)));
    std::sort(picked_.begin(), picked_.end());
  }
  // A scratch file of the run's, not one of its outputs.
  void need(const Scene&, const Meshes&, std::vector<SpaceNeed>&) const override {}
  void start(const Scene&, const Meshes&) override {}
  bool readsPolygons() const override { return false; }
  void wants(size_t index, std::vector<bool>& host, std::vector<bool>& final) const override {
    if (!recorded(index)) return;
    std::fill(host.begin(), host.end(), true);
    std::fill(final.begin(), final.end(), true);
  }
  void frame(const FrameResult& frame) override {
    if (!recorded(frame.index)) return;
    RecordWriter out(*file_);
    out.number(uint64_t(frame.index));
    out.number(int32_t(frame.frame));
    out.number(frame.time);
    out.number(uint64_t(frame.objects.size()));
    for (const ObjectResult& object : frame.objects) {
      for (double c : object.rotation) out.number(c);
      out.points(object.host);
      out.points(object.final);
    }
  }
  void finish(const RunResult&) override { file_->close(); }

 private:
  bool recorded(size_t index) const {
    return all_ || std::binary_search(picked_.begin(), picked_.end(), index);
  }
  std::unique_ptr<StreamFile> file_;
  bool all_ = false;
  std::vector<size_t> picked_;
};

// The chunk's result, written and read back.
void writeResult(const std::filesystem::path& path, const RunResult& result);
RunResult readResult(const std::filesystem::path& path);

}  // namespace torvi::tools
