#include "download_store.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#endif

#include "download_name.h"
#include "utf8_path.h"

namespace skarvo::host {
namespace {

namespace fs = std::filesystem;

// Bounds the search for a free name: the plain name, then (1) to (999).
constexpr int kMaxNumberedNames = 1000;

std::string errno_text() {
  return std::strerror(errno);
}

fs::path part_path_for(const fs::path& final_path) {
  // += appends to the file name itself, where / would add a path component. The part file lies
  // beside its target, so linking and renaming stay within one folder.
  fs::path part = final_path;
  part += ".part";
  return part;
}

// Opens a new file for writing, failing with EEXIST if the name is taken: another transfer of the
// same name may be running.
std::FILE* create_new_file(const fs::path& path) {
#ifdef _WIN32
  // The path is UTF-16 here, and the C runtime's fopen has no exclusive mode ("x" is ignored).
  const int fd = _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) _close(fd);
  return file;
#else
  return std::fopen(path.c_str(), "wbx");
#endif
}

// Moves `from` to `to` only if nothing is at `to`: a hard link fails on an existing name, where
// rename would replace it. File systems without hard links fall back to a check and rename.
std::error_code move_without_replacing(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (!ec) {
    // The file already has its final name at this point, so a failure to remove the old one does
    // not count as an error.
    fs::remove(from, ec);
    return {};
  }
  if (ec == std::errc::file_exists) return ec;
  if (fs::exists(to, ec)) return std::make_error_code(std::errc::file_exists);
  fs::rename(from, to, ec);
  return ec;
}

}  // namespace

std::optional<std::uintmax_t> DownloadStore::free_space_of(const fs::path& folder) {
  std::error_code ec;
  const fs::space_info info = fs::space(folder, ec);
  if (ec) return std::nullopt;
  return info.available;
}

DownloadStore::DownloadStore(fs::path folder, FreeSpace free_space)
    : folder_(std::move(folder)), free_space_(std::move(free_space)) {}

Result DownloadStore::room_for(std::uint64_t size) const {
  if (open_.size() >= kMaxOpenDownloads) {
    return {"already " + std::to_string(open_.size()) + " downloads open; finish one first"};
  }
  std::uint64_t announced = size;
  for (const auto& [id, entry] : open_) announced += entry.size - entry.written;
  const auto free = free_space_ ? free_space_(folder_) : std::nullopt;
  // A folder whose free space cannot be read gets no disk check; the writes still fail cleanly.
  if (free && static_cast<double>(announced) > static_cast<double>(*free) * kMaxShareOfFreeSpace) {
    return {"not enough free space in " + folder_.string() + ": " + std::to_string(announced) +
            " bytes announced, " + std::to_string(*free) + " free"};
  }
  return {};
}

DownloadStore::~DownloadStore() {
  while (!open_.empty()) discard(open_.begin());
}

void DownloadStore::discard(std::map<std::uint64_t, Open>::iterator it) {
  // finish closes the file itself and sets this to null before it may call here. References to the
  // entry end with the erase below, so callers build their error text first.
  if (it->second.file != nullptr) std::fclose(it->second.file);
  std::error_code ignored;
  fs::remove(it->second.part_path, ignored);
  open_.erase(it);
}

DownloadStore::Begun DownloadStore::begin(std::string_view partner_name, std::uint64_t size) {
  Begun begun;
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec) {
    begun.result.error = "the download folder " + utf8_of(folder_) + " cannot be created: " + ec.message();
    return begun;
  }
  if (begun.result = room_for(size); !begun.result.ok()) return begun;
  const std::string clean = clean_download_name(partner_name);
  for (int n = 0; n < kMaxNumberedNames; ++n) {
    const fs::path final_path = folder_ / path_from_utf8(numbered_download_name(clean, n));
    if (fs::exists(final_path, ec)) continue;
    const fs::path part = part_path_for(final_path);
    std::FILE* file = create_new_file(part);
    if (file == nullptr) {
      if (errno == EEXIST) continue;
      begun.result.error = "cannot create " + utf8_of(part) + ": " + errno_text();
      return begun;
    }
    begun.id = next_id_++;
    begun.part_path = part;
    open_[begun.id] = Open{file, part, clean, n, size, 0};
    return begun;
  }
  begun.result.error = "no free file name for " + clean + " in " + utf8_of(folder_);
  return begun;
}

Result DownloadStore::append(std::uint64_t id, std::string_view bytes) {
  const auto it = open_.find(id);
  if (it == open_.end()) return {"no open download " + std::to_string(id)};
  Open& entry = it->second;
  if (entry.written + bytes.size() > entry.size) {
    const std::string error = "more bytes than the announced " + std::to_string(entry.size);
    discard(it);
    return {error};
  }
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), entry.file) != bytes.size()) {
    const std::string error = "cannot write " + utf8_of(entry.part_path) + ": " + errno_text();
    discard(it);
    return {error};
  }
  entry.written += bytes.size();
  return {};
}

DownloadStore::Finished DownloadStore::finish(std::uint64_t id) {
  Finished finished;
  const auto it = open_.find(id);
  if (it == open_.end()) {
    finished.result.error = "no open download " + std::to_string(id);
    return finished;
  }
  Open& entry = it->second;
  if (entry.written != entry.size) {
    finished.result.error =
        "received " + std::to_string(entry.written) + " of " + std::to_string(entry.size) + " bytes";
    discard(it);
    return finished;
  }
  // No fsync: like a browser's downloads, and it would hold the window for seconds on big files.
  const bool flushed = std::fflush(entry.file) == 0;
  const std::string flush_error = flushed ? std::string() : errno_text();
  const bool closed = std::fclose(entry.file) == 0;
  entry.file = nullptr;
  if (!flushed || !closed) {
    finished.result.error =
        "cannot write " + utf8_of(entry.part_path) + ": " + (flushed ? errno_text() : flush_error);
    discard(it);
    return finished;
  }
  // The name planned at the start first; the next free number if it was taken meanwhile.
  for (int n = entry.number; n < kMaxNumberedNames; ++n) {
    const fs::path target = folder_ / path_from_utf8(numbered_download_name(entry.clean_name, n));
    const std::error_code ec = move_without_replacing(entry.part_path, target);
    if (!ec) {
      open_.erase(it);
      finished.path = target;
      return finished;
    }
    if (ec != std::errc::file_exists) {
      finished.result.error =
          "cannot rename " + utf8_of(entry.part_path) + " to " + utf8_of(target) + ": " + ec.message();
      discard(it);
      return finished;
    }
  }
  finished.result.error = "no free file name for " + entry.clean_name + " in " + utf8_of(folder_);
  discard(it);
  return finished;
}

void DownloadStore::abort(std::uint64_t id) {
  const auto it = open_.find(id);
  if (it != open_.end()) discard(it);
}

}  // namespace skarvo::host
