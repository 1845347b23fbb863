#pragma once
// The interface files the program carries and serves to its web views: each file's path, its
// content type and its bytes, compiled into the program, plain or Brotli-compressed.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvel::desktop::shell {

struct Asset {
  std::string_view path;  // from the root: "/index.html", "/assets/index.js"
  std::string_view content_type;
  std::string_view content;  // as stored: compressed when `brotli` is set
  bool brotli = false;
  std::size_t size = 0;  // the file's own length, when compressed
};

// The bytes of `asset` as the file holds them: `content` itself, or its Brotli stream
// decompressed. No value when the stream is damaged or does not give exactly `size` bytes.
std::optional<std::string> contents(const Asset& asset);

class AssetTable {
 public:
  constexpr explicit AssetTable(std::span<const Asset> files) : files_(files) {}

  // The file a request names, or null. `target` is the path of a request with any query or
  // fragment ("/index.html?view=menubar"); "/" and "" name "/index.html". Only exact paths
  // match: no folder listing, no "..", no case folding.
  const Asset* find(std::string_view target) const;

  std::span<const Asset> files() const { return files_; }

 private:
  std::span<const Asset> files_;
};

// The test pages: a page that loads one module script and one style sheet, and an icon.
// Defined in the test pages' library (quorvel-desktop-testpages), which the shipped program
// never links.
const AssetTable& test_assets();

// The built interface: every file of the bundle, compressed, as the build embedded it.
const AssetTable& interface_assets();

}  // namespace quorvel::desktop::shell
