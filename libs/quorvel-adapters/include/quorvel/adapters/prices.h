#pragma once
// The price table behind the cost estimates: per provider (Claude models for Claude Code
// transcripts, OpenAI's for Codex transcripts) what each model's tokens cost in US dollars per
// million at the provider's standard rates, and the price of web searches.
//
// The table is the embedded `data/prices.toml`, read once per process at first use from any
// thread; a broken embedded text stops the program with "data/prices.toml is valid" and the
// reader's error.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/core/toml.h"

namespace quorvel::adapters::usage {

// One model's prices, in US dollars per million tokens. An absent optional price is none, not 0.
struct Price {
  double input = 0;
  std::optional<double> cache_write_5m;
  std::optional<double> cache_write_1h;
  double cache_read = 0;
  double output = 0;
  std::optional<double> fast;  // factor applied to every token price in fast mode
  bool operator==(const Price&) const = default;
};

struct ProviderPrices {
  double web_search_per_1000 = 0;
  std::map<std::string, Price, std::less<>> models;  // keyed by model identifier
  bool operator==(const ProviderPrices&) const = default;
};

struct Prices {
  std::string verified_on;  // YYYY-MM-DD, as written
  ProviderPrices claude;
  ProviderPrices openai;
  bool operator==(const Prices&) const = default;
};

// Reads a whole price text into `Prices` under the strict record rules.
core::Result<Prices> read_prices(std::string_view text);

// Reads a price text that must be valid; one that is not stops the program with
// "data/prices.toml is valid: " and the reader's error. Used once on the embedded text; a test
// may feed it another.
Prices load_prices(std::string_view text);

// The embedded price table, read once per process.
const Prices& prices();

}  // namespace quorvel::adapters::usage
