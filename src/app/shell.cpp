#include "app/shell.h"

#include <gtk/gtk.h>
#include <malloc.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "core/trace.h"

namespace lumaread::app {

namespace {
constexpr char kScheme[] = "lumaread-app";
constexpr char kResourceRoot[] = "/app/lumaread/dist";

// Picks the content type from the last extension, so "/assets/app.min.js" is matched by ".js". A
// dot that comes before the last slash does not count: "/v1.2/readme" has no extension and gets
// the octet-stream default. The match is case-sensitive.
std::string MimeFor(const std::string& path) {
  static const std::map<std::string, std::string> kTypes = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".jpg", "image/jpeg"}, {".ico", "image/x-icon"}, {".woff2", "font/woff2"},
      {".woff", "font/woff"}, {".ttf", "font/ttf"}, {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"}, {".webp", "image/webp"}};
  auto dot = path.rfind('.');
  if (dot != std::string::npos && path.find('/', dot) == std::string::npos) {
    auto it = kTypes.find(path.substr(dot));
    if (it != kTypes.end()) return it->second;
  }
  return "application/octet-stream";
}

// Joins the request path straight onto the resource root, so path must begin with a slash:
// "/index.html" is looked up as "/app/lumaread/dist/index.html". Returns a reference the caller
// must release, or null when there is no such resource.
GBytes* LookupAsset(const std::string& path) {
  return g_resources_lookup_data((std::string(kResourceRoot) + path).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
}

void OnSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
  const char* raw = webkit_uri_scheme_request_get_path(request);
  std::string path = raw != nullptr && *raw != '\0' ? raw : "/";
  if (path == "/") path = "/index.html";
  GBytes* bytes = path.find("..") == std::string::npos ? LookupAsset(path) : nullptr;
  // Client-side routes without a file fall back to the page itself.
  if (bytes == nullptr && path.rfind('.') < path.rfind('/')) {
    path = "/index.html";
    bytes = LookupAsset(path);
  }
  if (bytes == nullptr) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  // The type comes from the rewritten path, not the requested one, so a request for "/" is
  // answered as text/html.
  webkit_uri_scheme_response_set_content_type(response, MimeFor(path).c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request and the stream hold their own references by now; these three calls drop only the
  // ones taken in this function.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// One piece of work for the UI thread. done is null for Post; for Invoke it points to a promise on
// the waiting caller's stack, which lives until set_value releases that caller.
struct Callback {
  std::function<void()> fn;
  std::promise<void>* done = nullptr;
};

// The promise is set only after fn has returned, so an Invoke caller sees everything fn wrote
// through its captured references. Nothing of the caller may be touched after set_value, as its
// stack frame can be gone by then. Returning G_SOURCE_REMOVE makes this run once; FreeCallback
// then deletes the Callback.
gboolean RunCallback(gpointer data) {
  auto* cb = static_cast<Callback*>(data);
  cb->fn();
  if (cb->done != nullptr) cb->done->set_value();
  return G_SOURCE_REMOVE;
}

void FreeCallback(gpointer data) { delete static_cast<Callback*>(data); }

// Queues the callback on the default main context. Unlike
// g_main_context_invoke, this never runs it on the calling thread: once the
// loop has ended the context has no owner, and invoke would take it and run
// GTK and WebKit calls on whatever worker posted them.
void QueueCallback(Callback* cb) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, RunCallback, cb, FreeCallback);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace

// The state behind one window handle. Signal handlers receive its raw address as user data, so it
// lives on the heap and must not move. window and view belong to GTK and are null again once Quit
// has destroyed them, which is why the Shell methods test them before use.
class Window {
 public:
  WindowOptions options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  bool fullscreen = false;
  Shell::Impl* impl = nullptr;
};

struct Shell::Impl {
  Options options;
  GtkApplication* app = nullptr;
  WebKitWebContext* web_context = nullptr;
  std::vector<std::unique_ptr<Window>> windows;  // UI thread only
  std::atomic<bool> started = false;
  Shell* shell = nullptr;
  // Set once the main loop has ended; guarded by loop_mu so that an Invoke
  // either queues before the final drain or skips its work.
  std::mutex loop_mu;
  bool loop_done = false;
  // Native dialogs running their own loop; UI thread only. Quitting answers
  // them, or their nested loop would keep the application alive.
  std::vector<GtkNativeDialog*> open_dialogs;

  // Runs a native dialog; UI thread. The parent window is kept alive while
  // the dialog uses it as its transient parent, even if quitting destroys it.
  gint RunDialog(GtkNativeDialog* dialog, Window* parent) {
    GtkWidget* parent_widget = parent != nullptr ? parent->window : nullptr;
    if (parent_widget != nullptr) g_object_ref(parent_widget);
    open_dialogs.push_back(dialog);
    gint response = gtk_native_dialog_run(dialog);
    std::erase(open_dialogs, dialog);
    if (parent_widget != nullptr) g_object_unref(parent_widget);
    return response;
  }

  // Called by CreateWindow, on the UI thread. The scheme must be registered before the first view
  // loads a page, since the page itself comes through it. The context is made once, and later
  // calls return at once.
  void EnsureWebContext() {
    if (web_context != nullptr) return;
    web_context = webkit_web_context_new();
    // The pages come from the executable and the loopback bridge: caches of
    // fetched resources and previous pages cost memory and save nothing.
    webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(web_context, kScheme, OnSchemeRequest, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    // Secure keeps the custom scheme from being treated as an insecure origin, which would close
    // some web features to the page. CORS-enabled lets requests to the scheme from another origin
    // go through the usual CORS checks.
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  }
};

namespace {

std::string PageUrl(const std::string& start_path) {
  std::string path = start_path.empty() ? "/" : start_path;
  if (path[0] != '/') path = "/" + path;
  return std::string(kScheme) + "://app" + path;
}

void ReplyJson(WebKitScriptMessageReply* reply, JSCContext* ctx, const std::string& text) {
  JSCValue* v = jsc_value_new_from_json(ctx, text.c_str());
  if (v == nullptr) v = jsc_value_new_null(ctx);
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
}

// A page call's answer, kept as plain data while the call runs.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  bool ok = false;
  // The page asked for the answer as JSON text that it parses itself:
  // building a script value of a large answer here, and WebKit carrying that
  // value over to the page, cost the UI thread far more than the page's
  // JSON.parse of one string.
  bool as_text = false;
  std::string text;  // the result as JSON text, or the error message
};

// The JSON text as the page gets it: the script engine keeps a string of
// ASCII in one byte a character and any other in two, so mostly-Latin text
// goes with its other characters escaped (\uXXXX, six bytes each) and text
// with more than a fifth of them as it is. Non-ASCII bytes of JSON text
// stand only inside strings, where the escapes mean the same.
std::string TextForPage(std::string utf8) {
  size_t ascii = 0, others = 0;
  for (unsigned char c : utf8) {
    if (c < 0x80) {
      ++ascii;
    } else if (c >= 0xC0) {
      ++others;  // a lead byte: one character
    }
  }
  if (others == 0 || others * 4 > ascii) return utf8;
  std::string out;
  out.reserve(ascii + others * 6);
  auto hex4 = [&out](unsigned v) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
  };
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // Valid UTF-8 (the dump replaces invalid sequences).
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    unsigned cp = c & (n == 4 ? 0x07 : n == 3 ? 0x0F : 0x1F);
    for (size_t k = 1; k < n && i + k < utf8.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      hex4(0xD800 + (cp >> 10));
      hex4(0xDC00 + (cp & 0x3FF));
    } else {
      hex4(cp);
    }
  }
  return out;
}

// {"$json": text}: one string, which WebKit carries as it is.
JSCValue* JsonTextAnswer(JSCContext* ctx, const std::string& text) {
  JSCValue* answer = jsc_value_new_object(ctx, nullptr, nullptr);
  JSCValue* str = jsc_value_new_string(ctx, text.c_str());  // JSON text holds no NUL
  jsc_value_object_set_property(answer, "$json", str);
  g_object_unref(str);
  return answer;
}

// Answers this large (a library of thousands of videos) leave megabytes of
// freed heap behind in the threads that built them.
constexpr size_t kTrimAfterReplyBytes = 1 << 20;

void FinishReply(PendingReply* p, JSCValue* anchor) {
  if (p->ok && anchor != nullptr && p->as_text) {
    JSCValue* answer = JsonTextAnswer(jsc_value_get_context(anchor), p->text);
    webkit_script_message_reply_return_value(p->reply, answer);
    g_object_unref(answer);
  } else if (p->ok && anchor != nullptr) {
    ReplyJson(p->reply, jsc_value_get_context(anchor), p->text);
  } else {
    webkit_script_message_reply_return_error_message(p->reply, p->ok ? "window closed" : p->text.c_str());
  }
  webkit_script_message_reply_unref(p->reply);
  const bool large = p->text.size() >= kTrimAfterReplyBytes;
  delete p;
  if (large) malloc_trim(0);
}

void OnReplyAnchor(GObject* source, GAsyncResult* res, gpointer data) {
  auto* p = static_cast<PendingReply*>(data);
  JSCValue* anchor = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
  FinishReply(p, anchor);
  if (anchor != nullptr) g_object_unref(anchor);
}

// Sends a page call's answer; UI thread. WebKit reads a reply value through
// its current shared script context, and it drops that context after some
// idle seconds and makes a new one, so a value built in the context of the
// call's message (held across a file picker) would be read through another
// VM. A value WebKit has just handed us is in the current context: evaluate
// a trivial script and build the answer in its result's context, in the same
// main-loop turn.
void SendReply(Window* w, PendingReply* p) {
  if (!p->ok || w->view == nullptr) {
    FinishReply(p, nullptr);
    return;
  }
  webkit_web_view_evaluate_javascript(w->view, "null", -1, nullptr, nullptr, nullptr, OnReplyAnchor, p);
}

// {"method": id, "args": [...]} from the page; answered from a worker thread
// so that calls overlap; the reply itself goes back on the UI thread.
// The view may show a loopback page (a link into the bridge); only our own
// pages may reach the native side or the window.
bool FromOwnPage(Window* w, WebKitScriptMessageReply* reply) {
  const char* uri = webkit_web_view_get_uri(w->view);
  if (IsOwnPage(uri != nullptr ? uri : "")) return true;
  log::Warnf("page call refused from {}", uri != nullptr ? uri : "(no page)");
  webkit_script_message_reply_return_error_message(reply, "forbidden");
  return false;
}

gboolean OnServiceCall(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!FromOwnPage(w, reply)) return TRUE;
  Shell::Impl* impl = w->impl;
  bool trace_call = false;
  if (trace::Enabled()) {
    static std::atomic<int> traced_calls = 0;
    int n = traced_calls.fetch_add(1);
    trace_call = n == 0;
    if (n < 10) trace::Startup(trace_call ? "first page call" : "later page call");
  }
  char* raw = jsc_value_to_json(value, 0);
  auto parsed = ParseJson(raw != nullptr ? raw : "");
  g_free(raw);
  uint32_t method = 0;
  Json args = Json::array();
  bool as_text = false;
  bool valid = parsed && parsed->is_object() && (*parsed)["method"].is_number_unsigned() &&
               (!parsed->contains("args") || (*parsed)["args"].is_array());
  if (valid) {
    method = (*parsed)["method"].get<uint32_t>();
    if (parsed->contains("args")) args = std::move((*parsed)["args"]);
    as_text = json::GetString(*parsed, "reply") == "text";
  } else {
    webkit_script_message_reply_return_error_message(reply, "invalid arguments");
    return TRUE;
  }
  // Only the reply object crosses the wait (its count is atomic); no script
  // context or value is kept.
  auto* pending = new PendingReply;
  pending->reply = webkit_script_message_reply_ref(reply);
  pending->as_text = as_text;
  Shell* shell = impl->shell;
  auto handler = impl->options.on_call;
  std::thread([shell, w, handler, method, args = std::move(args), pending, trace_call] {
    Result<Json> result = handler ? handler(method, args) : Result<Json>(Fail("unknown method"));
    if (trace_call) trace::Startup("first page call answered");
    pending->ok = result.has_value();
    if (!result) {
      pending->text = result.error().message();
    } else if (pending->as_text) {
      pending->text = TextForPage(DumpJson(*result));
    } else {
      pending->text = DumpJson(*result);
    }
    shell->Post([w, pending] { SendReply(w, pending); });
  }).detach();
  return TRUE;
}

// Window operations of the page's own window, answered on the UI thread.
gboolean OnWindowOp(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!FromOwnPage(w, reply)) return TRUE;
  Shell* shell = w->impl->shell;
  char* raw = jsc_value_to_json(value, 0);
  auto parsed = ParseJson(raw != nullptr ? raw : "");
  g_free(raw);
  JSCContext* ctx = jsc_value_get_context(value);
  if (!parsed || !parsed->is_object() || !(*parsed)["op"].is_string()) {
    webkit_script_message_reply_return_error_message(reply, "invalid arguments");
    return TRUE;
  }
  std::string op = (*parsed)["op"].get<std::string>();
  Json args = parsed->contains("args") && (*parsed)["args"].is_array() ? (*parsed)["args"] : Json::array();
  auto arg_bool = [&](size_t i) { return args.size() > i && args[i].is_boolean() && args[i].get<bool>(); };
  Json result = nullptr;
  if (op == "show") {
    shell->Focus(w);
  } else if (op == "isFullscreen") {
    result = w->fullscreen;
  } else if (op == "setFullscreen") {
    shell->SetFullscreen(w, arg_bool(0));
  } else if (op == "toggleFullscreen") {
    shell->SetFullscreen(w, !w->fullscreen);
  } else if (op == "setAlwaysOnTop") {
    gtk_window_set_keep_above(GTK_WINDOW(w->window), arg_bool(0));
  } else if (op == "getSize") {
    auto [width, height] = shell->Size(w);
    result = Json{{"width", width}, {"height", height}};
  } else if (op == "quit") {
    if (w->impl->options.on_quit_request) w->impl->options.on_quit_request(arg_bool(0));
  } else if (op == "setSize") {
    if (args.size() < 2 || !args[0].is_number() || !args[1].is_number()) {
      webkit_script_message_reply_return_error_message(reply, "invalid arguments");
      return TRUE;
    }
    shell->SetSize(w, args[0].get<int>(), args[1].get<int>());
  } else {
    webkit_script_message_reply_return_error_message(reply, "unknown method");
    return TRUE;
  }
  ReplyJson(reply, ctx, DumpJson(result));
  return TRUE;
}

void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  // Indexed by the WebKitLoadEvent value, so the order must follow the enum: started is 0 and
  // finished is 3. The range check below keeps an unknown event from reading past the array.
  static constexpr const char* kNames[] = {"page load started", "page load redirected", "page load committed",
                                           "page load finished"};
  if (event >= WEBKIT_LOAD_STARTED && event <= WEBKIT_LOAD_FINISHED) trace::Startup(kNames[event]);
}

// TRUE stops GTK from destroying the window; on_close returns false to ask for that, usually after
// hiding it. Without an on_close hook the window closes normally.
gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (w->options.on_close && !w->options.on_close()) return TRUE;
  return FALSE;
}

// Follows changes made by the window manager too, not just those made through SetFullscreen, so
// the flag does not go stale when the user leaves fullscreen by other means.
gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

void OnDragDataReceived(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* selection, guint, guint,
                        gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!w->options.on_files_dropped) return;
  gchar** uris = gtk_selection_data_get_uris(selection);
  if (uris == nullptr) return;
  std::vector<std::string> paths;
  for (gchar** u = uris; *u != nullptr; ++u) {
    // Gives null for a URI that is not a local file, and that entry is skipped. Dropping two files
    // and an https link therefore passes on two paths; if no path is left, the handler is not
    // called.
    gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
    if (path != nullptr) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  if (!paths.empty()) {
    auto handler = w->options.on_files_dropped;
    // Imports take time; keep the UI thread free.
    std::thread([handler, paths = std::move(paths)] { handler(paths); }).detach();
  }
}

// Popups and target=_blank links open in the user's browser, never in the app.
// The microphone, for the player's shadowing, only to the application's own
// pages and never the camera; any other permission keeps WebKit's default.
gboolean OnPermissionRequest(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  const char* uri = webkit_web_view_get_uri(view);
  if (AllowCapture(uri != nullptr ? uri : "", webkit_user_media_permission_is_for_audio_device(media),
                   webkit_user_media_permission_is_for_video_device(media))) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

// Popups and target=_blank links open in the user's browser, never in the app.
gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Only navigations and new windows are decided here. FALSE leaves the other decisions, such as
  // those about responses, to WebKit's default.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(req);
  if (uri != nullptr && g_str_has_prefix(uri, "lumaread-app://")) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr &&
      (g_str_has_prefix(uri, "about:") || g_str_has_prefix(uri, "http://127.0.0.1"))) {
    return FALSE;
  }
  // From here on the view will not follow the link. Only http and https addresses are passed to
  // the default browser; another scheme, such as mailto:, is dropped without opening anything.
  webkit_policy_decision_ignore(decision);
  if (uri != nullptr && (g_str_has_prefix(uri, "https://") || g_str_has_prefix(uri, "http://"))) {
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(uri, nullptr, &err)) {
      log::Warnf("open external link: {}", err != nullptr ? err->message : "unknown error");
      if (err != nullptr) g_error_free(err);
    }
  }
  return TRUE;
}

}  // namespace

bool IsOwnPage(std::string_view page_uri) {
  // "lumaread-app://app/..." exactly: a look-alike host or scheme prefix is another origin.
  return page_uri.starts_with(std::string(kScheme) + "://app/");
}

bool AllowCapture(std::string_view page_uri, bool audio, bool video) { return IsOwnPage(page_uri) && audio && !video; }

// The GTK callbacks receive the Impl as user data and find their way back through this pointer, so
// the Shell must stay at the same address for as long as it is used.
Shell::Shell(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->shell = this;
}

Shell::~Shell() {
  if (impl_->web_context != nullptr) g_object_unref(impl_->web_context);
  if (impl_->app != nullptr) g_object_unref(impl_->app);
}

namespace {

gint OnCommandLine(GApplication* app, GApplicationCommandLine* cmdline, gpointer data) {
  auto* impl = static_cast<Shell::Impl*>(data);
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  if (g_application_command_line_get_is_remote(cmdline)) {
    if (impl->options.on_second_instance) impl->options.on_second_instance(std::move(args));
    return 0;
  }
  if (!impl->started.exchange(true)) {
    g_application_hold(app);  // the main window hides instead of closing; quit is explicit
    // Ctrl+Q in any window; GTK matches application accelerators before the
    // web view sees the key.
    GSimpleAction* quit = g_simple_action_new("quit", nullptr);
    g_signal_connect(quit, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                       auto* impl = static_cast<Shell::Impl*>(data);
                       if (impl->options.on_quit_request) impl->options.on_quit_request(false);
                     }),
                     impl);
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(quit));
    g_object_unref(quit);
    static const gchar* const kQuitAccels[] = {"<Primary>q", nullptr};
    gtk_application_set_accels_for_action(GTK_APPLICATION(app), "app.quit", kQuitAccels);
    if (impl->options.on_startup) impl->options.on_startup();
  }
  return 0;
}

// Emitted on the UI thread after the loop has ended but before g_application_run returns.
// loop_done is still false here, so an Invoke made by another thread during on_shutdown waits
// until Run drains the queue; on_shutdown must not wait without limit for such a thread.
void OnShutdown(GApplication*, gpointer data) {
  auto* impl = static_cast<Shell::Impl*>(data);
  if (impl->options.on_shutdown) impl->options.on_shutdown();
}

}  // namespace

int Shell::Run(int argc, char** argv) {
  trace::Startup("shell run");
  GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  // Without a session bus there is no single-instance lock to take.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // The flags must be settled before the application is created. With NON_UNIQUE each launch is an
  // instance of its own, so on_second_instance is not called.
  if (bus == nullptr) {
    flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  } else {
    g_object_unref(bus);
  }
  trace::Startup("session bus checked");
  if (trace::Enabled()) {
    // The UI thread answers the page; over the first seconds, say when it was busy.
    g_timeout_add(5, [](gpointer) -> gboolean {
      // The timer is due every 5 ms, and times are in microseconds. A gap over 25000, or 25 ms,
      // means that something held up the loop: a gap of 40000 is logged as 40 ms. The timer
      // removes itself after 5 seconds.
      static const gint64 first = g_get_monotonic_time();
      static gint64 last = first;
      gint64 now = g_get_monotonic_time();
      if (now - last > 25000) trace::Startup("ui thread busy for " + std::to_string((now - last) / 1000) + " ms");
      last = now;
      return now - first < 5000000 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }, nullptr);
  }
  impl_->app = gtk_application_new(impl_->options.app_id.c_str(), flags);
  g_signal_connect(impl_->app, "command-line", G_CALLBACK(OnCommandLine), impl_.get());
  g_signal_connect(impl_->app, "shutdown", G_CALLBACK(OnShutdown), impl_.get());
  int status = g_application_run(G_APPLICATION(impl_->app), argc, argv);
  {
    // Must come before the drain below. An Invoke that took the lock earlier has queued its work
    // and the drain runs it; a later one sees the flag and returns. If the flag were set after the
    // drain, a call made in between would wait forever.
    std::lock_guard lock(impl_->loop_mu);
    impl_->loop_done = true;
  }
  // Run what background threads queued before the loop ended, so none of them
  // waits forever in Invoke (a deep link being handled while quitting).
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return status;
}

void Shell::Quit() {
  Post([this] {
    // Answer every dialog still running its own loop (GTK's own, such as the
    // file chooser's error message, then our pickers): a nested loop would
    // keep the application alive after quitting. Pickers return no choice.
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l != nullptr; l = l->next) {
      if (GTK_IS_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
        gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_DELETE_EVENT);
      }
    }
    g_list_free(toplevels);
    for (GtkNativeDialog* dialog : std::vector(impl_->open_dialogs)) {
      gtk_native_dialog_hide(dialog);
      g_signal_emit_by_name(dialog, "response", GTK_RESPONSE_CANCEL);
    }
    for (auto& w : impl_->windows) {
      if (w->window != nullptr) gtk_widget_destroy(w->window);
      w->window = nullptr;
      w->view = nullptr;
    }
    if (impl_->app != nullptr) {
      g_application_release(G_APPLICATION(impl_->app));
      g_application_quit(G_APPLICATION(impl_->app));
    }
  });
}

void Shell::Post(std::function<void()> fn) {
  std::lock_guard lock(impl_->loop_mu);
  // After the final drain nothing runs queued work: drop it. Callers keep only
  // plain data in fn, so destroying it here touches no GTK or WebKit object.
  if (impl_->loop_done) return;
  QueueCallback(new Callback{std::move(fn), nullptr});
}

void Shell::Invoke(std::function<void()> fn) {
  if (g_main_context_is_owner(g_main_context_default())) {
    fn();
    return;
  }
  std::promise<void> done;
  auto fut = done.get_future();
  {
    std::lock_guard lock(impl_->loop_mu);
    if (impl_->loop_done) return;  // the windows are gone
    QueueCallback(new Callback{std::move(fn), &done});
  }
  fut.wait();
}

Window* Shell::CreateWindow(WindowOptions options) {
  Window* result = nullptr;
  Invoke([&] {
    trace::Startup("window creation");
    impl_->EnsureWebContext();
    auto w = std::make_unique<Window>();
    w->options = std::move(options);
    w->impl = impl_.get();
    w->content = webkit_user_content_manager_new();
    g_signal_connect(w->content, "script-message-with-reply-received::lumaread", G_CALLBACK(OnServiceCall), w.get());
    g_signal_connect(w->content, "script-message-with-reply-received::lumaread_window", G_CALLBACK(OnWindowOp),
                     w.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(w->content, "lumaread", nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(w->content, "lumaread_window", nullptr);
#ifdef LUMAREAD_TEST_HOOKS
    // Test builds only: a script that drives the pages (the GUI stress test).
    if (const char* script_path = g_getenv("LUMAREAD_TEST_SCRIPT"); script_path != nullptr) {
      gchar* text = nullptr;
      if (g_file_get_contents(script_path, &text, nullptr, nullptr)) {
        WebKitUserScript* script =
            webkit_user_script_new(text, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
                                   nullptr, nullptr);
        webkit_user_content_manager_add_script(w->content, script);
        webkit_user_script_unref(script);
        g_free(text);
      }
    }
#endif
    // Later windows (the player) join the first window's web process: opening one starts no
    // process and loads the same scripts into a warm engine. Each keeps its own handlers.
    WebKitWebView* related = nullptr;
    for (const auto& other : impl_->windows) {
      if (other->view != nullptr) {
        related = other->view;
        break;
      }
    }
    // Our own pages may start media with sound: the player plays on open,
    // without a click in the page first.
    WebKitWebsitePolicies* policies =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    w->view = related != nullptr
                  ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                 "user-content-manager", w->content, "website-policies",
                                                 policies, nullptr))
                  : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->web_context,
                                                 "user-content-manager", w->content, "website-policies",
                                                 policies, nullptr));
    g_object_unref(policies);
    WebKitSettings* settings = webkit_web_view_get_settings(w->view);
    webkit_settings_set_enable_developer_extras(settings, g_getenv("LUMAREAD_DEVTOOLS") != nullptr);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, g_getenv("LUMAREAD_WEB_CONSOLE") != nullptr);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, TRUE);
    if (!w->options.composited) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#ifdef LUMAREAD_TEST_HOOKS
    // Test builds only: WebKit's synthetic microphone and camera, for displays without devices.
    if (g_getenv("LUMAREAD_TEST_MOCK_CAPTURE") != nullptr) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
#endif
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(OnDecidePolicy), nullptr);
    g_signal_connect(w->view, "permission-request", G_CALLBACK(OnPermissionRequest), nullptr);
    if (trace::Enabled()) {
      g_signal_connect(w->view, "load-changed", G_CALLBACK(OnLoadChanged), nullptr);
    }

    w->window = gtk_application_window_new(impl_->app);
    gtk_window_set_title(GTK_WINDOW(w->window), w->options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(w->window), w->options.width, w->options.height);
    if (w->options.min_width > 0 || w->options.min_height > 0) {
      GdkGeometry hints{};
      hints.min_width = w->options.min_width;
      hints.min_height = w->options.min_height;
      gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    g_signal_connect(w->window, "delete-event", G_CALLBACK(OnDelete), w.get());
    g_signal_connect(w->window, "window-state-event", G_CALLBACK(OnWindowState), w.get());
    if (w->options.file_drop) {
      g_signal_connect(w->view, "drag-data-received", G_CALLBACK(OnDragDataReceived), w.get());
    }
    trace::Startup("web view created");
    webkit_web_view_load_uri(w->view, PageUrl(w->options.start_path).c_str());
    gtk_widget_show_all(w->window);
    trace::Startup("window shown");
    result = w.get();
    impl_->windows.push_back(std::move(w));
  });
  return result;
}

// Like the window methods below, this goes through Invoke, so any thread may call it, and it does
// nothing once the window is destroyed. w itself must not be null.
void Shell::Show(Window* w) {
  Invoke([w] { if (w->window) gtk_widget_show(w->window); });
}

void Shell::Hide(Window* w) {
  Invoke([w] { if (w->window) gtk_widget_hide(w->window); });
}

// Brings the window back from each state it may be in: hidden by Hide, minimised, or behind other
// windows.
void Shell::Focus(Window* w) {
  Invoke([w] {
    if (!w->window) return;
    gtk_widget_show(w->window);
    gtk_window_deiconify(GTK_WINDOW(w->window));
    gtk_window_present(GTK_WINDOW(w->window));
  });
}

void Shell::SetTitle(Window* w, const std::string& title) {
  Invoke([w, &title] { if (w->window) gtk_window_set_title(GTK_WINDOW(w->window), title.c_str()); });
}

void Shell::SetSize(Window* w, int width, int height) {
  Invoke([w, width, height] { if (w->window) gtk_window_resize(GTK_WINDOW(w->window), width, height); });
}

// Works where the window system lets a client place its own windows; on Wayland the request has no
// effect.
void Shell::SetPosition(Window* w, int x, int y) {
  Invoke([w, x, y] { if (w->window) gtk_window_move(GTK_WINDOW(w->window), x, y); });
}

void Shell::Center(Window* w) {
  Invoke([w] { if (w->window) gtk_window_set_position(GTK_WINDOW(w->window), GTK_WIN_POS_CENTER); });
}

bool Shell::IsFullscreen(Window* w) {
  bool on = false;
  Invoke([&] { on = w->fullscreen; });
  return on;
}

void Shell::SetFullscreen(Window* w, bool on) {
  Invoke([w, on] {
    if (!w->window) return;
    if (on) {
      gtk_window_fullscreen(GTK_WINDOW(w->window));
    } else {
      gtk_window_unfullscreen(GTK_WINDOW(w->window));
    }
    // Set at once rather than when the window-state event arrives, so a toggle that follows
    // immediately reads the new state. The event later confirms or corrects it.
    w->fullscreen = on;
  });
}

bool Shell::IsVisible(Window* w) {
  bool visible = false;
  Invoke([&] { visible = w->window != nullptr && gtk_widget_get_visible(w->window); });
  return visible;
}

std::pair<int, int> Shell::Size(Window* w) {
  int width = 0, height = 0;
  Invoke([&] { if (w->window) gtk_window_get_size(GTK_WINDOW(w->window), &width, &height); });
  return {width, height};
}

std::pair<int, int> Shell::Position(Window* w) {
  int x = 0, y = 0;
  Invoke([&] { if (w->window) gtk_window_get_position(GTK_WINDOW(w->window), &x, &y); });
  return {x, y};
}

// Tries the monitor the window is on, then the primary one, then the first in the list. A window
// not yet realized has no GdkWindow, and some displays report no primary monitor, so each step can
// come up empty. w may be null; the result is empty only when no monitor is found.
std::optional<WorkArea> Shell::MonitorWorkArea(Window* w) {
  std::optional<WorkArea> area;
  Invoke([&] {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return;
    GdkMonitor* monitor = nullptr;
    if (w != nullptr && w->window != nullptr && gtk_widget_get_window(w->window) != nullptr) {
      monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(w->window));
    }
    if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return;
    GdkRectangle r{};
    gdk_monitor_get_workarea(monitor, &r);
    // The work area leaves out panels and docks. If it is reported as empty, the monitor's full
    // geometry is used instead.
    if (r.width <= 0 || r.height <= 0) gdk_monitor_get_geometry(monitor, &r);
    area = WorkArea{r.x, r.y, r.width, r.height};
  });
  return area;
}

void Shell::Navigate(Window* w, const std::string& start_path) {
  Invoke([w, &start_path] { if (w->view) webkit_web_view_load_uri(w->view, PageUrl(start_path).c_str()); });
}

// Sends an event to every window that still has a view, hidden ones included. The data is
// serialized on the calling thread, so the caller may change it afterwards, and events from one
// background thread arrive in the order they were sent.
void Shell::Emit(const std::string& name, const Json& data) {
  std::string payload = DumpJson(data);
  Post([this, name, payload] {
    static constexpr char kBody[] =
        "window.dispatchEvent(new CustomEvent('lumaread:native', "
        "{ detail: { name: name, data: JSON.parse(data) } }));";
    for (auto& w : impl_->windows) {
      if (w->view == nullptr) continue;
      // Name and data travel as function arguments instead of being pasted into the script, so
      // quotes in a title cannot break it. The dictionary is used up by g_variant_dict_end and has
      // to be built anew for each window.
      GVariantDict dict;
      g_variant_dict_init(&dict, nullptr);
      g_variant_dict_insert(&dict, "name", "s", name.c_str());
      g_variant_dict_insert(&dict, "data", "s", payload.c_str());
      GVariant* args = g_variant_dict_end(&dict);
      webkit_web_view_call_async_javascript_function(w->view, kBody, -1, args, nullptr, nullptr, nullptr, nullptr,
                                                     nullptr);
    }
  });
}

std::vector<std::string> Shell::PickFiles(Window* parent, const std::string& title,
                                          const std::vector<desktop::FileFilter>& filters, bool multiple) {
  std::vector<std::string> chosen;
  Invoke([&] {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), parent != nullptr && parent->window != nullptr ? GTK_WINDOW(parent->window) : nullptr,
        GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
    for (const auto& f : filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& p : f.patterns) gtk_file_filter_add_pattern(filter, p.c_str());
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
    }
    if (impl_->RunDialog(GTK_NATIVE_DIALOG(dialog), parent) == GTK_RESPONSE_ACCEPT) {
      GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
      for (GSList* f = files; f != nullptr; f = f->next) {
        chosen.emplace_back(static_cast<char*>(f->data));
        g_free(f->data);
      }
      g_slist_free(files);
    }
    g_object_unref(dialog);
  });
  return chosen;
}

std::string Shell::PickFolder(Window* parent, const std::string& title, const std::string& start_folder) {
  std::string chosen;
  Invoke([&] {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), parent != nullptr && parent->window != nullptr ? GTK_WINDOW(parent->window) : nullptr,
        GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
    if (!start_folder.empty() && g_file_test(start_folder.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start_folder.c_str());
    }
    if (impl_->RunDialog(GTK_NATIVE_DIALOG(dialog), parent) == GTK_RESPONSE_ACCEPT) {
      gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
      if (name != nullptr) {
        chosen = name;
        g_free(name);
      }
    }
    g_object_unref(dialog);
  });
  return chosen;
}

}  // namespace lumaread::app
