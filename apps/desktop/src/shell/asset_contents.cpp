// The served bytes of an embedded file, Brotli-decoded when the table stores it compressed.
#include <brotli/decode.h>

#include <cstdint>

#include "quorvel/desktop/shell/assets.h"

namespace quorvel::desktop::shell {

std::optional<std::string> contents(const Asset& asset) {
  if (!asset.brotli) return std::string(asset.content);
  // One byte more than the file holds, so a stream that would give more is caught.
  std::string out(asset.size + 1, '\0');
  std::size_t got = out.size();
  auto result = BrotliDecoderDecompress(asset.content.size(), reinterpret_cast<const std::uint8_t*>(asset.content.data()),
                                        &got, reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || got != asset.size) return std::nullopt;
  out.resize(got);
  return out;
}

}  // namespace quorvel::desktop::shell
