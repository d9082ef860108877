// Opening a file and mapping all of it read-only.
//
// The mapping is shared, so another process may write into it while it is
// read: nothing that walks it may rely on a sentinel byte. A MappedFile owns
// its descriptor and mapping and releases both (unmap first, then close) when
// it is released or destroyed. While it is mapped, a shortened-file guard
// watches the mapping, so a file that another process shortens meanwhile
// reads as zeros past its new end, and `check_size_kept` says so.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shortened_file_guard.h"
#include "status.h"

namespace loxbar {

class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() { release(); }

  // The file's bytes, as long as the status query made for the mapping said.
  std::string_view content() const;

  // Asked after the walk, before the release: the shortened-file error if
  // the file was shortened while it was mapped, the error of the status
  // query if its size cannot be asked again, else ok. A cut that leaves the
  // new end inside the last page faults nowhere (the system zeroes that
  // page's tail in place), so the size is asked again even when the guard
  // saw no fault.
  Status check_size_kept(std::string_view path) const;

  // Unmaps and closes; the results are ignored, so it never fails.
  void release();

 private:
  friend Status open_mapped(const std::string& path, MappedFile& file,
                            std::optional<std::uint64_t>& estimate_size);

  int descriptor_ = -1;
  const char* start_ = nullptr;
  std::uint64_t size_ = 0;
  ShortenedFileGuard guard_;
};

// Opens and maps the file named by `path`. `estimate_size` receives the size
// from a first status query, for the row estimate, or stays empty when that
// query failed. On failure nothing stays open.
Status open_mapped(const std::string& path, MappedFile& file,
                   std::optional<std::uint64_t>& estimate_size);

}  // namespace loxbar
