#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace skarvo::host {

// Files received from the partner, written chunk by chunk into "<name>.part" in the download
// folder and moved to their final, never overwriting name only when complete. Whatever is still
// open when the store goes is removed. The partner decides what arrives, so the store bounds it:
// a few files open at once, and never more announced bytes than a share of the free space.
inline constexpr std::size_t kMaxOpenDownloads = 8;
inline constexpr double kMaxShareOfFreeSpace = 0.5;

class DownloadStore {
 public:
  // Bytes free for this program in a folder; nullopt when the system cannot tell.
  using FreeSpace = std::function<std::optional<std::uintmax_t>(const std::filesystem::path&)>;
  static std::optional<std::uintmax_t> free_space_of(const std::filesystem::path& folder);

  explicit DownloadStore(std::filesystem::path folder, FreeSpace free_space = free_space_of);
  ~DownloadStore();
  DownloadStore(const DownloadStore&) = delete;
  DownloadStore& operator=(const DownloadStore&) = delete;

  struct Begun {
    Result result;
    std::uint64_t id = 0;
    std::filesystem::path part_path;
  };
  // Opens a new ".part" file for `partner_name` (cleaned here) announcing `size` bytes; refused
  // while kMaxOpenDownloads are open or when `size` and what the open ones still announce would
  // take more than kMaxShareOfFreeSpace of the free space.
  Begun begin(std::string_view partner_name, std::uint64_t size);

  // Appends bytes; on a failed write the transfer is closed and its part file removed.
  Result append(std::uint64_t id, std::string_view bytes);

  struct Finished {
    Result result;
    std::filesystem::path path;
  };
  // Checks the length against the announced size and gives the file its final name.
  Finished finish(std::uint64_t id);

  // Closes and removes the part file; an unknown id is not an error (it may have failed already).
  void abort(std::uint64_t id);

  const std::filesystem::path& folder() const { return folder_; }

 private:
  struct Open {
    std::FILE* file = nullptr;
    std::filesystem::path part_path;
    std::string clean_name;
    int number = 0;  // the numbered name the part file was made for
    std::uint64_t size = 0;
    std::uint64_t written = 0;
  };
  void discard(std::map<std::uint64_t, Open>::iterator it);

  Result room_for(std::uint64_t size) const;

  std::filesystem::path folder_;
  FreeSpace free_space_;
  std::map<std::uint64_t, Open> open_;
  std::uint64_t next_id_ = 1;
};

}  // namespace skarvo::host
