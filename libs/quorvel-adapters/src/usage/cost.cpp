// Pricing entries against the price table, and summing them.

#include <algorithm>
#include <string_view>
#include <vector>

#include "quorvel/core/numbers.h"
#include "quorvel/adapters/usage.h"

namespace quorvel::adapters::usage {

namespace {

bool is_date_stamp(std::string_view text) {
  return text.size() == 8 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The model's prices; a dated identifier ("-" and eight digits at the end) falls back to the
// identifier without its date.
const Price* find_price(const ProviderPrices& part, std::string_view model) {
  if (auto it = part.models.find(model); it != part.models.end()) return &it->second;
  const std::size_t dash = model.rfind('-');
  if (dash == std::string_view::npos || !is_date_stamp(model.substr(dash + 1))) return nullptr;
  auto it = part.models.find(model.substr(0, dash));
  return it == part.models.end() ? nullptr : &it->second;
}

const ProviderPrices& part_of(Provider provider) {
  const Prices& table = prices();
  return provider == Provider::claude ? table.claude : table.openai;
}

// `cost` with the model's prices found already (none when it has none).
std::optional<double> priced(const ProviderPrices& part, const Price* price, bool fast, const Tokens& tokens) {
  if (!price) return std::nullopt;
  double multiplier = 1;
  if (fast) {
    if (!price->fast) return std::nullopt;
    multiplier = *price->fast;
  }
  // Each kind on its own, in this order: the factored form of the sum rounds differently.
  auto kind = [&](double per_million, std::uint64_t count) {
    return per_million * static_cast<double>(count) * multiplier / 1'000'000.0;
  };
  double sum = kind(price->input, tokens.i);
  sum += kind(price->cache_write_5m.value_or(price->input), tokens.w5);
  sum += kind(price->cache_write_1h.value_or(2 * price->input), tokens.w1);
  sum += kind(price->cache_read, tokens.r);
  sum += kind(price->output, tokens.o);
  sum += part.web_search_per_1000 * static_cast<double>(tokens.s) / 1'000.0;
  return sum;
}

// Adds `entry` to `usage` with its model's part `model` and prices `price` looked up already.
void add_to(Usage& usage, const ProviderPrices& part, const Price* price, ModelUsage& model, const Entry& entry,
            std::int64_t recent_from_ms) {
  const std::optional<double> dollars = priced(part, price, entry.f, entry.n);
  const bool recent = entry.t >= recent_from_ms;
  usage.tokens.add(entry.n);
  usage.last_at_ms = std::max(usage.last_at_ms, entry.t);
  model.tokens.add(entry.n);
  if (dollars) {
    usage.cost_usd += *dollars;
    model.cost_usd = model.cost_usd ? *model.cost_usd + *dollars : *dollars;
    if (entry.sub) usage.subagent_cost_usd += *dollars;
    if (recent) usage.recent_cost_usd += *dollars;
  } else {
    usage.unpriced_tokens = core::saturating_add(usage.unpriced_tokens, entry.n.total());
  }
  if (recent) usage.recent_tokens = core::saturating_add(usage.recent_tokens, entry.n.total());
}

}  // namespace

std::uint64_t Tokens::total() const {
  return core::saturating_add(core::saturating_add(core::saturating_add(core::saturating_add(i, w5), w1), r), o);
}

void Tokens::add(const Tokens& other) {
  i = core::saturating_add(i, other.i);
  w5 = core::saturating_add(w5, other.w5);
  w1 = core::saturating_add(w1, other.w1);
  r = core::saturating_add(r, other.r);
  o = core::saturating_add(o, other.o);
  s = core::saturating_add(s, other.s);
}

std::optional<double> cost(Provider provider, std::string_view model, bool fast, const Tokens& tokens) {
  const ProviderPrices& part = part_of(provider);
  return priced(part, find_price(part, model), fast, tokens);
}

void Usage::add(Provider provider, const Entry& entry, std::int64_t recent_from_ms) {
  const ProviderPrices& part = part_of(provider);
  add_to(*this, part, find_price(part, entry.m), by_model[entry.m], entry, recent_from_ms);
}

Usage total(Provider provider, const std::vector<FileUsage>& files, CountedKeys& counted, std::int64_t recent_from_ms) {
  const ProviderPrices& part = part_of(provider);
  Usage sum;
  // A few models recur through many entries: each one's prices and part of the sum are looked up
  // once, then found again by name in this short list.
  struct Seen {
    std::string_view name;
    const Price* price;
    ModelUsage* model;
  };
  std::vector<Seen> models;
  for (const FileUsage& file : files) {
    for (const Entry& entry : file.entries) {
      if (entry.k != 0 && !counted.insert(entry.k).second) continue;
      auto seen = std::find_if(models.begin(), models.end(), [&](const Seen& s) { return s.name == entry.m; });
      if (seen == models.end()) {
        models.push_back(Seen{entry.m, find_price(part, entry.m), &sum.by_model[entry.m]});
        seen = models.end() - 1;
      }
      add_to(sum, part, seen->price, *seen->model, entry, recent_from_ms);
    }
  }
  return sum;
}

}  // namespace quorvel::adapters::usage
