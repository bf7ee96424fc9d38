#pragma once

#include <cstdint>
#include <string_view>

namespace skarvo::server {

// What a `Range` header asks of a resource of `size` bytes.
struct ByteRange {
  enum class Kind {
    whole,          // no usable single range: send everything (200)
    partial,        // send bytes first..last inclusive (206)
    unsatisfiable,  // the range lies beyond the end (416)
  };
  Kind kind = Kind::whole;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// Reads one "bytes=first-last", "bytes=first-" or "bytes=-suffix" range. Anything else, several
// ranges included, is answered with the whole resource, as a server may.
ByteRange parse_byte_range(std::string_view header, std::uint64_t size);

}  // namespace skarvo::server
