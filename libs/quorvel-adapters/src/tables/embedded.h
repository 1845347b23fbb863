#pragma once
// The tables compiled into the library from the files under data/ (see data/embed.cmake).

#include <string_view>

namespace quorvel::adapters::embedded {

std::string_view data_compat_toml();
std::string_view data_prices_toml();
std::string_view data_manifests_gemini_cli_toml();
std::string_view data_manifests_aider_toml();
std::string_view data_manifests_cline_toml();
std::string_view data_manifests_windsurf_toml();
std::string_view data_manifests_amp_toml();
std::string_view data_manifests_kiro_toml();
std::string_view data_manifests_antigravity_toml();
std::string_view data_manifests_roo_code_toml();
std::string_view data_manifests_continue_toml();

}  // namespace quorvel::adapters::embedded
