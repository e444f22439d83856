/*
 * Runs the exporter end to end against a real store, real ffmpeg cuts and a small HTTP server that
 * plays Anki. The fixture builds a six-second video with two subtitle lines and three saved words,
 * one of which has no video in the library. The package test unpacks the result and measures its
 * media, while the push tests look at what the server received. ffmpeg and ffprobe have to be
 * installed for the tests that make and measure media.
 */
#include "export/exporter.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/fs.h"
#include "export/test_util.h"
#include "library/store.h"
#include "library/test_util.h"
#include "tests/support/test_http_server.h"

namespace lumaread::exports {
namespace {

namespace stdfs = std::filesystem;
using testutil::Query;
using testutil::Unzip;

// Everything else keeps its default, so media is on and the deck is "Lumaread".
ExportRequest Keys(std::vector<std::string> keys) {
  ExportRequest r;
  r.keys = std::move(keys);
  return r;
}

// The lines last 1.6 and 1.8 seconds. Both leave room for the 250 ms of padding inside the
// six-second video, so no clip is shortened at either end.
constexpr const char* kEnglish =
    "1\n00:00:01,000 --> 00:00:02,600\nWe walked to the river.\n\n"
    "2\n00:00:03,200 --> 00:00:05,000\nThe river bank was wet.\n";

// A library with one local video, its English subtitles and three saved
// words: two from the video, one from a video the library lacks.
struct ExportFixture : ::testing::Test {
  library::testutil::StoreFixture sf;
  stdfs::path out_dir;

  // The saved times are the line starts cut to whole seconds: 3 for the line at 3.2 and 1 for the
  // one at 1.0. The entry "far" names a URL that no library video has, so it gives a card without
  // media.
  void SetUp() override {
    sf.Open();
    const stdfs::path folder = sf.dir / "lib" / "Talk [loc_0123456789ab]";
    ASSERT_TRUE(fs::MakeDirs(folder));
    ASSERT_TRUE(testutil::MakeVideo(folder / "video.mp4", 6));
    ASSERT_TRUE(fs::WriteFileAtomic(folder / "video.en.srt", kEnglish));
    library::VideoItem v;
    v.VideoID = "loc_0123456789ab";
    v.SourceURL = "file:///home/me/talk.mp4";
    v.Title = "Talk";
    v.FolderPath = folder.string();
    v.MediaPath = (folder / "video.mp4").string();
    v.Subtitles = {{"en", "video.en.srt", (folder / "video.en.srt").string(), "srt", false}};
    ASSERT_TRUE(sf.store->UpsertVideo(v));
    ASSERT_TRUE(sf.store->ReplaceVocabularyJSON(R"([
      {"normalizedWord":"bank","word":"bank","status":"saved","meanings":["n. side of a river"],
       "sourceText":"The river bank was wet.","videoUrl":"file:///home/me/talk.mp4","videoTitle":"Talk","videoTime":3},
      {"normalizedWord":"walk","word":"walk","status":"saved","meanings":["v. go on foot"],
       "sourceText":"We walked to the river.","videoUrl":"file:///home/me/talk.mp4","videoTime":1},
      {"normalizedWord":"far","word":"far","status":"known","videoUrl":"https://example.com/gone"}
    ])"));
    out_dir = sf.dir / "exports";
  }

  // The clock is fixed, which makes file names repeatable within one time zone. The exporter holds
  // a plain pointer to the fixture's store and must not outlive it.
  Exporter Make(std::string anki_url = kAnkiConnectURL) {
    Exporter::Options o;
    o.store = sf.store.get();
    o.ffmpeg = [](const Context::Ptr&) -> Result<Tool> { return Tool{"ffmpeg", {}}; };
    o.out_dir = out_dir;
    o.anki_connect_url = std::move(anki_url);
    o.now_ms = [] { return int64_t(1'767'225'600'000); };
    return Exporter(std::move(o));
  }
};

TEST_F(ExportFixture, PackageCarriesClipsCutAtTheLineAndFrames) {
  auto exporter = Make();
  // An empty request selects the whole vocabulary: three cards, of which two have a video to cut
  // from.
  auto res = exporter.ExportAnkiPackage(Context::Background(), {});
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->counts.cards, 3);
  EXPECT_EQ(res->counts.clips, 2);
  EXPECT_EQ(res->counts.frames, 2);
  // Only the package is left in the folder: the cut media went with their work folder.
  size_t files = 0;
  // The iterator also lists names that start with a dot, so a work folder left behind would be
  // counted and fail the extension check.
  for (const auto& e : stdfs::directory_iterator(out_dir)) {
    ++files;
    EXPECT_EQ(e.path().extension(), ".apkg");
  }
  EXPECT_EQ(files, 1u);

  auto members = Unzip(res->path);
  // In an Anki package the media are stored under numbers, and the member "media" is a JSON object
  // from number to real file name. Two words with a clip and a frame each make four entries.
  auto map = ParseJson(members["media"]).value();
  ASSERT_EQ(map.size(), 4u);
  // SQLite opens the collection from a path, so the unpacked bytes are written to disk first.
  const stdfs::path col = sf.dir / "col.anki2";
  ASSERT_TRUE(fs::WriteFileAtomic(col, members["collection.anki2"]));
  // The sort field sfld holds the word here, and flds holds the note's fields joined into one
  // string.
  auto notes = Query(col, "SELECT sfld, flds FROM notes ORDER BY id");
  ASSERT_EQ(notes.size(), 3u);

  // Each audio member lasts its line plus the padding on both sides.
  const std::map<std::string, double> line_seconds = {{"bank", 1.8}, {"walk", 1.6}};
  int audio = 0, pictures = 0;
  // The audio and the pictures are not in a known order, so each file is traced back to its word
  // through the note that mentions it.
  for (const auto& [num, name] : map.items()) {
    const std::string file_name = name.get<std::string>();
    const stdfs::path f = sf.dir / file_name;
    ASSERT_TRUE(fs::WriteFileAtomic(f, members[num]));
    // The note that names it.
    std::string word;
    for (const auto& n : notes) {
      if (n[1].find(file_name) != std::string::npos) word = n[0];
    }
    ASSERT_FALSE(word.empty()) << file_name;
    if (file_name.ends_with(".mp3")) {
      ++audio;
      // For "bank" this is 1.8 + 0.5 = 2.3 seconds, and for "walk" 2.1. An MP3 holds whole frames
      // of about 26 ms at 44.1 kHz, so the length cannot be exact; the tolerance is about three
      // frames.
      double want = line_seconds.at(word) + 2 * kClipPaddingMs / 1000.0;
      EXPECT_NEAR(testutil::ProbeDuration(f), want, 0.08) << word;
    } else {
      ++pictures;
      // The test video is narrower than the 640 limit, so its size must come through unchanged.
      EXPECT_EQ(testutil::ProbePicture(f), "mjpeg,320,240") << word;
    }
  }
  EXPECT_EQ(audio, 2);
  EXPECT_EQ(pictures, 2);
  for (const auto& n : notes) {
    if (n[0] == "far") {
      EXPECT_EQ(n[1].find("[sound:"), std::string::npos);
    }
    if (n[0] == "bank") {
      EXPECT_NE(n[1].find("The river <b>bank</b> was wet."), std::string::npos);
    }
  }
}

TEST_F(ExportFixture, SelectionAndEmptySelection) {
  auto exporter = Make();
  auto one = exporter.ExportAnkiPackage(Context::Background(), Keys({"walk"}));
  ASSERT_TRUE(one) << one.error().message();
  EXPECT_EQ(one->counts.cards, 1);
  EXPECT_EQ(one->counts.clips, 1);
  // The error must be the bare text, without a prefix, since the test compares the whole message.
  auto none = exporter.ExportAnkiPackage(Context::Background(), Keys({"nothing"}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), kNothingToExport);
}

TEST_F(ExportFixture, AudioOnlyVideoGivesClipsWithoutPictures) {
  auto v = sf.store->GetVideo("loc_0123456789ab").value().value();
  // Overwrites the fixture's video in place, so the library entry stays the same while the picture
  // stream is gone. The first cut then fails on the frame and the retry for sound alone has to
  // succeed.
  ASSERT_TRUE(testutil::MakeVideo(v.MediaPath, 6, /*with_picture=*/false));
  auto res = Make().ExportAnkiPackage(Context::Background(), Keys({"bank"}));
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->counts.clips, 1);
  EXPECT_EQ(res->counts.frames, 0);
}

TEST_F(ExportFixture, VocabularyFilesHoldEveryWord) {
  auto exporter = Make();
  auto json_path = exporter.ExportVocabularyFile("json");
  ASSERT_TRUE(json_path);
  auto parsed = ParseJson(lumaread::testing::ReadAll(*json_path)).value();
  ASSERT_EQ(parsed.size(), 3u);
  EXPECT_EQ(parsed[0]["videoTime"], 3);
  auto csv_path = exporter.ExportVocabularyFile("csv");
  ASSERT_TRUE(csv_path);
  std::string csv = lumaread::testing::ReadAll(*csv_path);
  // One header and three rows. Counting line ends works because none of the saved texts contains a
  // line break.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4);
  // A format that could lead out of the folder is refused like any other unknown one.
  EXPECT_FALSE(exporter.ExportVocabularyFile("../x"));
}

// The add-on's local API, as far as the push uses it.
struct AnkiStandIn {
  lumaread::testing::TestHttpServer server;
  std::mutex mu;
  std::vector<std::string> actions;
  std::set<std::string> models, stored;
  std::set<std::string> words;  // first fields of the notes it holds
  Json last_added;

  AnkiStandIn() {
    server.Handle("POST", "/", [this](const httplib::Request& req, httplib::Response& res) {
      auto j = Json::parse(req.body, nullptr, false);
      // The handler runs on the server's side while the test waits in the push, so the recorded
      // state is changed under a lock. The tests read it after the push has returned.
      std::lock_guard lock(mu);
      std::string action = j.value("action", "");
      actions.push_back(action);
      Json result = nullptr, error = nullptr;
      // Indexing adds a null when the request has no "params", so actions without parameters pass
      // through here too.
      const Json& p = j["params"];
      if (j.value("version", 0) != 6) error = "unsupported version";
      else if (action == "version") result = 6;
      else if (action == "modelNames") result = Json(std::vector<std::string>(models.begin(), models.end()));
      else if (action == "createModel") { models.insert(p["modelName"].get<std::string>()); result = 1; }
      else if (action == "createDeck") result = 2;
      else if (action == "storeMediaFile") {
        stored.insert(p["filename"].get<std::string>());
        result = p["filename"];
        // An empty file would mean the clip was announced but its bytes never read.
        if (p["data"].get<std::string>().empty()) error = "empty media";
      } else if (action == "canAddNotes") {
        result = Json::array();
        // Answers with one boolean per note, in the order sent; false marks a word that is already
        // held.
        for (const auto& n : p["notes"]) result.push_back(!words.contains(n["fields"]["Word"].get<std::string>()));
      } else if (action == "addNotes") {
        result = Json::array();
        last_added = p["notes"];
        for (const auto& n : p["notes"]) {
          // A note whose type was never created is refused, which proves that the push creates the
          // type before it adds notes.
          if (!models.contains(n["modelName"].get<std::string>())) { error = "model was not found"; break; }
          words.insert(n["fields"]["Word"].get<std::string>());
          result.push_back(int64_t(words.size()));
        }
      } else error = "unsupported action";
      // Both members are sent each time, and a null "error" stands for success.
      res.set_content(DumpJson(Json{{"result", result}, {"error", error}}), "application/json");
    });
  }
};

TEST_F(ExportFixture, PushCreatesTheNoteTypeStoresMediaAndSkipsDuplicates) {
  AnkiStandIn anki;
  auto exporter = Make(anki.server.Url("/"));
  auto first = exporter.PushToAnki(Context::Background(), Keys({"bank", "far"}));
  ASSERT_TRUE(first) << first.error().message();
  // "far" is added as a card too, although it brings no media.
  EXPECT_EQ(first->push.added, 2);
  EXPECT_EQ(first->push.duplicates, 0);
  EXPECT_EQ(first->push.media, 2);  // the clip and the frame of "bank"
  EXPECT_EQ(anki.stored.size(), 2u);
  ASSERT_EQ(anki.last_added.size(), 2u);
  EXPECT_EQ(anki.last_added[0]["deckName"], "Lumaread");
  const std::string audio = anki.last_added[0]["fields"]["Audio"];
  ASSERT_TRUE(audio.starts_with("[sound:") && audio.ends_with(".mp3]")) << audio;
  // "[sound:" has 7 characters and the closing bracket is one more, so dropping 8 from the length
  // leaves the bare file name.
  EXPECT_TRUE(anki.stored.contains(audio.substr(7, audio.size() - 8)));

  // Clearing the log lets the last check see the second push alone. "bank" is already held and
  // counts as a duplicate, while "walk" is new.
  anki.actions.clear();
  auto again = exporter.PushToAnki(Context::Background(), Keys({"bank", "walk"}));
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->push.added, 1);
  EXPECT_EQ(again->push.duplicates, 1);
  EXPECT_EQ(std::count(anki.actions.begin(), anki.actions.end(), "createModel"), 0);  // kept from the first push
}

TEST_F(ExportFixture, PushFailsReadablyWhenAnkiIsNotThere) {
  // The server is started just to obtain a port that was free a moment ago; leaving the block
  // stops it, and the address then refuses connections.
  std::string url;
  {
    lumaread::testing::TestHttpServer gone;
    url = gone.Url("/");
  }  // the port is closed now
  auto res = Make(url).PushToAnki(Context::Background(), {});
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message(), kAnkiNotRunning);
  // The version call comes before the output folder is made, so a missing folder shows that the
  // push stopped at that first step.
  EXPECT_FALSE(fs::Exists(out_dir));  // nothing was cut

  lumaread::testing::TestHttpServer other;  // something else answers on the port
  // A successful status is not enough: a reply that is not the expected JSON must lead to the same
  // message as no reply.
  other.Reply("/", 200, "<html>hello</html>", {}, "text/html");
  res = Make(other.Url("/")).PushToAnki(Context::Background(), {});
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message(), kAnkiNotRunning);

  EXPECT_FALSE(Make("http://192.0.2.1:8765").PushToAnki(Context::Background(), {}));  // never off this computer
}

}  // namespace
}  // namespace lumaread::exports
