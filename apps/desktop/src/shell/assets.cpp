#include "quorvel/desktop/shell/assets.h"

#include <algorithm>

namespace quorvel::desktop::shell {

const Asset* AssetTable::find(std::string_view target) const {
  auto end = target.find_first_of("?#");
  std::string_view path = target.substr(0, end);
  if (path.empty() || path == "/") path = "/index.html";
  auto found = std::find_if(files_.begin(), files_.end(), [&](const Asset& a) { return a.path == path; });
  return found == files_.end() ? nullptr : &*found;
}

}  // namespace quorvel::desktop::shell
