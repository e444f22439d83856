/*
 * Checks the settings, argument, error and playlist helpers without starting a downloader. A map
 * in memory takes the place of the settings store, so a test can save through the real code,
 * overwrite single keys by hand and load again. Validation and error messages are checked against
 * tables of cases, while the playlist test feeds small JSON texts and looks at the entries that
 * come out. Each test builds its own data, so their order does not matter.
 */
#include "tasks/downloader.h"

#include <gtest/gtest.h>

#include <map>

#include "library/store.h"

namespace lumaread::tasks {
namespace {

class MapSettings : public library::SettingsStore {
 public:
  Result<std::string> GetSetting(std::string_view key) override {
    auto it = values.find(std::string(key));
    // An unknown key reads as an empty string and not as an error, so an empty store takes the
    // loader's path for blank values.
    return it == values.end() ? std::string() : it->second;
  }
  Status SetSetting(std::string_view key, std::string_view value) override {
    values[std::string(key)] = std::string(value);
    return Ok();
  }
  std::map<std::string, std::string> values;
};

// Fields that a case does not name keep their defaults, which pass, so a refusal comes from the
// named ones.
TEST(DownloaderSettings, ValidationRefusesWhatTheDownloaderWouldMisread) {
  struct Case {
    const char* name;
    DownloaderSettings s;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"defaults", {}, nullptr},
      {"firefox with profile", {.cookiesBrowser = "firefox", .cookiesProfile = "work"}, nullptr},
      {"profile folder", {.cookiesBrowser = "chromium", .cookiesProfile = "/home/a/.config/chromium/Profile 1"}, nullptr},
      {"unknown browser", {.cookiesBrowser = "netscape"}, "unsupported cookies browser"},
      {"profile read as an option", {.cookiesBrowser = "chrome", .cookiesProfile = "--exec=x"}, "invalid browser profile name"},
      {"profile with container syntax", {.cookiesBrowser = "firefox", .cookiesProfile = "p::c"}, "invalid browser profile name"},
      {"profile with a line break", {.cookiesBrowser = "firefox", .cookiesProfile = "a\nb"}, "invalid browser profile name"},
      {"rate in MiB", {.rateLimit = "2.5M"}, nullptr},
      {"rate in bytes", {.rateLimit = "50000"}, nullptr},
      {"rate with a unit word", {.rateLimit = "2MB/s"}, "invalid download speed limit"},
      {"rate as an option", {.rateLimit = "-1"}, "invalid download speed limit"},
      {"runtime none", {.jsRuntime = "none"}, nullptr},
      {"runtime by path", {.jsRuntime = "/usr/bin/node"}, "unsupported JavaScript runtime"},
  };
  for (const auto& c : cases) {
    // Adds the case's name to a failure, which would otherwise show only the shared line in the
    // loop.
    SCOPED_TRACE(c.name);
    auto st = ValidateDownloaderSettings(c.s);
    if (c.error == nullptr) {
      EXPECT_TRUE(st.has_value()) << st.error().message();
    } else {
      // Must stop the test here, since the next line reads an error that a successful status does
      // not hold.
      ASSERT_FALSE(st.has_value());
      // Comparing the whole message shows which check refused, not just that one did.
      EXPECT_EQ(st.error().message(), c.error);
    }
  }
}

TEST(DownloaderSettings, StoredRoundTripAndHandEditedValuesFallBack) {
  MapSettings store;
  EXPECT_EQ(LoadDownloaderSettings(store), DownloaderSettings{});
  // Each field differs from its default, so a key that is not saved or not loaded breaks the
  // comparison below.
  DownloaderSettings s{.cookiesBrowser = "brave", .cookiesProfile = "Default", .rateLimit = "1M",
                       .jsRuntime = "system", .autoResume = true, .useSystemTools = true};
  ASSERT_TRUE(SaveDownloaderSettings(store, s).has_value());
  EXPECT_EQ(store.values["download.cookies_browser.v1"], "brave");
  EXPECT_EQ(LoadDownloaderSettings(store), s);
  EXPECT_FALSE(SaveDownloaderSettings(store, {.cookiesBrowser = "ie"}).has_value());
  EXPECT_EQ(LoadDownloaderSettings(store), s);  // a refused save changes nothing

  // Only the browser is spoiled here; the stored profile is still "Default". It must come back
  // empty all the same, because the two are dropped together.
  store.values["download.cookies_browser.v1"] = "lynx";
  store.values["download.rate_limit.v1"] = "fast";
  store.values["download.js_runtime.v1"] = "perl";
  auto read = LoadDownloaderSettings(store);
  EXPECT_EQ(read.cookiesBrowser, "");
  EXPECT_EQ(read.cookiesProfile, "");
  EXPECT_EQ(read.rateLimit, "");
  EXPECT_EQ(read.jsRuntime, "deno");
}

TEST(DownloaderSettings, ArgumentsGoBeforeTheURL) {
  std::vector<std::string> argv = {"yt-dlp", "--no-playlist", "--", "https://example.com/v"};
  InsertBeforeURL(argv, CookieArgs({.cookiesBrowser = "firefox", .cookiesProfile = "p1"}));
  EXPECT_EQ(argv, (std::vector<std::string>{"yt-dlp", "--no-playlist", "--cookies-from-browser", "firefox:p1", "--",
                                            "https://example.com/v"}));
  EXPECT_TRUE(CookieArgs({}).empty());
  auto transfer = TransferArgs({.rateLimit = "500K"});
  // Guards the two index reads that follow.
  ASSERT_GE(transfer.size(), 2u);
  EXPECT_EQ(transfer[0], "--limit-rate");
  EXPECT_EQ(transfer[1], "500K");
  EXPECT_EQ(std::count(transfer.begin(), transfer.end(), "--limit-rate"), 1);
  auto unlimited = TransferArgs({});
  EXPECT_EQ(std::count(unlimited.begin(), unlimited.end(), "--limit-rate"), 0);
}

TEST(DownloaderErrors, TransientAndSignInMessages) {
  // The first message has a typographic apostrophe and must not count as transient. The web page
  // message is transient only through "timed out", and the one about missing bytes only through
  // "giving up after"; their capitals also test that case is ignored.
  struct Case {
    const char* text;
    bool transient;
    bool signIn;
  } cases[] = {
      {"ERROR: [youtube] abc: Sign in to confirm you’re not a bot. Use --cookies-from-browser or --cookies", false, true},
      {"ERROR: Unable to download video data: <urlopen error [Errno 104] Connection reset by peer>", true, false},
      {"ERROR: unable to download video data: HTTP Error 503: Service Unavailable", true, false},
      {"ERROR: [generic] Unable to download webpage: The read operation timed out", true, false},
      {"ERROR: [download] Got error: 1024 bytes read, 2048 more expected. Giving up after 10 retries", true, false},
      {"ERROR: Unsupported URL: https://example.com/", false, false},
      {"ERROR: [youtube] abc: Video unavailable", false, false},
  };
  for (const auto& c : cases) {
    // Both functions see each message, so one that wrongly fits the two groups shows up here.
    EXPECT_EQ(IsTransientDownloaderError(c.text), c.transient) << c.text;
    EXPECT_EQ(IsSignInRequiredError(c.text), c.signIn) << c.text;
  }
}

TEST(Playlist, FlatListingBecomesQueueableEntries) {
  // Five entries go in and three come out. The second has a bare id for an address and gets a
  // watch page built from it; the third and fourth have neither an http address nor the YouTube
  // key and are left out.
  const char* listing = R"({"_type":"playlist","title":"Course","entries":[
    {"ie_key":"Youtube","id":"dQw4w9WgXcQ","url":"https://www.youtube.com/watch?v=dQw4w9WgXcQ","title":"One","duration":212.4,"channel":"Ch"},
    {"ie_key":"Youtube","id":"abcdefghijk","url":"abcdefghijk","title":"Two","duration":null,"uploader":"Up"},
    {"id":"x","url":"-o/etc/passwd","title":"Bad"},
    {"id":"y","url":"ftp://example.com/v","title":"Bad scheme"},
    {"id":"z","webpage_url":"http://127.0.0.1:8/v/3","url":"http://127.0.0.1:8/v/3.mp4","title":"Three"}
  ]})";
  auto p = ParsePlaylistJSON(listing);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_EQ(p->Title, "Course");
  // Stops the test before the index reads below if an entry is missing.
  ASSERT_EQ(p->Entries.size(), 3u);
  EXPECT_EQ(p->Entries[0].URL, "https://www.youtube.com/watch?v=dQw4w9WgXcQ");
  EXPECT_EQ(p->Entries[0].VideoID, "dQw4w9WgXcQ");
  EXPECT_EQ(p->Entries[0].DurationSec, 212);
  EXPECT_EQ(p->Entries[0].Channel, "Ch");
  EXPECT_EQ(p->Entries[1].URL, "https://www.youtube.com/watch?v=abcdefghijk");
  // The null duration ends as 0, the same as an unknown one.
  EXPECT_EQ(p->Entries[1].DurationSec, 0);
  // This entry has no channel, so the uploader's name is used.
  EXPECT_EQ(p->Entries[1].Channel, "Up");
  EXPECT_EQ(p->Entries[2].URL, "http://127.0.0.1:8/v/3.mp4");  // the page embeds several: each its own media
  EXPECT_EQ(p->Entries[2].VideoID, "");
  EXPECT_FALSE(p->Truncated);

  // With no "entries" array the object itself becomes the one entry, and its address comes from
  // "webpage_url" because "url" is missing.
  auto single = ParsePlaylistJSON(R"({"id":"v1","webpage_url":"https://example.com/v1","title":"Alone"})");
  ASSERT_TRUE(single.has_value());
  ASSERT_EQ(single->Entries.size(), 1u);
  EXPECT_EQ(single->Entries[0].Title, "Alone");
  // This is valid JSON, but an array at the top is refused.
  EXPECT_FALSE(ParsePlaylistJSON("[1,2]").has_value());
}

}  // namespace
}  // namespace lumaread::tasks
