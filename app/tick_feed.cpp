/*
 * Writes each tick as a difference from the views kept from the one before, replacing them as it
 * goes.
 */
#include "app/tick_feed.h"

#include "engine/json_text.h"

namespace app {

std::string TickFeed::Next(const engine::TickEvent& tick) {
  std::string out = R"({"ev":"dl:tick","v":{"updates":[)";
  std::lock_guard lock(mu_);
  ++tick_;
  out.reserve(tick.Updates.size() * 96 + 64);
  bool first = true;
  for (const engine::View& v : tick.Updates) {
    if (!first) out += ',';
    first = false;
    auto [it, added] = sent_.try_emplace(v.ID);
    Sent& sent = it->second;
    const bool whole = added || touched_.contains(v.ID);
    // Must come before the assignment below, or the view would be compared with itself.
    engine::AppendViewJSON(out, v, whole ? nullptr : &sent.View);
    sent.View = v;  // assigning into the kept view reuses its texts' storage
    sent.Tick = tick_;
  }
  // Entries without this tick's stamp were not in it; once dropped, a download that returns counts
  // as added.
  std::erase_if(sent_, [this](const auto& entry) { return entry.second.Tick != tick_; });
  touched_.clear();
  out += R"(],"speed":)";
  engine::json::AppendInt(out, tick.Speed);
  out += "}}";
  return out;
}

void TickFeed::Touched(const std::string& id) {
  std::lock_guard lock(mu_);
  // An unknown id needs no mark, since its next row is whole anyway.
  if (sent_.contains(id)) touched_.insert(id);
}

void TickFeed::Reset() {
  std::lock_guard lock(mu_);
  sent_.clear();
  touched_.clear();
}

}  // namespace app
