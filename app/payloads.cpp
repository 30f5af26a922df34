#include "app/payloads.h"

#include "engine/url.h"

namespace app {

using nlohmann::ordered_json;

namespace {

void readText(const ordered_json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it != j.end() && it->is_string()) out = it->get<std::string>();
}

}  // namespace

void to_json(ordered_json& j, const AddPayload& p) {
  j = ordered_json{{"url", p.URL},         {"referrer", p.Referrer}, {"cookies", p.Cookies},
                   {"userAgent", p.UserAgent}, {"filename", p.Filename}, {"mime", p.Mime},
                   {"size", p.Size},       {"title", p.Title},       {"kind", p.Kind},
                   {"source", p.Source}};
}

void from_json(const ordered_json& j, AddPayload& p) {
  if (!j.is_object()) return;
  readText(j, "url", p.URL);
  readText(j, "referrer", p.Referrer);
  readText(j, "cookies", p.Cookies);
  readText(j, "userAgent", p.UserAgent);
  readText(j, "filename", p.Filename);
  readText(j, "mime", p.Mime);
  if (auto it = j.find("size"); it != j.end() && it->is_number()) {
    if (!it->is_number_float()) {
      p.Size = it->get<int64_t>();
    } else if (double d = it->get<double>(); d > -9.2e18 && d < 9.2e18) {  // NaN fails both
      p.Size = static_cast<int64_t>(d);
    }
  }
  readText(j, "title", p.Title);
  readText(j, "kind", p.Kind);
  readText(j, "source", p.Source);
}

void to_json(ordered_json& j, const BatchItem& i) { j = ordered_json{{"url", i.URL}, {"text", i.Text}}; }

void from_json(const ordered_json& j, BatchItem& i) {
  if (!j.is_object()) return;
  readText(j, "url", i.URL);
  readText(j, "text", i.Text);
}

void to_json(ordered_json& j, const BatchPayload& p) {
  j = ordered_json{{"items", p.Items},         {"referrer", p.Referrer}, {"cookies", p.Cookies},
                   {"userAgent", p.UserAgent}, {"title", p.Title}};
}

void from_json(const ordered_json& j, BatchPayload& p) {
  if (!j.is_object()) return;
  if (auto it = j.find("items"); it != j.end() && it->is_array()) {
    p.Items.clear();
    for (const ordered_json& item : *it) {
      if (!item.is_object()) continue;
      BatchItem b;
      from_json(item, b);
      p.Items.push_back(std::move(b));
    }
  }
  readText(j, "referrer", p.Referrer);
  readText(j, "cookies", p.Cookies);
  readText(j, "userAgent", p.UserAgent);
  readText(j, "title", p.Title);
}

bool validURL(std::string_view text) {
  auto parts = engine::ParseURL(text);
  return parts && (parts->Scheme == "http" || parts->Scheme == "https") && !parts->Hostname.empty();
}

}  // namespace app
