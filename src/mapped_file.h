// Opening a file and mapping all of it read-only.
//
// The mapping is shared, so another process may write into it while it is
// read: nothing that walks it may rely on a sentinel byte. A MappedFile owns
// its descriptor and mapping and releases both (unmap first, then close) when
// it is released or destroyed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

  // Unmaps and closes; the results are ignored, so it never fails.
  void release();

 private:
  friend Status open_mapped(const std::string& path, MappedFile& file,
                            std::optional<std::uint64_t>& estimate_size);

  int descriptor_ = -1;
  const char* start_ = nullptr;
  std::uint64_t size_ = 0;
};

// Opens and maps the file named by `path`. `estimate_size` receives the size
// from a first status query, for the row estimate, or stays empty when that
// query failed. On failure nothing stays open.
Status open_mapped(const std::string& path, MappedFile& file,
                   std::optional<std::uint64_t>& estimate_size);

}  // namespace loxbar
