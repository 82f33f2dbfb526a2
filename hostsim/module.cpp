// Loading a module file as the host does: the library loader of the platform, the one export
// `_mod_descrip`, the three descriptor checks, then start-up.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "hostsim/hostsim.h"
#include "tools/common/paths.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace hostsim {

namespace {

// The longest result is "0x", eight digits and the terminator, 11 bytes, so 16 are enough; 10
// comes out as 0x0000000A.
std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

#ifdef _WIN32
std::string systemError() {
  // The code is read before anything else runs, because a later system call may overwrite the
  // thread's last error.
  const DWORD code = GetLastError();
  char text[512] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, 0, text, sizeof text, nullptr);
  std::string message(text, length);
  // System messages normally end in a full stop and a line break; both go, so that the code can
  // follow on the same line.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  if (message.empty()) message = "system error";
  return message + " (code " + std::to_string(code) + ")";
}

void* openLibrary(const std::string& path, std::string& error) {
  // The file named, not one of the same name on the loader's search path; the wide call takes any
  // folder name.
  std::error_code ignored;
  // LOAD_WITH_ALTERED_SEARCH_PATH needs an absolute path; with it, the libraries the module
  // depends on are looked for in the module's own folder.
  const std::filesystem::path file =
      std::filesystem::absolute(torvi::tools::pathFromUtf8(path), ignored);
  HMODULE library = LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!library) error = systemError();
  return reinterpret_cast<void*>(library);
}

void* findSymbol(void* library, const char* name) {
  FARPROC address = GetProcAddress(reinterpret_cast<HMODULE>(library), name);
  void* data = nullptr;
  // The function address is copied byte by byte into a data pointer; a platform where the two
  // differ in size stops the build here.
  static_assert(sizeof data == sizeof address);
  std::memcpy(&data, &address, sizeof data);
  return data;
}

void closeLibrary(void* library) { FreeLibrary(reinterpret_cast<HMODULE>(library)); }
#else
void* openLibrary(const std::string& path, std::string& error) {
  // The loader searches its paths for a bare name; the host loads the file it was given.
  std::string file = path;
  // "torvi.so" becomes "./torvi.so", while "build/torvi.so" already has a slash and stays as it
  // is.
  if (file.find('/') == std::string::npos) file = "./" + file;
  // RTLD_NOW makes an unresolved function fail the load here instead of at its first call;
  // RTLD_LOCAL keeps the module's symbols from serving libraries loaded later.
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    // dlerror may return null, and a std::string must not be assigned from a null pointer.
    const char* text = dlerror();
    error = text ? text : "unknown loader error";
  }
  return library;
}

void* findSymbol(void* library, const char* name) {
  dlerror();
  return dlsym(library, name);
}

void closeLibrary(void* library) { dlclose(library); }
#endif

// Gives an empty path when the system cannot tell; findDefaultModule then skips its search and
// falls back to the bare file name.
std::filesystem::path executablePath() {
#ifdef _WIN32
  std::wstring buffer(32768, L'\0');
  // The length excludes the terminator, and a cut-off path reports the full buffer size, so a
  // length equal to the size counts as failure.
  const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
  if (length == 0 || length >= buffer.size()) return {};
  buffer.resize(length);
  return std::filesystem::path(buffer);
#elif defined(__linux__)
  char buffer[4096];
  // readlink writes no terminator, so the string is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return {};
  return std::filesystem::path(std::string(buffer, static_cast<size_t>(length)));
#else
  return {};
#endif
}

}  // namespace

// When a constructor throws, its destructor does not run, so each refusal after loading has to
// close the library itself.
Module::Module(const std::string& path) : path_(path) {
  std::string error;
  library_ = openLibrary(path, error);
  if (!library_) throw ModuleError("cannot load module file '" + path + "': " + error);

  // Returns the error for the caller to throw. The fault text is an argument, so it is complete
  // before the library closes; that matters because some texts read fields of the descriptor,
  // which lies inside the library.
  auto refuse = [&](const std::string& fault) {
    closeLibrary(library_);
    library_ = nullptr;
    return ModuleError("module '" + path + "' refused: " + fault);
  };
  descriptor_ = static_cast<HostModuleDescriptor*>(findSymbol(library_, "_mod_descrip"));
  if (!descriptor_) throw refuse("it has no _mod_descrip export");
  if (descriptor_->sync != kModuleSync)
    throw refuse("wrong synchronisation word: expected " + hex(kModuleSync) + ", found " +
                 hex(descriptor_->sync));
  if (descriptor_->systemVersion != kModuleSystemVersion)
    throw refuse("wrong system version: expected " + std::to_string(kModuleSystemVersion) +
                 ", found " + std::to_string(descriptor_->systemVersion));
  if (descriptor_->machine != kModuleMachine)
    throw refuse("wrong machine type: expected " + hex(kModuleMachine) + ", found " +
                 hex(descriptor_->machine));
  if (!descriptor_->startup) throw refuse("its descriptor has no start-up function");
  // The result is kept because shutdown gets it back. After a null result the module is unloaded
  // without a shutdown call.
  startupResult_ = descriptor_->startup();
  if (!startupResult_) throw refuse("start-up returned null");
}

Module::~Module() {
  // Shutdown is code inside the library, so it has to run before the library is closed.
  if (descriptor_ && descriptor_->shutdown) descriptor_->shutdown(startupResult_);
  if (library_) closeLibrary(library_);
}

HostActivateFunc Module::find(const std::string& className, const std::string& name) const {
  // The table ends at the first row without a class name, and a null table counts as empty. A row
  // without a name never matches; of equal rows the first wins. The function returned is module
  // code, callable only while the library stays loaded.
  for (const HostServerRecord* row = descriptor_->servers; row && row->className; ++row)
    if (className == row->className && row->name && name == row->name) return row->activate;
  return nullptr;
}

std::vector<std::pair<std::string, std::string>> Module::servers() const {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const HostServerRecord* row = descriptor_->servers; row && row->className; ++row)
    rows.emplace_back(row->className, row->name ? row->name : "");
  return rows;
}

ModuleSearch findDefaultModule() {
  ModuleSearch search;
  // A non-empty variable wins without a check that the file exists, and the list of searched
  // folders stays empty.
  if (const char* chosen = std::getenv("TORVI_MODULE"); chosen && *chosen) {
    search.path = chosen;
    search.found = true;
    return search;
  }
#ifdef _WIN32
  const char* fileName = "torvi.p";
#else
  const char* fileName = "torvi.so";
#endif
  const std::filesystem::path home = executablePath().parent_path();
  std::filesystem::path directory = home;
  // At most three folders are tried: from /a/b/c these are /a/b/c, /a/b and /a.
  for (int up = 0; up <= 2 && !directory.empty(); ++up) {
    std::error_code ignored;
    const std::filesystem::path candidate = directory / fileName;
    search.looked.push_back(torvi::tools::utf8Path(directory));
    if (std::filesystem::is_regular_file(candidate, ignored)) {
      search.path = torvi::tools::utf8Path(candidate);
      search.found = true;
      return search;
    }
    // The root folder is its own parent, so without this stop it would be searched and listed
    // again.
    if (directory == directory.parent_path()) break;
    directory = directory.parent_path();
  }
  // Nothing found: name the file beside the program, so loading it says what is missing.
  search.path = torvi::tools::utf8Path(home / fileName);
  return search;
}

std::string defaultModulePath() { return findDefaultModule().path; }

}  // namespace hostsim
