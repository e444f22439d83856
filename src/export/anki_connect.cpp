/*
 * Sends notes and their media to a running Anki as a series of JSON calls over HTTP. Push sets the
 * order: check that the add-on answers, make sure the note type and deck exist, store the media,
 * then add the notes that are not duplicates. Every step goes through Call, which turns transport
 * and protocol failures into a few fixed messages and logs the details. The steps are not undone
 * on failure, so whatever was created or stored before an error stays in Anki.
 */
#include "export/anki_connect.h"

#include <openssl/evp.h>

#include "core/fs.h"
#include "core/log.h"

namespace lumaread::exports {

namespace {

// Accepts plain http only, by case-sensitive comparison of the text; no name is resolved. The
// forms with neither port nor path are compared whole at the end.
bool IsLoopbackURL(std::string_view url) {
  for (std::string_view p : {"http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:", "http://[::1]:"}) {
    if (url.starts_with(p)) return true;
  }
  return url == "http://127.0.0.1" || url == "http://localhost";
}

}  // namespace

std::string Base64(std::string_view bytes) {
  // Every group of up to three bytes becomes four characters, so 4 bytes need 4 * ((4 + 2) / 3) =
  // 8. EVP_EncodeBlock also writes a closing NUL, which falls on the string's own terminator and
  // is not part of the count it returns.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
  out.resize(size_t(n));
  return out;
}

AnkiConnect::AnkiConnect(std::string url) : url_(std::move(url)) {}

Result<Json> AnkiConnect::Call(const Context::Ptr& ctx, const std::string& action, Json params) {
  if (!IsLoopbackURL(url_)) return Fail("anki connect: address must be on this computer");
  http::Request req;
  req.method = "POST";
  req.url = url_;
  req.headers = {{"Content-Type", "application/json"}};
  req.body = DumpJson(Json{{"action", action}, {"version", 6}, {"params", std::move(params)}});
  // Following a redirect would carry the request to an address that the check above has not seen.
  req.follow_redirects = false;
  req.connect_timeout = std::chrono::seconds(3);
  req.timeout = std::chrono::seconds(60);
  req.max_body_bytes = 4 << 20;
  auto resp = client_.Do(ctx, req);
  if (!resp) {
    // A cancelled call keeps its own error, so the user is not told that Anki is missing after
    // stopping the push.
    if (ctx->Done()) return Fail(resp.error());
    log::Warnf("anki connect {}: {}", action, resp.error().message());
    return Fail(kAnkiNotRunning);
  }
  if (resp->status != 200) {
    log::Warnf("anki connect {}: HTTP {}", action, resp->status);
    return Fail(kAnkiNotRunning);
  }
  auto body = ParseJson(resp->body, kMaxJsonDepth, 4 << 20);
  // Another program may be listening on the port, so a reply without a "result" key is treated
  // like no add-on at all. A null result is still valid.
  if (!body || !body->is_object() || !body->contains("result")) {
    log::Warnf("anki connect {}: not an answer of the add-on", action);
    return Fail(kAnkiNotRunning);
  }
  if (auto e = body->find("error"); e != body->end() && !e->is_null()) {
    log::Warnf("anki connect {}: {}", action, e->is_string() ? e->get<std::string>() : e->dump());
    return Fail(std::string(kAnkiRefused) + (e->is_string() ? ": " + e->get<std::string>() : ""));
  }
  return (*body)["result"];
}

Result<PushResult> AnkiConnect::Push(const Context::Ptr& ctx, const std::string& deck, const std::vector<AnkiNote>& notes,
                                     const std::vector<MediaFile>& media) {
  // Asked first, with the answer dropped, so that a missing add-on is noticed before anything is
  // changed.
  LR_TRY(Call(ctx, "version"));
  auto names = Call(ctx, "modelNames");
  if (!names) return Fail(names.error());
  bool have_model = false;
  if (names->is_array()) {
    for (const auto& n : *names) have_model = have_model || (n.is_string() && n.get<std::string>() == kNoteTypeName);
  }
  if (!have_model) {
    // Runs only when no type of that name exists, so a type already in Anki keeps its fields,
    // templates and styling.
    LR_TRY(Call(ctx, "createModel",
                {{"modelName", kNoteTypeName},
                 {"inOrderFields", NoteTypeFields()},
                 {"css", CardCSS()},
                 {"cardTemplates", Json::array({{{"Name", "Word from video"},
                                                 {"Front", CardFrontTemplate()},
                                                 {"Back", CardBackTemplate()}}})}}));
  }
  LR_TRY(Call(ctx, "createDeck", {{"deck", deck}}));
  PushResult result;
  for (const auto& m : media) {
    // Media goes in before the notes that refer to it. A file that cannot be read or is over 64
    // MiB stops the push before any note is added.
    auto bytes = fs::ReadFile(m.path, 64 << 20);
    if (!bytes) return Wrap("anki connect: media", bytes.error());
    LR_TRY(Call(ctx, "storeMediaFile", {{"filename", m.name}, {"data", Base64(*bytes)}}));
    ++result.media;
  }
  Json list = Json::array();
  for (const auto& n : notes) {
    Json fields = Json::object();
    // Values are paired with names by position: surplus values are dropped and missing ones are
    // left out of the object.
    for (size_t i = 0; i < n.fields.size() && i < NoteTypeFields().size(); ++i) fields[NoteTypeFields()[i]] = n.fields[i];
    list.push_back({{"deckName", deck},
                    {"modelName", kNoteTypeName},
                    {"fields", fields},
                    {"tags", Json::array({"lumaread"})},
                    {"options", {{"allowDuplicate", false}, {"duplicateScope", "deck"}}}});
  }
  if (list.empty()) return result;
  // Duplicates are sorted out first: adding them would fail the whole call.
  auto can = Call(ctx, "canAddNotes", {{"notes", list}});
  if (!can) return Fail(can.error());
  Json fresh = Json::array();
  for (size_t i = 0; i < list.size(); ++i) {
    // Answers match the list by index. Only an explicit false counts as a duplicate; a missing or
    // odd answer lets the note go on to addNotes.
    if (can->is_array() && i < can->size() && (*can)[i].is_boolean() && !(*can)[i].get<bool>()) {
      ++result.duplicates;
    } else {
      fresh.push_back(list[i]);
    }
  }
  if (fresh.empty()) return result;
  auto ids = Call(ctx, "addNotes", {{"notes", fresh}});
  if (!ids) return Fail(ids.error());
  if (ids->is_array()) {
    for (const auto& id : *ids) {
      // A note that got no numeric id was not added, and is counted with the duplicates.
      if (id.is_number()) ++result.added;
      else ++result.duplicates;
    }
  }
  return result;
}

}  // namespace lumaread::exports
