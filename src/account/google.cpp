// Google sign-in for a desktop app: authorization code with PKCE (S256) and a
// loopback redirect. The browser comes back to a short-lived server on
// 127.0.0.1; the code, the verifier and the redirect address go to the
// account service, which does the exchange with Google.

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "account/client.h"
#include "account/messages.h"
#include "core/crypto.h"
#include "core/log.h"
#include "core/text.h"

namespace lumaread::account {

namespace {

// Limit on the body of the configuration answer in resolveGoogleClientID: 64 * 1024 = 65536 bytes,
// ample for one small JSON object.
constexpr int64_t kMaxConfigBytes = 64 * 1024;

// Returns the bare error side, which converts to a Result of whatever value type, so functions
// returning a string and functions returning a Session can both use it.
std::unexpected<Error> Message(std::string_view text) { return Fail(std::string(text)); }

// The fixed text followed by the cause, as one message.
std::unexpected<Error> MessageWithCause(std::string_view text, const Error& cause) {
  // Nothing is put between the two parts, so the fixed text has to end in its own separator, as
  // kListenFailed does with a colon.
  return Fail(std::string(text) + cause.message());
}

// Escapes byte by byte in the form style, where a space becomes a plus: "openid email profile"
// turns into "openid+email+profile". A UTF-8 character of three bytes becomes three percent
// triplets.
std::string FormEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters for bytes from 0x80 up: isalnum requires a non-negative value, and a
  // negative c >> 4 would index before the start of kHex.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // High half first, then low: ':' is 0x3A, so 3 and 10 pick '3' and 'A' and give %3A.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Works in one pass over the input, so the ampersands it writes are not escaped again. Both quote
// characters are covered because renderOAuthResultPage also puts a value inside a quoted
// attribute.
std::string HtmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// What the callback hands to the waiting sign-in: a code or a failure text.
struct Outcome {
  // The callback fills exactly one of the two fields and leaves the other empty; the waiting side
  // tells success from failure by whether error is empty.
  std::string code;
  std::string error;
};

// A queue of capacity one: the first outcome is kept, later ones dropped.
struct OutcomeSlot {
  // Guards outcome, which a server thread writes while the thread running the sign-in waits for
  // it.
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Outcome> outcome;

  void Offer(Outcome o) {
    {
      std::lock_guard lock(mu);
      // Reloading the callback page in the browser sends a second request; this keeps it from
      // replacing a result already delivered.
      if (outcome) return;
      outcome = std::move(o);
    }
    // Notifies after the inner block has released the mutex, so the woken thread does not run
    // straight into a lock still held here.
    cv.notify_all();
  }
  // Makes the waiter test its condition again without supplying an outcome. The context's state is
  // not guarded by mu, so the lock is needed: without it the notification could fall between the
  // waiter's test and its sleep and be lost.
  void Wake() {
    std::lock_guard lock(mu);
    cv.notify_all();
  }
};

// Built on first use and kept until the program ends, so references into it stay valid. Keys are
// interface languages, while the first field of each value is the page's HTML tag: "zh-Hant" maps
// to "zh-TW". The fields are positional strings, so two swapped texts would still compile and show
// on the wrong page.
const std::map<std::string, OAuthPageCopy, std::less<>>& PageCopies() {
  static const std::map<std::string, OAuthPageCopy, std::less<>> copies = {
      {"en",
       {"en", "Sign-in verification failed",
        "Security state mismatch. Please return to Lumaread Desktop and try again.", "Sign-in not completed",
        "Google authorization did not finish. Please return to Lumaread Desktop and try again.",
        "You canceled Google sign-in. You may close this tab.", "Missing authorization code",
        "Please return to Lumaread Desktop and sign in again.", "Google sign-in complete",
        "Returning to Lumaread Desktop to finish signing in. You may close this tab."}},
      {"zh",
       {"zh-CN", "登录校验失败", "安全校验参数不匹配，请返回 Lumaread Desktop 重新登录。", "未完成登录",
        "Google 授权未完成，请返回 Lumaread Desktop 重试。", "你已取消 Google 登录，可以关闭此页面。",
        "登录回调缺少授权码", "请返回 Lumaread Desktop 重新点击登录。", "Google 授权完成",
        "正在返回 Lumaread Desktop 完成登录，你可以关闭此标签页。"}},
      {"zh-Hant",
       {"zh-TW", "登入驗證失敗", "安全驗證參數不相符，請返回 Lumaread Desktop 重新登入。", "未完成登入",
        "Google 授權未完成，請返回 Lumaread Desktop 重試。", "你已取消 Google 登入，可以關閉此頁面。",
        "登入回呼缺少授權碼", "請返回 Lumaread Desktop 重新點擊登入。", "Google 授權完成",
        "正在返回 Lumaread Desktop 完成登入，你可以關閉此分頁。"}},
      {"ja",
       {"ja", "サインインの確認に失敗しました",
        "セキュリティ状態が一致しません。Lumaread Desktop に戻ってもう一度お試しください。",
        "サインインが完了していません",
        "Google の認証が完了しませんでした。Lumaread Desktop に戻ってもう一度お試しください。",
        "Google サインインをキャンセルしました。このタブは閉じてかまいません。", "認証コードがありません",
        "Lumaread Desktop に戻って、もう一度サインインしてください。", "Google サインインが完了しました",
        "Lumaread Desktop に戻ってサインインを完了します。このタブは閉じてかまいません。"}},
      {"ko",
       {"ko", "로그인 확인 실패", "보안 상태가 일치하지 않습니다. Lumaread Desktop으로 돌아가 다시 시도하세요.",
        "로그인이 완료되지 않았습니다",
        "Google 인증이 완료되지 않았습니다. Lumaread Desktop으로 돌아가 다시 시도하세요.",
        "Google 로그인을 취소했습니다. 이 탭을 닫아도 됩니다.", "인증 코드가 없습니다",
        "Lumaread Desktop으로 돌아가 다시 로그인하세요.", "Google 로그인 완료",
        "Lumaread Desktop으로 돌아가 로그인을 마칩니다. 이 탭을 닫아도 됩니다."}},
      {"es",
       {"es", "No se pudo verificar el inicio de sesión",
        "El estado de seguridad no coincide. Vuelve a Lumaread Desktop e inténtalo de nuevo.",
        "Inicio de sesión sin completar",
        "La autorización de Google no terminó. Vuelve a Lumaread Desktop e inténtalo de nuevo.",
        "Cancelaste el inicio de sesión con Google. Puedes cerrar esta pestaña.", "Falta el código de autorización",
        "Vuelve a Lumaread Desktop e inicia sesión de nuevo.", "Inicio de sesión con Google completado",
        "Volviendo a Lumaread Desktop para terminar de iniciar sesión. Puedes cerrar esta pestaña."}},
      {"pt",
       {"pt-BR", "Falha na verificação do login",
        "O estado de segurança não confere. Volte ao Lumaread Desktop e tente novamente.", "Login não concluído",
        "A autorização do Google não terminou. Volte ao Lumaread Desktop e tente novamente.",
        "Você cancelou o login com o Google. Pode fechar esta aba.", "Código de autorização ausente",
        "Volte ao Lumaread Desktop e entre novamente.", "Login com o Google concluído",
        "Voltando ao Lumaread Desktop para concluir o login. Você pode fechar esta aba."}},
      {"fr",
       {"fr", "Échec de la vérification de la connexion",
        "L’état de sécurité ne correspond pas. Revenez à Lumaread Desktop et réessayez.", "Connexion non terminée",
        "L’autorisation Google n’a pas abouti. Revenez à Lumaread Desktop et réessayez.",
        "Vous avez annulé la connexion avec Google. Vous pouvez fermer cet onglet.",
        "Code d’autorisation manquant", "Revenez à Lumaread Desktop et connectez-vous à nouveau.",
        "Connexion Google terminée",
        "Retour à Lumaread Desktop pour terminer la connexion. Vous pouvez fermer cet onglet."}},
      {"vi",
       {"vi", "Xác minh đăng nhập thất bại",
        "Trạng thái bảo mật không khớp. Vui lòng quay lại Lumaread Desktop và thử lại.", "Chưa hoàn tất đăng nhập",
        "Quá trình ủy quyền Google chưa hoàn tất. Vui lòng quay lại Lumaread Desktop và thử lại.",
        "Bạn đã hủy đăng nhập bằng Google. Bạn có thể đóng thẻ này.", "Thiếu mã ủy quyền",
        "Vui lòng quay lại Lumaread Desktop và đăng nhập lại.", "Đăng nhập Google hoàn tất",
        "Đang quay lại Lumaread Desktop để hoàn tất đăng nhập. Bạn có thể đóng thẻ này."}},
  };
  return copies;
}

void WriteOAuthResultPage(httplib::Response& res, int status, bool success, const OAuthPageCopy& copy,
                          std::string_view title, std::string_view message) {
  res.status = status;
  // The callback address carries the code and the state in its query, so the browser is told not
  // to keep the response.
  res.set_header("Cache-Control", "no-store");
  res.set_content(renderOAuthResultPage(success, copy.htmlLang, title, message), "text/html; charset=utf-8");
}

}  // namespace

// Matches the whole key and does not shorten it: "en" finds the English texts, but "en-US" gets
// the fallback.
const OAuthPageCopy& oauthPageCopyFor(std::string_view language) {
  const auto& copies = PageCopies();
  auto it = copies.find(language);
  // The "zh" entry must stay in the table, because the iterator is dereferenced next without
  // another test for the end.
  if (it == copies.end()) it = copies.find("zh");
  return it->second;
}

// Puts only the challenge in the browser's address; the verifier behind it stays in the process
// until the code is exchanged. Values are escaped, names are literals that need no escaping.
std::string buildGoogleAuthURL(std::string_view endpoint, std::string_view clientId, std::string_view redirectUri,
                               std::string_view challenge, std::string_view state) {
  // Sorted by name.
  const std::pair<std::string_view, std::string_view> params[] = {
      {"client_id", clientId},
      {"code_challenge", challenge},
      {"code_challenge_method", "S256"},
      {"prompt", "select_account"},
      {"redirect_uri", redirectUri},
      {"response_type", "code"},
      {"scope", "openid email profile"},
      {"state", state},
  };
  std::string url(endpoint);
  // An endpoint that already has a query is extended: "/auth?x=1" continues with "&client_id=",
  // while "/auth" continues with "?client_id=".
  url += endpoint.find('?') == std::string_view::npos ? '?' : '&';
  bool first = true;
  for (const auto& [name, value] : params) {
    if (!first) url += '&';
    first = false;
    url += name;
    url += '=';
    url += FormEscape(value);
  }
  return url;
}

// The argument counts random bytes, not characters of the result; Base64 turns every 3 bytes into
// 4 characters. A failing random source is passed on as an error, with no weaker substitute.
Result<std::string> randomBase64URL(size_t n) {
  auto bytes = crypto::RandomBytes(n);
  if (!bytes) return Fail(bytes.error());
  return crypto::Base64UrlEncode(*bytes);
}

// Hashes the verifier's text as it will be sent, not the random bytes it was encoded from, since
// the other side of PKCE repeats the hash over the received text.
std::string pkceChallenge(std::string_view verifier) {
  crypto::Sha256 h;
  h.Update(verifier);
  auto digest = h.Final();
  // Encodes the 32 raw digest bytes, not their hex form. The explicit length is needed because a
  // digest may contain zero bytes.
  return crypto::Base64UrlEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string renderOAuthResultPage(bool success, std::string_view lang, std::string_view title,
                                  std::string_view message) {
  // This is finished markup and goes into the page unescaped, so it must remain a constant; lang,
  // title and message pass through HtmlEscape instead.
  const std::string badge = success ? "&#10003;" : "!";
  const char* badge_class = success ? "ok" : "bad";
  std::string html;
  html += "<!DOCTYPE html>\n<html lang=\"" + HtmlEscape(lang) + "\">\n<head>\n<meta charset=\"utf-8\">\n";
  html += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  html += "<title>" + HtmlEscape(title) + " - Lumaread Desktop</title>\n";
  // The style block is appended as a raw string and never used as a format string, so its braces
  // and percent signs stand as they are.
  html += R"(<style>
body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;background:#F6F5F1;color:#1A1D21;font-family:system-ui,-apple-system,"Segoe UI",sans-serif}
.card{box-sizing:border-box;max-width:420px;width:calc(100% - 32px);padding:28px 24px;border-radius:20px;background:#FFFFFF;border:1px solid #E4E2DC;box-shadow:0 12px 32px rgba(26,29,33,.08);text-align:center}
.badge{width:52px;height:52px;border-radius:50%;margin:0 auto 16px;display:flex;align-items:center;justify-content:center;font-size:26px;font-weight:700}
.ok{color:#3E7C4F;background:#E9F1EA}
.bad{color:#B3402F;background:#FBEAE7}
h1{font-size:20px;margin:0 0 8px}
p{font-size:14px;line-height:1.6;margin:0;color:#5B6167}
@media (prefers-color-scheme: dark){body{background:#0B0D13;color:#ECEDEE}.card{background:#151821;border-color:#272B36;box-shadow:0 12px 32px rgba(0,0,0,.4)}p{color:#A7ACB1}}
</style>
</head>
<body>
)";
  html += "<main class=\"card\">\n<div class=\"badge " + std::string(badge_class) + "\">" + badge + "</div>\n";
  html += "<h1>" + HtmlEscape(title) + "</h1>\n<p>" + HtmlEscape(message) + "</p>\n</main>\n</body>\n</html>\n";
  return html;
}

// An ID set on the client wins and costs no request. Otherwise the account service is asked, and
// the answer is not stored here, so the next sign-in asks again.
Result<std::string> Client::resolveGoogleClientID(const Context::Ptr& ctx) {
  if (!google_client_id_.empty()) return google_client_id_;
  LR_TRY(checkService());
  http::Request r = baseRequest("GET", "/auth/desktop/config", "");
  r.max_body_bytes = kMaxConfigBytes;
  auto resp = http_.Do(ctx, r);
  // The cause of a failed request is dropped in favour of one fixed text, including when the
  // context ended during the request.
  if (!resp) return Message(msg::kGoogleConfigNetwork);
  // Tested before the general range, which would also catch 404, so that a service without this
  // route gets its own message.
  if (resp->status == 404) return Message(msg::kGoogleConfigMissingRoute);
  if (resp->status < 200 || resp->status > 299) return Fail(formatAuthError("", resp->status, 0));
  auto parsed = ParseJson(resp->body);
  if (!parsed || !parsed->is_object()) return Message(msg::kBadGoogleConfig);
  auto it = parsed->find("googleClientId");
  // Refuses a value of the wrong type, such as a number. An absent or null ID passes, so it can be
  // reported below as missing credentials and not as a malformed answer.
  if (it != parsed->end() && !it->is_string() && !it->is_null()) return Message(msg::kBadGoogleConfig);
  std::string id = TrimAscii(json::GetString(*parsed, "googleClientId"));
  if (id.empty()) return Message(msg::kGoogleCredentialsMissing);
  return id;
}

// Ends the waiting sign-in from another thread; with none waiting the callback is empty and
// nothing happens.
void Client::CancelGoogleSignIn() {
  std::function<void()> cancel;
  {
    std::lock_guard lock(googleMu);
    cancel = google_cancel_;
  }
  // Called on a copy after googleMu is released, so whatever the cancellation triggers does not
  // run under that lock. If the sign-in has ended meanwhile, its weak pointer makes the call do
  // nothing.
  if (cancel) cancel();
}

// Blocks the calling thread until the browser returns, the wait is cancelled or the time limit
// passes. Each step needs the one before: the port must be bound before the redirect address
// exists, and the address before the browser can open.
Result<Session> Client::SignInWithGoogle(const Context::Ptr& parent) {
  LR_TRY(checkService());
  // One limit covers the whole run: fetching the configuration, the user's time in the browser and
  // the exchange with the account service.
  auto ctx = Context::WithTimeout(parent, options_.google_limit);
  std::function<void()> focus;
  std::function<Status(const std::string&)> opener;
  std::string language;
  uint64_t run = 0;
  {
    std::lock_guard lock(googleMu);
    // One sign-in waits at a time: a new one ends the one before it.
    if (google_cancel_) google_cancel_();
    // A weak pointer keeps the stored callback from prolonging the context's life beyond this
    // call.
    std::weak_ptr<Context> weak = ctx;
    google_cancel_ = [weak] {
      if (auto c = weak.lock()) c->Cancel();
    };
    // Numbers this run so that its cleanup can tell whether google_cancel_ is still its own.
    run = ++google_run_;
    focus = on_focus_desktop_;
    opener = open_browser_;
    language = language_;
  }
  // Clears the callback on every return path, but only for the latest run. If run 2 replaces run
  // 1, the destructor of run 1 finds 2 and leaves the newer callback in place.
  struct ClearCancel {
    Client* self;
    uint64_t run;
    ~ClearCancel() {
      std::lock_guard lock(self->googleMu);
      if (self->google_run_ == run) self->google_cancel_ = nullptr;
    }
  } clear_cancel{this, run};

  auto client_id = resolveGoogleClientID(ctx);
  if (!client_id) return Fail(client_id.error());

  // 48 bytes give 64 characters, within the 43 to 128 that PKCE allows for a verifier.
  auto verifier = randomBase64URL(48);
  if (!verifier) return MessageWithCause(msg::kVerifierFailed, verifier.error());
  auto state = randomBase64URL(32);
  if (!state) return MessageWithCause(msg::kStateFailed, state.error());
  const std::string challenge = pkceChallenge(*verifier);

  const OAuthPageCopy& copy = oauthPageCopyFor(language);
  // Shared because the request handler and the cancellation callback each hold the slot as well as
  // this function.
  auto slot = std::make_shared<OutcomeSlot>();
  httplib::Server server;
  server.set_read_timeout(10, 0);         // request headers must arrive within 10 s
  server.set_keep_alive_max_count(1);     // one request per connection: nothing idles past the call
  // Runs on a server thread. The state is compared before the other parameters are read, so a code
  // or error is considered only when it belongs to this run. Capturing copy by reference works
  // because it points into the static table.
  server.Get("/oauth/callback", [slot, expected = *state, &copy](const httplib::Request& req, httplib::Response& res) {
    const std::string got = req.get_param_value("state");
    if (!crypto::ConstantTimeEqual(got, expected)) {
      WriteOAuthResultPage(res, 400, false, copy, copy.stateFailTitle, copy.stateFailMsg);
      slot->Offer({"", std::string(msg::kGoogleStateMismatch)});
      return;
    }
    if (std::string err = TrimAscii(req.get_param_value("error")); !err.empty()) {
      // The standard OAuth code for a user who declined, so it is reported as a cancellation;
      // other codes are shown inside the failure text.
      if (err == "access_denied") {
        WriteOAuthResultPage(res, 200, false, copy, copy.incompleteTitle, copy.canceledMsg);
        slot->Offer({"", std::string(msg::kGoogleCanceled)});
      } else {
        WriteOAuthResultPage(res, 200, false, copy, copy.incompleteTitle, copy.deniedFallbackMsg);
        std::string text(msg::kGoogleError);
        // Fills the placeholder by hand: "server_error" lands between the brackets of
        // kGoogleError. The code goes to the application's message, while the browser page shows a
        // fixed text.
        text.replace(text.find("{}"), 2, err);
        slot->Offer({"", std::move(text)});
      }
      return;
    }
    if (std::string code = TrimAscii(req.get_param_value("code")); !code.empty()) {
      // The page confirms only that a code arrived; the exchange happens afterwards and can still
      // fail.
      WriteOAuthResultPage(res, 200, true, copy, copy.successTitle, copy.successMsg);
      slot->Offer({std::move(code), ""});
      return;
    }
    WriteOAuthResultPage(res, 400, false, copy, copy.missingCodeTitle, copy.missingCodeMsg);
    slot->Offer({"", std::string(msg::kGoogleMissingCode)});
  });
  auto not_allowed = [](const httplib::Request&, httplib::Response& res) {
    res.status = 405;
    res.set_content("Method Not Allowed", "text/plain; charset=utf-8");
  };
  server.Post("/oauth/callback", not_allowed);
  server.Put("/oauth/callback", not_allowed);
  server.Patch("/oauth/callback", not_allowed);
  server.Delete("/oauth/callback", not_allowed);
  server.Options("/oauth/callback", not_allowed);

  // The system picks a free port, and binding to the loopback address keeps the server unreachable
  // from other machines.
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port < 0) return MessageWithCause(msg::kListenFailed, Error("listen tcp 127.0.0.1:0: bind failed"));
  if (port == 0 || port > 65535) return Message(msg::kBadCallbackPort);

  // Lets the start-up loop below finish if listening ends at once; is_running() alone might then
  // never be seen as true.
  std::atomic<bool> serving_ended{false};
  std::thread serve([&server, &serving_ended] {
    server.listen_after_bind();
    serving_ended = true;
  });
  // The listener is up from bind on; stop() only takes once the loop runs.
  while (!server.is_running() && !serving_ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Declared after the server, the flag and the thread, so it is destroyed before them on every
  // return. The thread uses the first two by reference, and destroying a thread that is still
  // joinable would terminate the program.
  struct StopServer {
    httplib::Server& server;
    std::thread& serve;
    ~StopServer() {
      server.stop();
      if (serve.joinable()) serve.join();
    }
  } stop_server{server, serve};

  // The same string goes into the browser's address and later into the exchange, because OAuth
  // requires both to match exactly.
  const std::string redirect_uri = fmt::format("http://127.0.0.1:{}/oauth/callback", port);
  const std::string auth_url =
      buildGoogleAuthURL(options_.google_auth_endpoint, *client_id, redirect_uri, challenge, *state);
  if (!opener) return Message(msg::kNoBrowser);
  if (auto opened = opener(auth_url); !opened) return MessageWithCause(msg::kBrowserFailed, opened.error());

  Outcome outcome;
  {
    auto wake = ctx->OnCancel([slot] { slot->Wake(); });
    std::unique_lock lock(slot->mu);
    // The condition is tested before sleeping, so an outcome or a cancellation that came earlier
    // returns at once. An outcome wins if both are present.
    slot->cv.wait(lock, [&] { return slot->outcome.has_value() || ctx->Done(); });
    if (!slot->outcome) {
      lock.unlock();
      // Only this call's own limit counts as a timeout. If the parent context has ended too, the
      // result is reported as cancelled.
      if (ctx->Err().kind() == ErrorKind::kDeadlineExceeded && !parent->Done()) return Message(msg::kGoogleTimeout);
      return Message(msg::kGoogleCanceled);
    }
    outcome = *slot->outcome;
  }
  // Reached for failed callbacks as well as successful ones, since the user is in the browser
  // either way; cancellation and timeout have already returned.
  if (focus) focus();
  if (!outcome.error.empty()) return Fail(outcome.error);

  Json body = Json::object();
  body["platform"] = "desktop";
  body["code"] = outcome.code;
  body["codeVerifier"] = *verifier;
  body["redirectUri"] = redirect_uri;
  Json answer;
  auto res = postJSON(ctx, "/auth/google", "", body, &answer);
  if (!res) return Fail(res.error());
  if (res->status < 200 || res->status > 299) return Fail(formatAuthError(res->code, res->status, res->retryAfter));
  Session session = SessionFromJson(answer);
  // A success status alone is not enough: without a token and a user ID there is no session to
  // hand to finishSignIn.
  if (session.sessionToken.empty() || session.user.id.empty()) return Message(msg::kBadGoogleAnswer);
  return finishSignIn(ctx, std::move(session));
}

}  // namespace lumaread::account
