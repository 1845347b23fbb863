/*
 * Turns the embedded TOML price text into one table that lives until the program ends. Reading
 * goes from the document to its two providers and on to each provider's models, and an error at
 * any level fails the whole read. read_prices hands that error to its caller, while load_prices
 * treats it as a defect and aborts.
 */
#include "quorvel/adapters/prices.h"

#include "tables/embedded.h"
#include "tables/fatal.h"

namespace quorvel::adapters::usage {

namespace toml = core::toml;
using toml::Presence;

namespace {

// A model may lack the keys not marked required: pricing then takes the input price for 5-minute
// cache writes and twice that for 1-hour ones, and leaves fast entries unpriced.
core::Result<Price> read_price(const toml::Value& value) {
  Price p;
  TRY(toml::read_record(value, "Price",
                        {toml::number_key("input", Presence::required, p.input),
                         toml::number_key("cache_write_5m", p.cache_write_5m),
                         toml::number_key("cache_write_1h", p.cache_write_1h),
                         toml::number_key("cache_read", Presence::required, p.cache_read),
                         toml::number_key("output", Presence::required, p.output), toml::number_key("fast", p.fast)}));
  return p;
}

core::Result<ProviderPrices> read_provider(const toml::Value& value) {
  ProviderPrices provider;
  TRY(toml::read_record(
      value, "ProviderPrices",
      {toml::number_key("web_search_per_1000", Presence::optional, provider.web_search_per_1000),
       toml::Key{"models", Presence::required, [&](const toml::Value& models) {
                   return toml::read_map(models, "`models`",
                                         [&](const std::string& model, const toml::Value& v) -> core::Result<void> {
                                           provider.models.insert_or_assign(model, TRY(read_price(v)));
                                           return {};
                                         });
                 }}}));
  return provider;
}

}  // namespace

core::Result<Prices> read_prices(std::string_view text) {
  const auto document = TRY(toml::parse(text));
  Prices prices;
  TRY(toml::read_record(document, "Prices",
                        {toml::text_key("verified_on", Presence::required, prices.verified_on),
                         toml::record_key("claude", Presence::required, prices.claude, read_provider),
                         toml::record_key("openai", Presence::required, prices.openai, read_provider)}));
  return prices;
}

Prices load_prices(std::string_view text) {
  auto read = read_prices(text);
  if (!read) detail::broken_table("data/prices.toml is valid", read.error().text());
  return std::move(read).value();
}

// Pricing keeps pointers into this table while it sums, which holds because the table is const and
// never rebuilt.
const Prices& prices() {
  // Read by the first caller from any thread; the others wait for it.
  static const Prices table = load_prices(embedded::data_prices_toml());
  return table;
}

}  // namespace quorvel::adapters::usage
