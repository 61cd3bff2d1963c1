#include "assets.hpp"

#include <brotli/decode.h>

namespace vuk_app {

std::expected<std::string, std::string> decompress_asset(const Asset& asset) {
  std::string out(asset.size, '\0');
  std::size_t decoded = asset.size;
  auto rc = BrotliDecoderDecompress(asset.compressed_size, asset.compressed, &decoded,
                                    reinterpret_cast<std::uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) {
    return std::unexpected(std::string("asset does not decompress"));
  }
  return out;
}

}  // namespace vuk_app
