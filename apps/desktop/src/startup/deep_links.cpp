#include <algorithm>
#include <utility>

#include "quorvel/core/json.h"
#include "quorvel/core/text.h"
#include "quorvel/desktop/startup.h"

namespace quorvel::desktop::startup {
namespace {

constexpr std::string_view kLinkScheme = "quorvel:";

bool is_link(std::string_view arg) { return arg.substr(0, kLinkScheme.size()) == kLinkScheme; }

std::vector<std::string> links_among(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  std::copy_if(args.begin(), args.end(), std::back_inserter(out), [](const std::string& a) { return is_link(a); });
  return out;
}

// The deep-link event's payload: a JSON list of texts. Bytes that are not UTF-8 are replaced,
// which leaves such a link one that is not understood, as it was.
std::string json_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (const auto& t : texts) {
    if (out.size() > 1) out += ',';
    out += core::json_quote(core::text::lossy(t));
  }
  return out + "]";
}

}  // namespace

DeepLinks::DeepLinks(const std::vector<std::string>& launch_args) : launch_(links_among(launch_args)) {}

void DeepLinks::listen(Listener listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

void DeepLinks::opened(const std::vector<std::string>& args) {
  auto links = links_among(args);
  Listener listener;
  {
    std::lock_guard lock(mutex_);
    listener = listener_;
  }
  if (links.empty() || !listener) return;
  listener(json_list(links));
}

void DeepLinks::hand_over(shell::App& app) {
  if (launch_.empty() || std::exchange(handed_over_, true)) return;
  links::handle(app, launch_);
}

}  // namespace quorvel::desktop::startup
