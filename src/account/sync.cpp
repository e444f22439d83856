// Vocabulary sync: pull every change since the device's cursor, then push
// every local entry that changed since it was last exchanged.
//
// The page saves the vocabulary without taking syncMu, so a save may land
// while a run holds its merged list in memory. Every step of a run (a pulled
// page, a pushed batch's answers) is kept until it is committed; the commit
// writes only the words the run changed, together with the cursor, revisions
// and hashes, and only if the table is still at the version the run read.
// When the page wrote in between, the run reads the table again and replays
// its uncommitted steps on the page's list, so the save survives and the
// step's rules see it (a word the page just edited counts as a local edit).

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <span>
#include <unordered_map>

#include "account/client.h"
#include "account/messages.h"
#include "account/sync.h"
#include "cloud/vocab_merge.h"
#include "core/crypto.h"
#include "core/numbers.h"
#include "core/utf8.h"
#include "library/json_scan.h"
#include "library/store.h"

namespace lumaread::account {

namespace {

constexpr std::string_view kSignInFirst = "请先登录账号后再同步词库。";
constexpr std::string_view kAbnormalAnswer = "云端词库同步响应异常，请稍后重试。";
constexpr std::string_view kKeepsChanging = "本地词库正在频繁变更，请稍后再同步。";

constexpr int kPullPageSize = 100;
constexpr size_t kMaxBatch = 20;
// Pushes in flight: more let the service write more of them per commit; two
// or three devices behind one address stay well under the service's
// per-address connection cap (32).
constexpr size_t kPushWindow = 8;
constexpr size_t kMaxRequestBytes = 245760;
constexpr size_t kMaxEntryBytes = 12288;
// Progress is committed at least this often (and at the end of each phase),
// so a long first sync does not rewrite its whole state for every batch.
constexpr auto kCommitInterval = std::chrono::milliseconds(1000);
// Page writes that keep landing between a read and a commit.
constexpr int kMaxReplays = 50;
// Pages one run takes before it calls the service's answers abnormal: a
// service that always has more (with a growing cursor) would otherwise hold
// syncMu, and with it the sign-ins, for ever. Two million changes.
constexpr int kMaxPullPages = 5000;
// Pages in a row that have more but bring nothing: the service skips at most
// 50000 of the device's own rows per page, so a real list needs few.
constexpr int kMaxEmptyPages = 100;

using Clock = std::chrono::steady_clock;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}
using LocalMap = std::unordered_map<std::string, std::string>;

std::string cursorKey(const std::string& uid) { return "sync.cursor." + uid; }
std::string revisionsKey(const std::string& uid) { return "sync.revisions." + uid; }
std::string syncedKey(const std::string& uid) { return "sync.synced." + uid; }
// The highest revision this device holds an answer for, which the pull
// sends so that later rows under the same device id are not skipped.
std::string ownKey(const std::string& uid) { return "sync.own." + uid; }
// The service's data identity last seen; a change means it was restored or
// replaced, and the device reconciles in full.
std::string serviceKey(const std::string& uid) { return "sync.service." + uid; }
// When the last run started: a lower bound for the time of deletions made
// since, which the service weighs against reviews on other devices.
std::string lastRunKey(const std::string& uid) { return "sync.lastRun." + uid; }
constexpr std::string_view kDeviceIdKey = "sync.deviceId.v1";

struct SyncState {
  int64_t cursor = 0;
  int64_t own = 0;
  std::string service;
  std::unordered_map<std::string, int64_t> revisions;
  std::unordered_map<std::string, std::string> synced;
};

struct Change {
  std::string word;
  int64_t revision = 0;
  bool deleted = false;
  int64_t deleted_at = 0;
  std::string entry;  // compact JSON text; empty when none or not an object
};

struct Mutation {
  std::string id;
  std::string word;
  int64_t base = 0;
  bool remove = false;
  std::string entry;                   // upserts: the text sent
  std::optional<std::string> local;    // the local entry when the batch was built
  int64_t deleted_at = 0;              // deletes: the earliest it can have been made
  Json json;
};

struct PushAnswer {
  std::string status;
  int64_t revision = 0;
  bool deleted = false;
  std::string entry;
};

// A piece of the run that changes the local list and the state.
struct Step {
  bool pull = false;
  // The service's data changed identity (restored or replaced): everything
  // known about it is forgotten and the run exchanges the whole list.
  bool reset = false;
  std::string service;          // the service's identity, when it said
  std::vector<Change> changes;  // pull
  int64_t next_cursor = 0;      // pull
  std::vector<Mutation> batch;  // push
  std::unordered_map<std::string, PushAnswer> answers;  // push, by mutation id
  int64_t pulled = 0, pushed = 0;  // counted by the last application
};

}  // namespace

std::string hashPayload(std::string_view text) { return crypto::Sha256Hex(text); }

std::string extractStatus(std::string_view entry) {
  std::vector<library::jsonscan::Member> members;
  std::deque<std::string> storage;
  if (!library::jsonscan::ObjectMembers(entry, members, storage)) return "";
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->key == "status") return library::jsonscan::DecodeString(it->value).value_or("");
  }
  return "";
}

namespace {

// A valid entry for word as the store would keep it, or "".
std::string EntryText(const Json& entry, const std::string& word) {
  if (!entry.is_object()) return "";
  std::string text = DumpJson(entry);
  auto w = library::VocabularyEntryWord(text);
  return (w && *w == word) ? text : "";
}

int64_t ReadCursor(const std::string& text) {
  auto v = ParseInt64(text);
  return (v && *v > 0) ? *v : 0;
}

// The maps hold a key per word: plain nlohmann::json (a sorted map) keeps
// reading and writing them n log n where the ordered kind would be quadratic.
// The settings maps are read with the same nesting cap as outside JSON: a
// deep value would exhaust the stack of the recursive parser.
nlohmann::json ParseMap(const std::string& text) {
  if (JsonDepth(text, kMaxJsonDepth + 1) > kMaxJsonDepth) return nlohmann::json();
  return nlohmann::json::parse(text, nullptr, false);
}

std::unordered_map<std::string, int64_t> ReadIntMap(const std::string& text) {
  std::unordered_map<std::string, int64_t> out;
  auto j = ParseMap(text);
  if (!j.is_object()) return out;
  out.reserve(j.size());
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (it.value().is_number_integer()) out[it.key()] = it.value().get<int64_t>();
  }
  return out;
}

std::unordered_map<std::string, std::string> ReadTextMap(const std::string& text) {
  std::unordered_map<std::string, std::string> out;
  auto j = ParseMap(text);
  if (!j.is_object()) return out;
  out.reserve(j.size());
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (it.value().is_string()) out[it.key()] = it.value().get<std::string>();
  }
  return out;
}

template <typename M>
std::string DumpMap(const M& m) {
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [k, v] : m) j[k] = v;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The local list and the words a run changed in it since it was read.
class Working {
 public:
  LocalMap map;
  std::unordered_map<std::string, std::optional<std::string>> diff;

  const std::string* Get(const std::string& w) const {
    auto it = map.find(w);
    return it == map.end() ? nullptr : &it->second;
  }
  void Put(const std::string& w, std::string text) {
    diff[w] = text;
    map[w] = std::move(text);
  }
  void Remove(const std::string& w) {
    if (map.erase(w) > 0) diff[w] = std::nullopt;
  }
};

// Both versions of an entry united; the local one when they cannot be read.
std::string Merged(const std::string& local, const std::string& remote) {
  return vocabmerge::MergeTexts(local, remote).value_or(local);
}

bool KeepsAgainstDelete(const std::string& text, int64_t deleted_at) {
  auto j = ParseJson(text);
  return j && vocabmerge::KeepsAgainstDelete(*j, deleted_at);
}

void ApplyPull(Step& step, Working& local, SyncState& st) {
  step.pulled = 0;
  for (const Change& c : step.changes) {
    if (c.word.empty() || c.revision <= 0) continue;
    auto known = st.revisions.find(c.word);
    if (known != st.revisions.end() && known->second >= c.revision) continue;
    const std::string* mine = local.Get(c.word);
    auto synced = st.synced.find(c.word);
    const bool edited = mine && synced != st.synced.end() && synced->second != hashPayload(*mine);
    const bool never_exchanged = mine && synced == st.synced.end();
    if (c.deleted) {
      // Edited locally since the last exchange: the push sends it against
      // the old base and the service weighs it against the deletion.
      if (edited) continue;
      // Saved here without ever being exchanged: kept when it was saved or
      // reviewed after the deletion, and pushed on top of it.
      if (never_exchanged && KeepsAgainstDelete(*mine, c.deleted_at)) {
        st.revisions[c.word] = c.revision;
        continue;
      }
      local.Remove(c.word);
      st.synced.erase(c.word);
    } else {
      // Deleted locally: the push deletes it.
      if (!mine && synced != st.synced.end()) continue;
      if (c.entry.empty()) {
        st.revisions[c.word] = c.revision;
        continue;
      }
      // Changed here as well: both versions are kept in one, which the push
      // sends on top of the service's.
      std::string text = (edited || never_exchanged) ? Merged(*mine, c.entry) : c.entry;
      st.synced[c.word] = hashPayload(c.entry);
      if (!mine || *mine != text) local.Put(c.word, std::move(text));
    }
    st.revisions[c.word] = c.revision;
    ++step.pulled;
  }
  st.cursor = step.next_cursor;
}

void ApplyPush(Step& step, Working& local, SyncState& st) {
  step.pulled = step.pushed = 0;
  for (const Mutation& m : step.batch) {
    auto it = step.answers.find(m.id);
    if (it == step.answers.end()) continue;
    const PushAnswer& a = it->second;
    st.own = std::max(st.own, a.revision);
    if (a.status == "applied") {
      st.revisions[m.word] = a.revision;
      if (m.remove) {
        st.synced.erase(m.word);
      } else {
        st.synced[m.word] = hashPayload(m.entry);
      }
      ++step.pushed;
    } else if (a.status == "conflict") {
      st.revisions[m.word] = a.revision;
      const std::string* now = local.Get(m.word);
      bool unchanged = m.local ? (now && *now == *m.local) : now == nullptr;
      // The service's version (which already holds what was sent, merged)
      // replaces the local one; a save the page made after the batch left is
      // merged with it and goes out on top of it next time.
      if (a.deleted) {
        if (unchanged) local.Remove(m.word);
        st.synced.erase(m.word);
      } else if (!a.entry.empty()) {
        st.synced[m.word] = hashPayload(a.entry);
        if (unchanged) {
          if (!now || *now != a.entry) local.Put(m.word, a.entry);
        } else if (now) {
          std::string text = Merged(*now, a.entry);
          if (*now != text) local.Put(m.word, std::move(text));
        }
        // Deleted by the page since: the deletion goes out next time.
      }
      ++step.pulled;
    }
  }
}

void ApplyStep(Step& step, Working& local, SyncState& st) {
  if (step.reset) {
    st.cursor = 0;
    st.own = 0;
    st.revisions.clear();
    st.synced.clear();
    st.service = step.service;
  } else if (step.pull) {
    if (!step.service.empty()) st.service = step.service;
    ApplyPull(step, local, st);
  } else {
    ApplyPush(step, local, st);
  }
}

}  // namespace

Result<std::string> getOrCreateDeviceID(library::Store& store) {
  auto v = store.GetSetting(kDeviceIdKey);
  if (!v) return Fail(v.error());
  if (crypto::ParseUuid(*v)) return *v;
  auto id = crypto::NewUuidV4();
  if (!id) return Fail(id.error());
  std::string text = crypto::FormatUuid(*id);
  LR_TRY(store.SetSetting(kDeviceIdKey, text));
  return text;
}

namespace {

// Which of count leading mutations (of the given compact sizes) form the next
// request, whose body without mutations is base bytes.
std::vector<size_t> FitBatch(size_t base, size_t count, const std::function<size_t(size_t)>& size_of, size_t* taken) {
  std::vector<size_t> chosen;
  size_t size = base;
  size_t i = 0;
  for (; i < count && chosen.size() < kMaxBatch; ++i) {
    size_t add = size_of(i) + (chosen.empty() ? 0 : 1);
    if (size + add > kMaxRequestBytes) {
      if (chosen.empty()) continue;  // never fits: skipped, the next one starts the batch
      break;
    }
    size += add;
    chosen.push_back(i);
  }
  if (taken) *taken = i;
  return chosen;
}

// The push body's text before and after its mutations.
std::string PushPrefix(const std::string& deviceId) {
  return R"({"version":1,"deviceId":)" + DumpJson(Json(deviceId)) + R"(,"mutations":[)";
}
constexpr std::string_view kPushSuffix = "]}";

bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    auto d = utf8::DecodeAt(s, i);
    if (!d.valid) return false;
    i += d.size;
  }
  return true;
}

}  // namespace

std::vector<Json> buildPushBatch(const std::string& deviceId, std::span<const Json> mutations, size_t* taken) {
  std::vector<size_t> chosen =
      FitBatch(PushPrefix(deviceId).size() + kPushSuffix.size(), mutations.size(),
               [&](size_t i) { return DumpJson(mutations[i]).size(); }, taken);
  std::vector<Json> batch;
  batch.reserve(chosen.size());
  for (size_t i : chosen) batch.push_back(mutations[i]);
  return batch;
}

Json ToJson(const SyncResult& r) {
  Json j = Json::object();
  j["pulled"] = r.pulled;
  j["pushed"] = r.pushed;
  j["total"] = r.total;
  return j;
}

Result<SyncResult> Client::SyncVocabulary(const Context::Ptr& ctx) {
  std::lock_guard lock(syncMu);
  auto stored = readStoredSession();
  if (!stored) return Fail(stored.error());
  if (!*stored) return Fail(std::string(kSignInFirst));
  const Session session = **stored;
  const std::string& uid = session.user.id;

  LR_TRY(switchVocabularyOwner(uid));
  auto device_id = getOrCreateDeviceID(store_);
  if (!device_id) return Fail(device_id.error());
  std::string device_text = *device_id;
  const std::string* device = &device_text;

  auto loadLocal = [this]() -> Result<std::pair<Working, uint64_t>> {
    auto snap = store_.ReadVocabularyEntries();
    if (!snap) return Fail(snap.error());
    Working w;
    w.map.reserve(snap->entries.size());
    for (auto& [word, payload] : snap->entries) w.map[word] = std::move(payload);
    return std::pair{std::move(w), snap->version};
  };
  auto loaded = loadLocal();
  if (!loaded) return Fail(loaded.error());
  Working local = std::move(loaded->first);
  uint64_t version = loaded->second;

  SyncState committed;
  bool legacy_own = false;
  {
    auto c = store_.GetSetting(cursorKey(uid));
    auto r = store_.GetSetting(revisionsKey(uid));
    auto s = store_.GetSetting(syncedKey(uid));
    auto o = store_.GetSetting(ownKey(uid));
    auto v = store_.GetSetting(serviceKey(uid));
    if (!c) return Fail(c.error());
    if (!r) return Fail(r.error());
    if (!s) return Fail(s.error());
    if (!o) return Fail(o.error());
    if (!v) return Fail(v.error());
    committed.cursor = ReadCursor(*c);
    committed.own = ReadCursor(*o);
    // Synced before this device kept its answers' revisions: its own rows are
    // skipped as they always were until a push answers.
    legacy_own = o->empty() && committed.cursor > 0;
    committed.service = *v;
    committed.revisions = ReadIntMap(*r);
    committed.synced = ReadTextMap(*s);
  }
  SyncState st = committed;
  std::vector<Step> pending;  // applied to local and st, not yet committed
  int64_t pulled = 0, pushed = 0;
  auto last_commit = Clock::now();

  // Writes the pending steps; replays them on the current table when the
  // page saved meanwhile.
  auto commit = [&]() -> Status {
    // Nothing to write (a sync with no change): the state maps stay as stored.
    bool unchanged = local.diff.empty() && st.cursor == committed.cursor && st.own == committed.own &&
                     st.service == committed.service && st.revisions == committed.revisions &&
                     st.synced == committed.synced;
    for (int attempt = 0; !unchanged; ++attempt) {
      library::Store::VocabularySyncWrite w;
      for (auto& [word, text] : local.diff) {
        if (text) {
          w.put.emplace_back(word, *text);
        } else {
          w.remove.push_back(word);
        }
      }
      // Only what moved: the maps are large on a big list.
      if (st.cursor != committed.cursor) w.settings.emplace_back(cursorKey(uid), std::to_string(st.cursor));
      if (st.own != committed.own) w.settings.emplace_back(ownKey(uid), std::to_string(st.own));
      if (st.service != committed.service) w.settings.emplace_back(serviceKey(uid), st.service);
      if (st.revisions != committed.revisions) w.settings.emplace_back(revisionsKey(uid), DumpMap(st.revisions));
      if (st.synced != committed.synced) w.settings.emplace_back(syncedKey(uid), DumpMap(st.synced));
      auto ok = store_.CommitVocabularySync(version, w);
      if (!ok) return Fail(ok.error());
      if (*ok) {
        // The table now holds exactly what local holds.
        version = **ok;
        break;
      }
      if (attempt >= kMaxReplays) return Fail(std::string(kKeepsChanging));
      auto fresh = loadLocal();
      if (!fresh) return Fail(fresh.error());
      local = std::move(fresh->first);
      version = fresh->second;
      st = committed;
      for (Step& s : pending) ApplyStep(s, local, st);
    }
    for (const Step& s : pending) {
      pulled += s.pulled;
      pushed += s.pushed;
    }
    pending.clear();
    local.diff.clear();
    committed = st;
    last_commit = Clock::now();
    return Ok();
  };
  auto maybeCommit = [&]() -> Status {
    if (Clock::now() - last_commit < kCommitInterval) return Ok();
    return commit();
  };
  // A failure keeps what was done before it.
  auto failWith = [&](std::string message) -> std::unexpected<Error> {
    (void)commit();
    return Fail(std::move(message));
  };
  auto signedOut = [&]() -> std::unexpected<Error> {
    (void)commit();
    (void)clearStoredSession();
    return Fail(std::string(msg::kSignedOut));
  };
  auto hook = [&](std::string_view stage) {
    if (options_.sync_hook) options_.sync_hook(stage);
  };

  // Pull.
  const int64_t run_started = NowMs();
  int64_t last_run = 0;
  if (auto t = store_.GetSetting(lastRunKey(uid)); t) last_run = ReadCursor(*t);
  bool reconciled = false, id_shared = false;
  int empty_pages = 0;
  for (int page = 0;; ++page) {
    if (page >= kMaxPullPages) return failWith(std::string(kAbnormalAnswer));
    Json body = Json::object();
    body["version"] = 1;
    body["cursor"] = st.cursor;
    body["limit"] = kPullPageSize;
    body["deviceId"] = *device;
    if (!legacy_own || st.own > 0) body["ownThrough"] = st.own;
    Json answer;
    auto res = postJSON(ctx, "/sync/v1/pull", session.sessionToken, body, &answer);
    if (!res) return failWith(res.error().message());
    if (res->status == 401) return signedOut();
    if (res->status < 200 || res->status > 299 || json::GetInt(answer, "version") != 1) {
      return failWith(formatAuthError(res->code, res->status, 0));
    }
    int64_t next = json::GetInt(answer, "nextCursor");
    bool more = json::GetBool(answer, "hasMore");
    if (next < st.cursor || (more && next <= st.cursor)) return failWith(std::string(kAbnormalAnswer));
    // A service whose data is not the one this device exchanged with (a new
    // identity, or a sequence behind the cursor: restored from a backup, or
    // replaced) gets the whole list again, and sends its own.
    std::string service = json::GetString(answer, "serviceId");
    int64_t head = json::GetInt(answer, "head", -1);
    if (!reconciled && page == 0 &&
        ((!service.empty() && !st.service.empty() && service != st.service) || (head >= 0 && st.cursor > head))) {
      reconciled = true;
      Step reset;
      reset.reset = true;
      reset.service = service;
      ApplyStep(reset, local, st);
      pending.push_back(std::move(reset));
      page = -1;
      continue;
    }
    // A cursor past the service's own sequence, or pages that keep having
    // more without bringing anything, is a service that would be paged for
    // ever while syncMu holds back sign-ins.
    if (head >= 0 && next > head) return failWith(std::string(kAbnormalAnswer));
    Step step;
    step.pull = true;
    step.service = service;
    step.next_cursor = next;
    if (auto it = answer.find("changes"); it != answer.end() && it->is_array()) {
      for (const auto& c : *it) {
        Change ch;
        ch.word = json::GetString(c, "normalizedWord");
        ch.revision = json::GetInt(c, "revision");
        ch.deleted = json::GetBool(c, "deleted");
        ch.deleted_at = json::GetInt(c, "deletedAt");
        if (auto e = c.find("entry"); !ch.deleted && e != c.end()) ch.entry = EntryText(*e, ch.word);
        if (json::GetBool(c, "ownDevice")) id_shared = true;
        step.changes.push_back(std::move(ch));
      }
    }
    empty_pages = (more && step.changes.empty()) ? empty_pages + 1 : 0;
    if (empty_pages > kMaxEmptyPages) return failWith(std::string(kAbnormalAnswer));
    ApplyStep(step, local, st);
    pending.push_back(std::move(step));
    hook("pulled");
    if (!more) break;
    LR_TRY(maybeCommit());
  }
  LR_TRY(commit());
  // Rows under this device's id that it has no answer for came from another
  // copy of this data folder (or a lost answer, or before a restore of the
  // folder): this copy takes a new id, so that neither skips the other's
  // changes from now on.
  if (id_shared) {
    auto fresh = crypto::NewUuidV4();
    if (!fresh) return failWith(fresh.error().message());
    std::string text = crypto::FormatUuid(*fresh);
    if (auto ok = store_.SetSetting(kDeviceIdKey, text); !ok) return failWith(ok.error().message());
    device_text = text;
  }

  // Collect mutations.
  std::vector<Mutation> mutations;
  auto newId = []() -> Result<std::string> {
    auto id = crypto::NewUuidV4();
    if (!id) return Fail(id.error());
    return crypto::FormatUuid(*id);
  };
  auto known = [&](const std::string& w) {
    auto it = st.revisions.find(w);
    return it == st.revisions.end() ? int64_t{0} : it->second;
  };
  for (const auto& [word, text] : local.map) {
    std::string status = extractStatus(text);
    auto synced = st.synced.find(word);
    if (status == "saved" || status == "known") {
      if (synced != st.synced.end() && synced->second == hashPayload(text)) continue;
      if (text.size() > kMaxEntryBytes) continue;  // never pushed; stays pending
      Mutation m;
      m.word = word;
      m.base = known(word);
      m.entry = text;
      m.local = text;
      mutations.push_back(std::move(m));
    } else if (synced != st.synced.end()) {
      Mutation m;
      m.word = word;
      m.base = known(word);
      m.remove = true;
      m.local = text;
      m.deleted_at = last_run;
      if (auto j = ParseJson(text)) m.deleted_at = std::max(m.deleted_at, json::GetInt(*j, "lastSeenAt"));
      mutations.push_back(std::move(m));
    }
  }
  for (const auto& [word, hash] : st.synced) {
    if (local.map.count(word)) continue;
    Mutation m;
    m.word = word;
    m.base = known(word);
    m.remove = true;
    // Made since the last run began, at the earliest.
    m.deleted_at = last_run;
    mutations.push_back(std::move(m));
  }

  // In word order: a batch's words then sit next to each other in the
  // service's index, so each push touches a few of its pages instead of one
  // page per word.
  std::sort(mutations.begin(), mutations.end(), [](const Mutation& a, const Mutation& b) { return a.word < b.word; });

  // Push. Each mutation is written as text once: the entry is already
  // compact JSON, so it goes out as stored instead of being parsed and
  // written again (twice: to size the batch and to send it).
  std::vector<std::string> texts;
  texts.reserve(mutations.size());
  for (Mutation& m : mutations) {
    auto id = newId();
    if (!id) return failWith(id.error().message());
    m.id = *id;
    std::string t = R"({"schemaVersion":1,"mutationId":)" + DumpJson(Json(m.id)) + R"(,"normalizedWord":)" +
                    DumpJson(Json(m.word)) + R"(,"baseRevision":)" + std::to_string(m.base) +
                    (m.remove ? R"(,"operation":"delete")" : R"(,"operation":"upsert")");
    if (m.remove && m.deleted_at > 0) t += R"(,"deletedAt":)" + std::to_string(m.deleted_at);
    // One the service could not read goes without its entry, which the
    // service refuses on its own instead of the whole request.
    if (!m.remove && ValidUtf8(m.entry) && JsonDepth(m.entry, kMaxJsonDepth + 1) <= kMaxJsonDepth) {
      std::string entry;
      if (library::jsonscan::AppendCompact(m.entry, entry)) t += R"(,"entry":)" + entry;
    }
    t += '}';
    texts.push_back(std::move(t));
  }
  // A few requests are in flight at once: the service still applies one
  // account's pushes one after another, but building, sending and reading
  // overlap, which a large first sync is mostly made of. Batches hold
  // different words, so their answers are applied in order as they land.
  struct Flight {
    Step step;
    std::future<std::pair<Result<PostResult>, Json>> answer;
  };
  std::deque<Flight> flights;
  size_t at = 0;
  auto launch = [&]() -> bool {
    while (at < mutations.size()) {
      size_t taken = 0;
      std::string body = PushPrefix(*device);
      std::vector<size_t> chosen =
          FitBatch(body.size() + kPushSuffix.size(), mutations.size() - at,
                   [&](size_t i) { return texts[at + i].size(); }, &taken);
      Flight f;
      for (size_t i : chosen) {
        if (f.step.batch.size() > 0) body += ',';
        body += texts[at + i];
        f.step.batch.push_back(mutations[at + i]);
      }
      body += kPushSuffix;
      at += taken;
      if (chosen.empty()) continue;
      f.answer = std::async(std::launch::async, [this, &ctx, &session, body = std::move(body)]() mutable {
        Json answer;
        auto res = postBody(ctx, "/sync/v1/push", session.sessionToken, std::move(body), &answer);
        return std::pair<Result<PostResult>, Json>(std::move(res), std::move(answer));
      });
      flights.push_back(std::move(f));
      return true;
    }
    return false;
  };
  // A landed batch's answers, or the run's error for it.
  auto land = [&](Flight& f) -> std::optional<std::unexpected<Error>> {
    auto [res, answer] = f.answer.get();
    if (!res) return Fail(res.error().message());
    if (res->status == 401) return Fail(std::string(msg::kSignedOut));
    if (res->status < 200 || res->status > 299 || json::GetInt(answer, "version") != 1) {
      return Fail(formatAuthError(res->code, res->status, 0));
    }
    Step& step = f.step;
    if (auto it = answer.find("results"); it != answer.end() && it->is_array()) {
      for (const auto& r : *it) {
        PushAnswer a;
        a.status = json::GetString(r, "status");
        a.revision = json::GetInt(r, "revision");
        a.deleted = json::GetBool(r, "deleted");
        std::string id = json::GetString(r, "mutationId");
        if (auto e = r.find("entry"); !a.deleted && e != r.end() && !e->is_null()) {
          for (const Mutation& m : step.batch) {
            if (m.id == id) a.entry = EntryText(*e, m.word);
          }
        }
        step.answers.emplace(std::move(id), std::move(a));
      }
    }
    step.pull = false;
    ApplyStep(step, local, st);
    pending.push_back(std::move(step));
    hook("pushed");
    return std::nullopt;
  };
  for (;;) {
    while (flights.size() < kPushWindow && launch()) {
    }
    if (flights.empty()) break;
    Flight f = std::move(flights.front());
    flights.pop_front();
    if (auto failed = land(f)) {
      // What the batches still in flight wrote on the service is kept too.
      for (Flight& other : flights) (void)land(other);
      flights.clear();
      if (failed->error().message() == msg::kSignedOut) return signedOut();
      return failWith(failed->error().message());
    }
    LR_TRY(maybeCommit());
  }
  LR_TRY(commit());
  (void)store_.SetSetting(lastRunKey(uid), std::to_string(run_started));

  SyncResult out;
  out.pulled = pulled;
  out.pushed = pushed;
  out.total = static_cast<int64_t>(local.map.size());
  return out;
}

}  // namespace lumaread::account
