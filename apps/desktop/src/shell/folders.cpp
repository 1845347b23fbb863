/*
 * Answers a page's request to pick folders: the window's grant is checked first, then the app's
 * dialog result goes to the resolver as JSON.
 */
#include "quorvel/desktop/shell/folders.h"

#include "quorvel/core/json.h"
#include "quorvel/core/text.h"
#include "quorvel/desktop/shell/gate.h"

namespace quorvel::desktop::shell {

void open_folders(App& app, std::string_view label, const Grant& grant, Resolver resolver) {
  if (!grant.open_dialog) {
    resolver(Reply::error(not_allowed(kFoldersCommand, label)));
    return;
  }
  app.choose_folders(label, [resolver = std::move(resolver)](std::optional<std::vector<std::string>> chosen) {
    resolver(Reply::json(folders_reply(chosen)));
  });
}

std::string folders_reply(const std::optional<std::vector<std::string>>& chosen) {
  // No choice gives null, which the page can tell from an empty list, "[]".
  if (!chosen) return "null";
  core::JsonWriter w;
  w.begin_array();
  for (const auto& path : *chosen) {
    // JSON text must be valid UTF-8, so other paths are left out: three paths with one bad give
    // two.
    if (core::text::is_valid_utf8(path)) w.string(path);
  }
  w.end_array();
  auto text = std::move(w).finish();
  return text ? *text : "[]";
}

}  // namespace quorvel::desktop::shell
