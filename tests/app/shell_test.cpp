// The GTK/WebKitGTK shell itself, under Xvfb: where queued work runs once the
// main loop has ended, and page calls answered long after they were made.

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>
#include <chrono>
#include <thread>

#include "app/shell.h"
#include "tests/support/test_http_server.h"

namespace lumaread::app {
namespace {

// The page's objects come back with their keys in the page's order.
nlohmann::json Unordered(const Json& j) { return nlohmann::json::parse(j.dump()); }

char kArg0[] = "shell_test";
char* kArgv[] = {kArg0, nullptr};

// A page that never reports must not hang the test.
void QuitAfterAMinute(Shell* shell) {
  g_timeout_add_seconds(60, [](gpointer data) -> gboolean {
    static_cast<Shell*>(data)->Quit();
    return G_SOURCE_REMOVE;
  }, shell);
}

TEST(ShellThreads, PostsRunOnlyOnTheUiThreadAndNeverAfterTheLoop) {
  Shell* self = nullptr;
  std::atomic<bool> posting_turn_over = false, ran_inline = false, ran_later = false;
  Shell::Options o;
  o.app_id = "com.brightfen.lumaread.shelltest.post";
  o.on_startup = [&] {
    // A post from the UI thread runs in a later turn, not inside the caller.
    self->Post([&] {
      ran_inline = !posting_turn_over;
      ran_later = true;
    });
    posting_turn_over = true;
    self->Quit();
  };
  Shell shell(o);
  self = &shell;
  ASSERT_EQ(shell.Run(1, kArgv), 0);
  EXPECT_TRUE(ran_later);
  EXPECT_FALSE(ran_inline);

  // The loop is over: the default context has no owner now.
  std::atomic<int> ran_on_worker = 0, ran = 0;
  std::thread worker([&] {
    auto me = std::this_thread::get_id();
    shell.Post([&, me] {
      ++ran;
      if (std::this_thread::get_id() == me) ++ran_on_worker;
    });
    shell.Invoke([&, me] {
      ++ran;
      if (std::this_thread::get_id() == me) ++ran_on_worker;
    });
  });
  worker.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(ran_on_worker.load(), 0);
  EXPECT_EQ(ran.load(), 0);
}

// WebKit drops its shared script context after about ten idle seconds; the
// page goes quiet longer than that while a call runs, then calls again.
TEST(ShellCalls, ALongCallIsAnsweredAfterWebKitReplacedItsScriptContext) {
  Shell* self = nullptr;
  Json report;
  std::atomic<bool> stop_ticks = false;
  Shell::Options o;
  o.app_id = "com.brightfen.lumaread.shelltest.calls";
  o.on_call = [&](uint32_t method, const Json& args) -> Result<Json> {
    switch (method) {
      case 1:
        std::this_thread::sleep_for(std::chrono::seconds(13));
        return Json{{"nested", {{"list", Json::array({1, 2.5, "drei", nullptr, true})}, {"text", "ünï \"q\""}}}};
      case 2:
        return args.empty() ? Json() : args[0];
      case 3:
        self->Post([&, r = args.empty() ? Json() : args[0]] {
          report = r;
          self->Quit();
        });
        return Json();
      default:
        return Fail("no such call");
    }
  };
  std::jthread ticks;
  o.on_startup = [&] {
    WindowOptions w;
    w.title = "shell test";
    w.start_path = "/?silence=11000";
    self->CreateWindow(w);
    ticks = std::jthread([&] {
      for (int i = 0; !stop_ticks; ++i) {
        self->Emit("tick", i);
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
    });
    QuitAfterAMinute(self);
  };
  Shell shell(o);
  self = &shell;
  ASSERT_EQ(shell.Run(1, kArgv), 0);
  stop_ticks = true;
  if (ticks.joinable()) ticks.join();

  ASSERT_TRUE(report.is_object()) << "no report from the page: " << report.dump();
  ASSERT_FALSE(report.contains("error")) << report.dump();
  const Json slow{{"nested", {{"list", Json::array({1, 2.5, "drei", nullptr, true})}, {"text", "ünï \"q\""}}}};
  EXPECT_EQ(Unordered(report["slow"]), Unordered(slow));
  EXPECT_EQ(Unordered(report["slowText"]), Unordered(slow));
  auto w = [](int i) {
    std::string out = i < 10 ? "ü" : "";
    for (int k = 0; i >= 10 && k < i * 4; ++k) out += "词";
    return out + "😀";
  };
  ASSERT_EQ(report["fast"].size(), 20u);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(Unordered(report["fast"][i]),
              Unordered(Json{{"i", i}, {"s", std::string(i, 'x')}, {"list", Json::array({i, w(i), nullptr})}}));
  }
  EXPECT_EQ(report["late"], (Json{{"late", true}}));
  EXPECT_EQ(report["lateText"], (Json{{"late", true}}));
  EXPECT_EQ(report["failed"], "no such call");
  EXPECT_EQ(report["failedText"], "no such call");
  EXPECT_GT(report["events"].get<int>(), 100);
}

// The decision itself, for every kind of request WebKit can make.
TEST(ShellMedia, CaptureDecision) {
  struct Case {
    const char* uri;
    bool audio, video, allowed;
  };
  for (const Case& c : std::vector<Case>{
           {"lumaread-app://app/player.html?v=1", true, false, true},
           {"lumaread-app://app/", true, true, false},
           {"lumaread-app://app/", false, true, false},
           {"lumaread-app://app/", false, false, false},
           {"lumaread-app://app.example.com/", true, false, false},
           {"lumaread-app://apps/", true, false, false},
           {"http://127.0.0.1:8080/", true, false, false},
           {"https://example.com/lumaread-app://app/", true, false, false},
           {"", true, false, false},
       }) {
    EXPECT_EQ(AllowCapture(c.uri, c.audio, c.video), c.allowed) << c.uri << " audio " << c.audio << " video " << c.video;
  }
}

// The real requests, with WebKit's synthetic devices (LUMAREAD_TEST_MOCK_CAPTURE; Xvfb has none):
// our page gets the microphone, not the camera nor both; the same page from a loopback origin,
// opened in the same view, gets neither.
TEST(ShellMedia, TheMicrophoneOnlyForOurPagesAndNeverTheCamera) {
  ASSERT_NE(g_getenv("LUMAREAD_TEST_MOCK_CAPTURE"), nullptr) << "ctest sets it";
  lumaread::testing::TestHttpServer other;
  const char* src = g_getenv("LUMAREAD_SOURCE_DIR");
  std::string page;
  {
    std::ifstream in(std::string(src != nullptr ? src : ".") + "/tests/app/shell_page/mic.html");
    page.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_FALSE(page.empty()) << "LUMAREAD_SOURCE_DIR";
  other.Reply("/mic.html", 200, page, {}, "text/html");

  Shell* self = nullptr;
  std::vector<Json> reports;
  other.Handle("POST", "/report", [&](const httplib::Request& req, httplib::Response& res) {
    auto r = ParseJson(req.body);
    self->Post([&, r = r ? *r : Json{{"error", "unreadable report"}}] {
      reports.push_back(r);
      self->Quit();
    });
    res.status = 204;
  });
  Shell::Options o;
  o.app_id = "com.brightfen.lumaread.shelltest.media";
  o.on_call = [&](uint32_t method, const Json& args) -> Result<Json> {
    if (method != 5) return Fail("no such call");
    self->Post([&, r = args.empty() ? Json() : args[0]] {
      reports.push_back(r);
      if (reports.size() == 2 || r.contains("error")) self->Quit();
    });
    return Json();
  };
  o.on_startup = [&] {
    WindowOptions w;
    w.title = "shell microphone test";
    w.start_path = "/mic.html?next=" + other.Url("/mic.html");
    self->CreateWindow(w);
    QuitAfterAMinute(self);
  };
  Shell shell(o);
  self = &shell;
  ASSERT_EQ(shell.Run(1, kArgv), 0);

  ASSERT_GE(reports.size(), 1u) << "no report from our page";
  const Json& ours = reports[0];
  ASSERT_FALSE(ours.contains("error")) << ours.dump();
  EXPECT_EQ(ours["origin"], "lumaread-app://app");
  EXPECT_EQ(ours["audio"], "granted:audio") << ours.dump();
  EXPECT_EQ(ours["video"], "NotAllowedError") << ours.dump();
  EXPECT_EQ(ours["both"], "NotAllowedError") << ours.dump();

  ASSERT_EQ(reports.size(), 2u) << "no report from the loopback origin";
  const Json& theirs = reports[1];
  ASSERT_FALSE(theirs.contains("error")) << theirs.dump();
  EXPECT_EQ(theirs["origin"], other.BaseUrl());
  for (const char* kind : {"audio", "video", "both"}) {
    EXPECT_FALSE(theirs[kind].get<std::string>().starts_with("granted")) << theirs.dump();
  }
  // nor the native calls, nor the window operations
  EXPECT_EQ(theirs["call"], "forbidden") << theirs.dump();
  EXPECT_EQ(theirs["windowOp"], "forbidden") << theirs.dump();
  std::cout << "loopback origin answers: " << theirs.dump() << "\n";
}

}  // namespace
}  // namespace lumaread::app
