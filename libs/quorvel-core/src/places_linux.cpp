// The Linux table of places: where each tool keeps on Linux what it keeps under "Library" on
// macOS, by the tool's own rule (most follow the XDG base folders). A place under "Library" that
// no row covers has no Linux counterpart.

#include <array>

#include "quorvel/core/places.h"

namespace quorvel::core::places {

namespace {

// How much of the macOS side a row covers.
enum class Reach {
  exact,  // the folder itself: the tools below it are named one by one
  below,  // the folder and everything below it
};

struct Row {
  std::string_view mac;    // relative to the home folder
  std::string_view here;  // the pattern on Linux; empty for none
  Reach reach = Reach::below;
};

// clang-format off
constexpr std::array kRows = {
    // Caches: the folder shared by many tools, then each tool's own.
    Row{"Library/Caches", "{cache}", Reach::exact},
    Row{"Library/Caches/Yarn", "{cache}/yarn"},
    Row{"Library/Caches/pip", "{cache}/pip"},
    Row{"Library/Caches/Homebrew", "{cache}/Homebrew"},
    Row{"Library/Caches/Mozilla.sccache", "{cache}/sccache"},
    Row{"Library/Caches/go-build", "{cache}/go-build"},
    Row{"Library/Caches/Coursier", "{cache}/coursier"},
    Row{"Library/Caches/deno", "{cache}/deno"},
    Row{"Library/Caches/composer", "{cache}/composer"},
    Row{"Library/Caches/node-gyp", "{cache}/node-gyp"},
    Row{"Library/Caches/electron", "{cache}/electron"},
    Row{"Library/Caches/electron-builder", "{cache}/electron-builder"},
    Row{"Library/Caches/typescript", "{cache}/typescript"},
    Row{"Library/Caches/dotslash", "{cache}/dotslash"},
    Row{"Library/Caches/ccache", "{cache}/ccache"},
    Row{"Library/Caches/ms-playwright", "{cache}/ms-playwright"},
    Row{"Library/Caches/Cypress", "{cache}/Cypress"},
    Row{"Library/Caches/JetBrains", "{cache}/JetBrains"},
    Row{"Library/Caches/Google", "{cache}/Google"},
    Row{"Library/Caches/pnpm", "{cache}/pnpm"},
    Row{"Library/Caches/trivy", "{cache}/trivy"},
    Row{"Library/Caches/pypoetry", "{cache}/pypoetry"},
    Row{"Library/Caches/claude-cli-nodejs", "{cache}/claude-cli-nodejs"},
    Row{"Library/Caches/copilot", "{cache}/copilot"},
    // Editors and desktop apps built on Electron keep their data in the configuration folder.
    Row{"Library/Application Support/Code", "{config}/Code"},
    Row{"Library/Application Support/Code - Insiders", "{config}/Code - Insiders"},
    Row{"Library/Application Support/VSCodium", "{config}/VSCodium"},
    Row{"Library/Application Support/Cursor", "{config}/Cursor"},
    Row{"Library/Application Support/Windsurf", "{config}/Windsurf"},
    Row{"Library/Application Support/Trae", "{config}/Trae"},
    Row{"Library/Application Support/Antigravity", "{config}/Antigravity"},
    Row{"Library/Application Support/Kiro", "{config}/Kiro"},
    Row{"Library/Application Support/Claude", "{config}/Claude"},
    Row{"Library/Application Support/Codex", "{config}/Codex"},
    Row{"Library/Application Support/JetBrains", "{config}/JetBrains"},
    Row{"Library/Application Support/Google", "{config}/Google"},
    // Version managers and stores that keep their data in the data folder.
    Row{"Library/Application Support/fnm", "{data}/fnm"},
    Row{"Library/pnpm", "{data}/pnpm"},
    // Android Studio's own default for the SDK.
    Row{"Library/Android/sdk", "Android/Sdk"},
    // The keyrings hold what the keychains hold on macOS.
    Row{"Library/Keychains", "{data}/keyrings"},
    // This program's own folders: one data folder holds the log too.
    Row{"Library/Application Support/Quorvel", "{data}/quorvel"},
    Row{"Library/Logs/Quorvel", "{data}/quorvel"},
};
// clang-format on

// The rest of `mac` below `prefix` ("" for the folder itself, "/…" below it); none when `mac` is
// neither, comparing whole components.
std::optional<std::string_view> below(std::string_view mac, std::string_view prefix) {
  if (!mac.starts_with(prefix)) return std::nullopt;
  std::string_view rest = mac.substr(prefix.size());
  if (!rest.empty() && rest.front() != '/') return std::nullopt;
  return rest;
}

}  // namespace

std::string_view platform() { return "linux"; }

std::optional<std::string> pattern(std::string_view mac) {
  while (mac.ends_with('/')) mac.remove_suffix(1);
  if (!below(mac, "Library")) return std::string(mac);
  const Row* best = nullptr;
  std::string_view rest;
  for (const Row& row : kRows) {
    std::optional<std::string_view> r = below(mac, row.mac);
    if (!r || (row.reach == Reach::exact && !r->empty())) continue;
    if (best == nullptr || row.mac.size() > best->mac.size()) {
      best = &row;
      rest = *r;
    }
  }
  if (best == nullptr || best->here.empty()) return std::nullopt;
  return std::string(best->here) + std::string(rest);
}

}  // namespace quorvel::core::places
