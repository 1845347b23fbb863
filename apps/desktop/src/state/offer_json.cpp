/*
 * Turns an offer into JSON. write_json adds one object to a writer the caller supplies, so an
 * offer can sit inside a larger document. to_json_text runs it on a writer of its own and hands
 * back what finishing that writer gives, text or error.
 */
#include <array>

#include "quorvel/desktop/offer.h"

namespace quorvel::desktop {

namespace {
namespace offer_json {

// Indexed by the number behind OfferSource, so the order must follow the enumerators.
constexpr std::array<std::string_view, 3> kSources = {"ready", "rules", "agent"};

void paths(core::JsonWriter& w, const std::vector<std::filesystem::path>& list) {
  w.begin_array();
  for (const auto& p : list) w.path(p);
  w.end_array();
}

}  // namespace offer_json
}  // namespace

std::string_view offer_source_name(OfferSource source) {
  // at() throws for a number past the table instead of reading beyond it.
  return offer_json::kSources.at(static_cast<std::size_t>(source));
}

void write_json(core::JsonWriter& w, const Offer& offer) {
  w.begin_object();
  w.key("at_ms").integer(offer.at_ms);
  w.key("scan_at_ms").integer(offer.scan_at_ms);
  w.key("source").string(offer_source_name(offer.source));
  w.key("label").string(offer.label);
  w.key("paths");
  offer_json::paths(w, offer.paths);
  w.key("worktrees");
  offer_json::paths(w, offer.worktrees);
  w.key("sessions");
  offer_json::paths(w, offer.sessions);
  w.key("bytes").unsigned_integer(offer.bytes);
  w.key("batches").begin_array();
  for (auto id : offer.batches) w.integer(id);
  w.end_array();
  w.end_object();
}

core::Result<std::string> to_json_text(const Offer& offer) {
  core::JsonWriter w;
  write_json(w, offer);
  return std::move(w).finish();
}

}  // namespace quorvel::desktop
