// Account methods of the desktop service: session, e-mail and Google
// sign-in, profile and sign-out, each forwarded to the account client.

#include "account/client.h"
#include "desktop/method_args.h"
#include "desktop/service.h"
#include "tasks/manager.h"

namespace lumaread::desktop {

Json SessionForPage(const account::Session& s) {
  // A copy, so that masking the token below leaves the caller's session intact.
  account::Session shown = s;
  // The page only needs to know that a session exists; the token stays native.
  shown.sessionToken = std::string(kSessionTokenShownToPage);
  return account::ToJson(shown);
}

void DesktopService::registerAccountMethods() {
  // The handlers copy this pointer, so the client must outlive the service.
  account::Client* client = config_.account;
  // HasMethod then answers false for these names too.
  if (client == nullptr) return;  // calls then end at "unknown method"

  add("GetAuthSession", [client](const Json&) -> Result<Json> {
    auto session = client->GetSession(Context::Background());
    if (!session) return Fail(session.error());
    // Being signed out is a normal state, answered with null; an error means that the session
    // could not be read.
    if (!*session) return Json(nullptr);
    return SessionForPage(**session);
  });

  // First half of e-mail sign-in: the answer describes a challenge, and VerifyEmailCode expects
  // one as its second argument, between the address and the code.
  add("RequestEmailCode", [client](const Json& a) -> Result<Json> {
    auto email = TextArg(a, 0);
    if (!email) return InvalidArguments();
    auto challenge = client->RequestEmailCode(Context::Background(), *email);
    if (!challenge) return Fail(challenge.error());
    return account::ToJson(*challenge);
  });

  add("VerifyEmailCode", [client](const Json& a) -> Result<Json> {
    auto email = TextArg(a, 0);
    auto challenge = TextArg(a, 1);
    auto code = TextArg(a, 2);
    if (!email || !challenge || !code) return InvalidArguments();
    auto session = client->VerifyEmailCode(Context::Background(), *email, *challenge, *code);
    if (!session) return Fail(session.error());
    // Each handler that answers with a session goes through SessionForPage; returning
    // account::ToJson directly would send the real token to the page.
    return SessionForPage(*session);
  });

  // Does not return until the client has a session or an error, so a CancelGoogleSignIn meant to
  // interrupt it has to arrive on another thread.
  add("SignInWithGoogle", [client](const Json&) -> Result<Json> {
    auto session = client->SignInWithGoogle(Context::Background());
    if (!session) return Fail(session.error());
    return SessionForPage(*session);
  });

  // Answers null whether or not a sign-in was under way.
  add("CancelGoogleSignIn", [client](const Json&) -> Result<Json> {
    client->CancelGoogleSignIn();
    return Json(nullptr);
  });

  add("GetAccountServer", [client](const Json&) -> Result<Json> { return account::ToJson(client->GetAccountServer()); });

  add("SetAccountServer", [client](const Json& a) -> Result<Json> {
    auto url = TextArg(a, 0);
    if (!url) return InvalidArguments();
    auto server = client->SetAccountServer(Context::Background(), *url);
    if (!server) return Fail(server.error());
    return account::ToJson(*server);
  });

  add("SignOut", [client](const Json&) -> Result<Json> {
    if (auto s = client->SignOut(Context::Background()); !s) return Fail(s.error());
    return Json(nullptr);
  });

  // Captures the task manager's pointer by value, since config_ itself is not reachable from the
  // handler.
  add("SyncVocabulary", [client, tasks = config_.tasks](const Json&) -> Result<Json> {
    auto result = client->SyncVocabulary(Context::Background());
    if (!result) return Fail(result.error());
    Json out = account::ToJson(*result);
    // Sent after a successful sync, with the same record the caller gets.
    if (tasks != nullptr) tasks->Broadcast(tasks::kEventVocabularySynced, out);
    return out;
  });

  add("UpdateUserProfile", [client](const Json& a) -> Result<Json> {
    auto native = TextArg(a, 0);
    auto learning = TextArg(a, 1);
    // Both languages are required, even when just one of them changes.
    if (!native || !learning) return InvalidArguments();
    auto session = client->UpdateProfile(Context::Background(), *native, *learning);
    if (!session) return Fail(session.error());
    // The client can succeed without returning a session, which the page sees as null, as with
    // GetAuthSession.
    if (!*session) return Json(nullptr);
    return SessionForPage(**session);
  });
}

}  // namespace lumaread::desktop
