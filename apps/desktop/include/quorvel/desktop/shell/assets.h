#pragma once
// The interface files the program carries and serves to its web views: each file's path, its
// content type and its bytes, compiled into the program.

#include <span>
#include <string_view>

namespace quorvel::desktop::shell {

struct Asset {
  std::string_view path;  // from the root: "/index.html", "/assets/index.js"
  std::string_view content_type;
  std::string_view content;
};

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
const AssetTable& test_assets();

}  // namespace quorvel::desktop::shell
