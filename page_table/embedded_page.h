#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace skarvo::page_table {

// One page file as stored in the program: Brotli-compressed, expanded on request.
struct EmbeddedFile {
  std::string_view path;  // "/index.html"
  std::string_view mime_type;
  std::span<const unsigned char> compressed;
  std::size_t expanded_size;
};

std::span<const EmbeddedFile> embedded_page_files();

// Exact key look-up ("/app.js"); nullptr when absent.
const EmbeddedFile* find_embedded_file(std::string_view path);

// Applies the page path rule to a request target; nullptr only when not even index.html exists.
const EmbeddedFile* resolve_embedded_file(std::string_view request_target);

// Throws std::runtime_error when the stored bytes do not expand to the recorded size.
std::string expand_embedded_file(const EmbeddedFile& file);

}  // namespace skarvo::page_table
