#pragma once
// The front-end files compiled into the program, each stored brotli-compressed under its key
// ("/index.html", "/style.css", "/xterm.css", "/main.js").

#include <cstddef>
#include <expected>
#include <map>
#include <string>

namespace vuk_app {

struct Asset {
  const char* content_type;
  const unsigned char* compressed;
  std::size_t compressed_size;
  std::size_t size;  // decompressed
};

using AssetTable = std::map<std::string, Asset>;

// The table generated from the built front end (defined by the build, in the program only).
const AssetTable& embedded_assets();

// The asset's decompressed bytes.
std::expected<std::string, std::string> decompress_asset(const Asset& asset);

}  // namespace vuk_app
