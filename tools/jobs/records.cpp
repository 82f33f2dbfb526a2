// Chunk processes and their records exist on POSIX systems only (see jobs.cpp).
#ifndef _WIN32

#include "tools/jobs/records.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/common/text.h"

namespace torvi::tools {

namespace fs = std::filesystem;

// O_EXCL makes the open fail when the name already exists, so a record is never written over.
// `holder` owns the file afterwards, and the returned reference holds only as long as it does.
StreamFile& openRecord(std::unique_ptr<StreamFile>& holder, const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw OutputError(path.string() + ": cannot be written: " + std::strerror(errno));
  holder = std::make_unique<StreamFile>(fd, path);
  return *holder;
}

// The file carries no tags or version: the order and width of these writes is the format, and
// readResult() must be changed along with it.
void writeResult(const fs::path& path, const RunResult& result) {
  std::unique_ptr<StreamFile> holder;
  RecordWriter out(openRecord(holder, path));
  out.number(uint64_t(result.messages.size()));
  for (const ShownMessage& message : result.messages) {
    // The flag tells a message shown at frame 0 from one shown outside any frame, as both write 0
    // for the frame.
    out.number(int32_t(message.frame.has_value()));
    out.number(int32_t(message.frame.value_or(0)));
    out.text(message.kind);
    out.text(message.line1);
    out.number(int32_t(message.line2.has_value()));
    out.text(message.line2.value_or(""));
  }
  out.number(uint64_t(result.savedLines.size()));
  for (const auto& object : result.savedLines) {
    out.number(uint64_t(object.size()));
    for (const auto& lines : object) {
      // An absent list and an empty one both write a count of 0; only this flag keeps them apart.
      out.number(int32_t(lines.has_value()));
      out.number(uint64_t(lines ? lines->size() : 0));
      if (lines)
        for (const std::string& line : *lines) out.text(line);
    }
  }
  out.number(result.handlerSeconds);
  out.number(result.frameSeconds);
  holder->close();
}

// Takes the fields in the order writeResult() puts them. A file that ends early makes RecordReader
// throw JobError.
RunResult readResult(const fs::path& path) {
  RecordReader in(path);
  RunResult result;
  for (uint64_t m = in.number<uint64_t>(); m > 0; --m) {
    ShownMessage message;
    const bool framed = in.number<int32_t>() != 0;
    const int32_t frame = in.number<int32_t>();
    if (framed) message.frame = frame;
    message.kind = in.text();
    message.line1 = in.text();
    const bool second = in.number<int32_t>() != 0;
    // Read even when the flag is unset, because the text's length is in the file either way;
    // skipping it would put every later read out of step.
    std::string line2 = in.text();
    if (second) message.line2 = std::move(line2);
    result.messages.push_back(std::move(message));
  }
  // The mask keeps the low 24 bits, which bounds what a damaged count can make resize() allocate.
  result.savedLines.resize(size_t(in.number<uint64_t>() & 0xFFFFFFu));
  for (auto& object : result.savedLines) {
    object.resize(size_t(in.number<uint64_t>() & 0xFFFFFFu));
    for (auto& lines : object) {
      const bool saved = in.number<int32_t>() != 0;
      std::vector<std::string> kept(size_t(in.number<uint64_t>() & 0xFFFFFFu));
      for (std::string& line : kept) line = in.text();
      if (saved) lines = std::move(kept);
    }
  }
  result.handlerSeconds = in.number<double>();
  result.frameSeconds = in.number<double>();
  return result;
}

}  // namespace torvi::tools

#endif
