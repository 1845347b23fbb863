/*
 * Picks the language code for the interface texts. A saved choice is used directly; "system" tries
 * the output of the system's preference program, then the environment variables, then falls back
 * to English. Both sources are cut into candidate names, lowercased and looked up with
 * texts::code_of, and the first one it knows wins.
 */
#include <cstdlib>

#include "quorvel/core/cancel.h"
#include "quorvel/core/exec.h"
#include "quorvel/desktop/scheduler.h"
#include "quorvel/desktop/texts.h"

namespace quorvel::desktop::background {
namespace {

constexpr std::string_view kFallback = "en";
constexpr std::size_t kOutputCap = 8'388'608;

// Plain ASCII ranges, so the answer does not depend on the process locale as isalnum would.
bool in_run(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// What the system's list of preferred languages prints; empty when the program can't be run.
std::string defaults_output(const LanguageSeams& seams) {
  core::CommandSpec spec(seams.defaults);
  spec.args({"read", "-g", "AppleLanguages"});
  spec.timeout = seams.timeout;
  spec.max_output = kOutputCap;
  // Nothing can cancel this fresh token, so the timeout is what limits the wait.
  auto out = spec.run(core::CancellationToken());
  return out ? out->stdout_lossy() : std::string();
}

std::optional<std::string> environment(const LanguageSeams& seams, std::string_view name) {
  // When this seam is set it replaces the real environment entirely; a name it lacks is not looked
  // up with getenv.
  if (seams.env) return seams.env(name);
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The language of one locale name ("pt_BR.UTF-8", "de_DE@euro"); none for "C", "POSIX" and
// anything the texts don't support.
std::optional<std::string> locale_language(std::string_view locale) {
  // "pt_BR.UTF-8" is cut to "pt_BR" and looked up as "pt_br"; a name without a suffix stays whole.
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
  for (char c : locale) {
    if (!in_run(c)) return std::nullopt;
  }
  auto code = texts::code_of(lower(locale));
  if (!code) return std::nullopt;
  return std::string(*code);
}

// The first supported language of LANGUAGE's list, then of LC_ALL, LC_MESSAGES and LANG.
std::optional<std::string> environment_language(const LanguageSeams& seams) {
  for (std::string_view name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const auto value = environment(seams, name);
    if (!value) continue;
    std::string_view rest(*value);
    // For "C:de_DE" the first pass tries "C", which gives none, and the second tries "de_DE".
    // Empty entries give none too, and a list used up without a match leads on to the next
    // variable.
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      if (auto code = locale_language(rest.substr(0, colon))) return code;
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  return std::nullopt;
}

}  // namespace

// Treats everything outside letters, digits, '-' and '_' as a separator, so quotes, brackets and
// commas in a printed list need no parsing. In `("pt-BR", "en")` the runs are "pt-BR" and "en",
// tried in that order.
std::optional<std::string> language_in(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (!in_run(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && in_run(text[end])) ++end;
    if (end - i >= 2) {
      if (auto code = texts::code_of(lower(text.substr(i, end - i)))) return std::string(*code);
    }
    i = end;
  }
  return std::nullopt;
}

std::string macos_language(const LanguageSeams& seams) {
  if (auto code = language_in(defaults_output(seams))) return *code;
  if (auto code = environment_language(seams)) return *code;
  return std::string(kFallback);
}

// A choice other than "system" is returned as stored, without a check that the texts support it.
std::string ui_language(const Settings& settings, const LanguageSeams& seams) {
  if (settings.language == "system") return macos_language(seams);
  return settings.language;
}

}  // namespace quorvel::desktop::background
