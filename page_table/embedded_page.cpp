/*
 * Finds page files in a generated, path-sorted table and expands their Brotli data; request
 * targets first go through the page path rule, which uses the same look-up to test its candidates.
 */
#include "embedded_page.h"

#include <brotli/decode.h>

#include <algorithm>
#include <stdexcept>

#include "page_path.h"

namespace skarvo::page_table {

std::span<const EmbeddedFile> generated_page_table();  // embedded_page_table.cpp, generated

std::span<const EmbeddedFile> embedded_page_files() {
  return generated_page_table();
}

const EmbeddedFile* find_embedded_file(std::string_view path) {
  // lower_bound gives the first path not less than the key, which may be a neighbour or the end,
  // hence the equality test.
  const auto files = embedded_page_files();
  // The generator writes the table sorted by path.
  const auto it = std::lower_bound(files.begin(), files.end(), path,
                                   [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  return (it != files.end() && it->path == path) ? &*it : nullptr;
}

const EmbeddedFile* resolve_embedded_file(std::string_view request_target) {
  const auto key =
      resolve_page_path(request_target, [](std::string_view p) { return find_embedded_file(p) != nullptr; });
  return key ? find_embedded_file(*key) : nullptr;
}

std::string expand_embedded_file(const EmbeddedFile& file) {
  std::string out(file.expanded_size, '\0');
  // Brotli reads `size` as the room in `out` and overwrites it with the bytes written; longer data
  // fails to decode, and shorter data is caught by the size comparison.
  std::size_t size = out.size();
  const auto result = BrotliDecoderDecompress(file.compressed.size(), file.compressed.data(), &size,
                                              reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != file.expanded_size) {
    throw std::runtime_error("embedded page file " + std::string(file.path) + " does not expand");
  }
  return out;
}

}  // namespace skarvo::page_table
