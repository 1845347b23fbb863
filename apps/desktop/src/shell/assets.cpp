/*
 * Finds an embedded file for a request target and gives back its plain bytes: find picks the table
 * entry, then contents copies or Brotli-decodes it.
 */
#include "quorvel/desktop/shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>

namespace quorvel::desktop::shell {

const Asset* AssetTable::find(std::string_view target) const {
  // Query and fragment are cut first: "/index.html?view=menubar" is looked up as "/index.html",
  // and "?x" leaves an empty path, which means the index page.
  auto end = target.find_first_of("?#");
  std::string_view path = target.substr(0, end);
  if (path.empty() || path == "/") path = "/index.html";
  auto found = std::find_if(files_.begin(), files_.end(), [&](const Asset& a) { return a.path == path; });
  return found == files_.end() ? nullptr : &*found;
}

std::optional<std::string> contents(const Asset& asset) {
  if (!asset.brotli) return std::string(asset.content);
  // One byte more than the file holds, so a stream that would give more is caught.
  std::string out(asset.size + 1, '\0');
  // Capacity going in, decoded length coming out: for a size of 10 it starts at 11.
  std::size_t got = out.size();
  auto result = BrotliDecoderDecompress(asset.content.size(), reinterpret_cast<const std::uint8_t*>(asset.content.data()),
                                        &got, reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || got != asset.size) return std::nullopt;
  out.resize(got);
  return out;
}

}  // namespace quorvel::desktop::shell
