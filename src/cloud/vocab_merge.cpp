#include "cloud/vocab_merge.h"

#include <algorithm>
#include <tuple>
#include <vector>

namespace lumaread::vocabmerge {
namespace {

int64_t LastReview(const Json& e);

int64_t Time(const Json& e, const char* key) { return std::max<int64_t>(0, json::GetInt(e, key, 0)); }

int64_t LastReview(const Json& e) {
  int64_t t = Time(e, "lastReviewedAt");
  if (auto s = e.find("reviewState"); s != e.end() && s->is_object()) t = std::max(t, Time(*s, "last_review"));
  if (auto h = e.find("reviewHistory"); h != e.end() && h->is_array()) {
    for (const Json& item : *h) t = std::max(t, Time(item, "reviewedAt"));
  }
  return t;
}

// Which side is the later one; ties are broken by the text so that the
// answer does not depend on the order of the arguments.
bool Later(const Json& a, const Json& b, int64_t ta, int64_t tb) {
  if (ta != tb) return ta > tb;
  int64_t aa = LastActivity(a), ab = LastActivity(b);
  if (aa != ab) return aa > ab;
  return DumpJson(a) > DumpJson(b);
}

void MinField(Json& out, const Json& other, const char* key) {
  auto o = other.find(key);
  if (o == other.end() || !o->is_number()) return;
  auto m = out.find(key);
  if (m == out.end() || !m->is_number() || o->get<double>() < m->get<double>()) out[key] = *o;
}

void MaxField(Json& out, const Json& other, const char* key) {
  auto o = other.find(key);
  if (o == other.end() || !o->is_number()) return;
  auto m = out.find(key);
  if (m == out.end() || !m->is_number() || o->get<double>() > m->get<double>()) out[key] = *o;
}

// Items of both histories, one per (time, rating), oldest first, the last 50.
Json MergeHistory(const Json& a, const Json& b) {
  std::vector<const Json*> items;
  for (const Json* side : {&a, &b}) {
    auto h = side->find("reviewHistory");
    if (h == side->end() || !h->is_array()) continue;
    for (const Json& item : *h) items.push_back(&item);
  }
  auto key = [](const Json* j) {
    return std::tuple(json::GetDouble(*j, "reviewedAt"), json::GetString(*j, "rating"));
  };
  std::stable_sort(items.begin(), items.end(), [&](const Json* x, const Json* y) { return key(x) < key(y); });
  Json out = Json::array();
  bool first_seen = false;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0 && key(items[i]) == key(items[i - 1])) continue;
    Json item = *items[i];
    // Only the word's earliest review can be its first one, whichever device
    // believed it made the first.
    if (item.is_object() && json::GetBool(item, "firstReview")) {
      if (first_seen) item["firstReview"] = false;
      first_seen = true;
    }
    out.push_back(std::move(item));
  }
  if (out.size() > kMaxReviewHistory) out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(kMaxReviewHistory));
  return out;
}

}  // namespace

int64_t LastActivity(const Json& e) {
  if (!e.is_object()) return 0;
  return std::max({Time(e, "lastSeenAt"), Time(e, "savedAt"), Time(e, "knownAt"), LastReview(e)});
}

bool KeepsAgainstDelete(const Json& entry, int64_t deleted_at_ms) { return LastActivity(entry) > deleted_at_ms; }

Json Merge(const Json& a, const Json& b) {
  if (!a.is_object()) return b;
  if (!b.is_object()) return a;
  // The side seen last gives the status and the plain fields (lastSeenAt
  // moves with every save, status change and review).
  const bool a_later = Later(a, b, Time(a, "lastSeenAt"), Time(b, "lastSeenAt"));
  const Json& newer = a_later ? a : b;
  const Json& older = a_later ? b : a;
  Json out = newer;
  // What only the older side has is carried along; knownAt belongs to the
  // status and is settled below, and ignoredAt (a known word hidden) is the
  // later side's alone, so that taking a word back from ignored holds.
  for (auto it = older.begin(); it != older.end(); ++it) {
    if (it.key() == "knownAt" || it.key() == "ignoredAt") continue;
    if (!out.contains(it.key())) out[it.key()] = it.value();
  }

  // The review state is that of the side reviewed last.
  const int64_t ra = LastReview(a), rb = LastReview(b);
  if (ra != rb || ra > 0) {
    const Json& reviewed = Later(a, b, ra, rb) ? a : b;
    for (const char* key : {"reviewState", "nextReviewAt", "lastReviewedAt", "successfulReviewCount"}) {
      if (auto v = reviewed.find(key); v != reviewed.end()) {
        out[key] = *v;
      } else {
        out.erase(key);
      }
    }
  }
  MinField(out, older, "firstReviewedAt");
  MinField(out, older, "firstSeenAt");
  MinField(out, older, "savedAt");
  MaxField(out, older, "lastSeenAt");
  MaxField(out, older, "lookupCount");
  MaxField(out, older, "knownCount");
  MaxField(out, older, "relearningCount");
  if (a.contains("reviewHistory") || b.contains("reviewHistory")) {
    Json h = MergeHistory(newer, older);
    if (out.value("reviewHistory", Json()) != h) out["reviewHistory"] = std::move(h);
  }

  // Meanings of both, the later side's first.
  auto nm = newer.find("meanings"), om = older.find("meanings");
  if (om != older.end() && om->is_array()) {
    Json meanings = (nm != newer.end() && nm->is_array()) ? *nm : Json::array();
    for (const Json& m : *om) {
      if (std::find(meanings.begin(), meanings.end(), m) == meanings.end()) meanings.push_back(m);
    }
    if (out["meanings"] != meanings) out["meanings"] = std::move(meanings);
  }
  if (json::GetString(out, "sourceText").empty() && !json::GetString(older, "sourceText").empty()) {
    out["sourceText"] = older["sourceText"];
  }

  if (json::GetString(out, "status") == "known") {
    if (!out.contains("knownAt") && older.contains("knownAt") && json::GetString(older, "status") == "known") {
      out["knownAt"] = older["knownAt"];
    }
  } else {
    out.erase("knownAt");
    out.erase("ignoredAt");
  }
  return out;
}

std::optional<std::string> MergeTexts(const std::string& a, const std::string& b) {
  auto ja = ParseJson(a), jb = ParseJson(b);
  if (!ja || !jb || !ja->is_object() || !jb->is_object()) return std::nullopt;
  Json m = Merge(*ja, *jb);
  if (m == *ja) return a;
  if (m == *jb) return b;
  return DumpJson(m);
}

}  // namespace lumaread::vocabmerge
