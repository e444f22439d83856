// The floor for the application's start-up and memory: one GTK window, one
// web view, a trivial page served from a custom scheme on a context of its
// own, and one native round trip through a script message handler with a
// reply, as the application's page makes.
//
//   minimal_webkit                 the trivial page; prints "minimal: painted"
//                                  once it painted with the native answer in
//   minimal_webkit --video URL     a page with one <video src=URL>; prints
//                                  "minimal: video frame" at its first frame
//   minimal_webkit --url URL       any page; it reports through
//                                  window.webkit.messageHandlers.minimal.postMessage({mark: "name"})
//                                  and the program prints "minimal: name"
//   minimal_webkit --then-video URL [--related]
//                                  the trivial page; each SIGUSR1 opens a second window
//                                  whose page holds one <video autoplay src=URL> and prints
//                                  "minimal: second frame <Unix ms>" at its first frame;
//                                  with --related the second view shares the first one's
//                                  web process
//
// Markers go to stdout, one line each, flushed at once. The page's own
// markers are console lines (the web process writes them to stdout, as the
// application's are); --url pages use the message handler instead.
// Build: cc -O2 minimal_webkit.c $(pkg-config --cflags --libs webkit2gtk-4.1)

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

static const char kScheme[] = "minimal-app";

static const char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>minimal</title></head>"
    "<body style=\"font-family:sans-serif\"><h1>minimal</h1><p id=\"answer\">waiting</p><script>\n"
    "window.webkit.messageHandlers.minimal.postMessage({ask: 'runtime'}).then(function (reply) {\n"
    "  document.getElementById('answer').textContent = 'native answer: ' + JSON.stringify(reply);\n"
    "  requestAnimationFrame(function () { requestAnimationFrame(function () {\n"
    "    console.info('minimal: painted');\n"
    "  }); });\n"
    "});\n"
    "</script></body></html>";

// %s: the media URL, HTML-escaped by the caller.
static const char kVideoPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>minimal video</title></head>"
    "<body style=\"margin:0;background:#000\"><video id=\"v\" autoplay muted playsinline "
    "style=\"width:100vw;height:100vh\" src=\"%s\"></video><script>\n"
    "var v = document.getElementById('v'); var done = false;\n"
    "function frame() { if (done) return; done = true; console.info('minimal: video frame'); }\n"
    "if (v.requestVideoFrameCallback) { v.requestVideoFrameCallback(frame); }\n"
    "else { v.addEventListener('playing', function () {\n"
    "  requestAnimationFrame(function () { requestAnimationFrame(frame); }); }); }\n"
    "v.addEventListener('error', function () { console.info('minimal: video error'); });\n"
    "</script></body></html>";

static char* video_page = NULL;

// %s: the media URL, HTML-escaped by the caller. Not muted: the player plays with sound.
static const char kSecondPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>minimal video</title></head>"
    "<body style=\"margin:0;background:#000\"><video id=\"v\" autoplay playsinline preload=\"auto\" "
    "style=\"width:100vw;height:100vh\" src=\"%s\"></video><script>\n"
    "var v = document.getElementById('v'); var done = false;\n"
    "function frame() { if (done) return; done = true; console.info('minimal: second frame ' + Date.now()); }\n"
    "if (v.requestVideoFrameCallback) { v.requestVideoFrameCallback(frame); }\n"
    "else { v.addEventListener('playing', function () {\n"
    "  requestAnimationFrame(function () { requestAnimationFrame(frame); }); }); }\n"
    "v.addEventListener('error', function () { console.info('minimal: video error'); });\n"
    "</script></body></html>";

static char* second_page = NULL;
static gboolean second_related = FALSE;
static WebKitWebView* first_view = NULL;

static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* html = video_page != NULL ? video_page : kPage;
  if (second_page != NULL && path != NULL && strcmp(path, "/second") == 0) html = second_page;
  GBytes* bytes = g_bytes_new_static(html, strlen(html));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, (gint64)g_bytes_get_size(bytes));
  webkit_uri_scheme_response_set_content_type(response, "text/html; charset=utf-8");
  webkit_uri_scheme_response_set_status(response, 200, NULL);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// {ask: ...} is answered with a small JSON object; {mark: name} prints a marker.
static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  (void)manager;
  (void)data;
  JSCContext* ctx = jsc_value_get_context(value);
  if (jsc_value_is_object(value) && jsc_value_object_has_property(value, "mark")) {
    JSCValue* mark = jsc_value_object_get_property(value, "mark");
    char* name = jsc_value_to_string(mark);
    printf("minimal: %s\n", name);
    fflush(stdout);
    g_free(name);
    g_object_unref(mark);
  }
  char answer[96];
  snprintf(answer, sizeof answer, "{\"platform\":\"linux/amd64\",\"pid\":%d}", (int)getpid());
  JSCValue* result = jsc_value_new_from_json(ctx, answer);
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
  return TRUE;
}

static char* html_escape(const char* s) {
  GString* out = g_string_new(NULL);
  for (; *s != '\0'; ++s) {
    switch (*s) {
      case '&': g_string_append(out, "&amp;"); break;
      case '"': g_string_append(out, "&quot;"); break;
      case '<': g_string_append(out, "&lt;"); break;
      case '>': g_string_append(out, "&gt;"); break;
      default: g_string_append_c(out, *s);
    }
  }
  return g_string_free(out, FALSE);
}

static gboolean on_delete(GtkWidget* w, GdkEvent* e, gpointer data) {
  (void)w;
  (void)e;
  (void)data;
  gtk_main_quit();
  return FALSE;
}

// Shows `view` in a new top-level window and loads `uri`, as the application
// does for each of its windows.
static GtkWidget* show_view(WebKitWebView* view, const char* title, int width, int height, const char* uri) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, uri);
  gtk_widget_show_all(window);
  return window;
}

// A second window, as an application opens its player: a new web view on the
// same context (or, with --related, in the first view's web process).
static gboolean on_open_second(gpointer data) {
  WebKitUserContentManager* content = data;
  WebKitWebView* view = second_related
      ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first_view, "user-content-manager",
                                     content, NULL))
      : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_view_get_context(first_view),
                                     "user-content-manager", content, NULL));
  show_view(view, "minimal video", 1240, 760, "minimal-app://app/second");
  return G_SOURCE_CONTINUE;
}

static gboolean on_signal(gpointer data) {
  (void)data;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  const char* url = NULL;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--url") == 0 && i + 1 < argc) {
      url = argv[++i];
    } else if (strcmp(argv[i], "--then-video") == 0 && i + 1 < argc) {
      char* escaped = html_escape(argv[++i]);
      second_page = g_strdup_printf(kSecondPage, escaped);
      g_free(escaped);
    } else if (strcmp(argv[i], "--related") == 0) {
      second_related = TRUE;
    } else if (strcmp(argv[i], "--video") == 0 && i + 1 < argc) {
      char* escaped = html_escape(argv[++i]);
      video_page = g_strdup_printf(kVideoPage, escaped);
      g_free(escaped);
    } else {
      fprintf(stderr, "usage: %s [--url URL | --video MEDIA_URL | --then-video MEDIA_URL [--related]]\n", argv[0]);
      return 2;
    }
  }
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, NULL, NULL);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::minimal", G_CALLBACK(on_message), NULL);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "minimal", NULL);

  WebKitWebView* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, NULL));
  g_unix_signal_add(SIGTERM, on_signal, NULL);
  g_unix_signal_add(SIGINT, on_signal, NULL);
  first_view = view;
  if (second_page != NULL) g_unix_signal_add(SIGUSR1, on_open_second, content);

  char* page_url = g_strdup_printf("%s://app/", kScheme);
  GtkWidget* window = show_view(view, "minimal", 1180, 780, url != NULL ? url : page_url);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), NULL);
  gtk_main();

  g_free(page_url);
  g_free(video_page);
  g_free(second_page);
  g_object_unref(content);
  g_object_unref(context);
  return 0;
}
