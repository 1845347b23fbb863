// Reading the remotes and filter drivers of a `git config --list -z` output.
#include "quorvel/core/git/config_list.h"

#include "quorvel/core/text.h"

namespace quorvel::core::git::config_list {

namespace {

// The entries of the listing, "key\nvalue" or a bare "key", as git printed them.
std::vector<std::string_view> entries(std::string_view listing) {
  // The views point into `listing`, so its bytes must outlive them. Empty entries are dropped, and
  // a last entry without its closing NUL is still kept.
  std::vector<std::string_view> out;
  while (!listing.empty()) {
    auto nul = listing.find('\0');
    if (nul != 0) out.push_back(listing.substr(0, nul));
    if (nul == std::string_view::npos) break;
    listing.remove_prefix(nul + 1);
  }
  return out;
}

}  // namespace

std::optional<std::string> value(std::string_view listing, std::string_view key) {
  std::optional<std::string> found;
  for (std::string_view entry : entries(listing)) {
    // The newline right after the key rules out longer keys that share the prefix, as well as bare
    // keys. A later match overwrites an earlier one, so the last value wins.
    if (entry.size() > key.size() && entry.starts_with(key) && entry[key.size()] == '\n') {
      found = std::string(entry.substr(key.size() + 1));
    }
  }
  return found;
}

std::vector<Remote> remotes(std::string_view listing) {
  std::vector<Remote> found;
  for (std::string_view raw : entries(listing)) {
    std::string entry = text::lossy(raw);
    auto nl = entry.find('\n');
    if (nl == std::string::npos) continue;
    std::string_view key = std::string_view(entry).substr(0, nl);
    // 11 is the length of "remote." plus ".url". Without the size check "remote.url", 10 long,
    // would pass both tests by sharing its dot, and the subtraction below would wrap.
    // "remote.origin.url" is 17 long and yields the 6 characters "origin".
    if (key.size() < 11 || !key.starts_with("remote.") || !key.ends_with(".url")) continue;
    found.push_back({std::string(key.substr(7, key.size() - 11)), discovery::strip_url_secrets(entry.substr(nl + 1))});
  }
  return found;
}

// No value means the drivers can't be told from this listing, which differs from an empty set,
// where it names none.
std::optional<std::set<std::string>> filter_drivers(std::string_view listing) {
  std::set<std::string> drivers;
  for (std::string_view entry : entries(listing)) {
    std::string_view key = entry.substr(0, entry.find('\n'));
    if (key.starts_with("includeif.") || key == "extensions.worktreeconfig") return std::nullopt;
    if (!key.starts_with("filter.")) continue;
    // filter.<driver>.<variable>; the driver's name may itself hold dots.
    auto last = key.rfind('.');
    // "filter.lfs.clean" has its last dot at 10 and gives "lfs"; "filter.clean" has it at 6 and
    // names no driver.
    if (last <= 7) continue;
    drivers.emplace(key.substr(7, last - 7));
  }
  return drivers;
}

}  // namespace quorvel::core::git::config_list
