/*
 * Checks the numeric ids of the desktop methods and the path of a deep link from command line to
 * handlers. The link tests replace the application with lambdas that append to one list of calls,
 * so a single comparison proves which handlers ran, with what values and in what order.
 */
#include "desktop/deep_link.h"

#include <set>

#include <gtest/gtest.h>

#include "desktop/method_id.h"

namespace lumaread::desktop {
namespace {

TEST(MethodID, FnvKnownValues) {
  // Empty text leaves the starting value untouched; the static_assert also keeps the hash usable
  // at compile time.
  static_assert(fnv1a32("") == 2166136261u);
  EXPECT_EQ(fnv1a32("a"), 0xe40c292cu);
  EXPECT_EQ(fnv1a32("foobar"), 0xbf9cf968u);
  // Literal ids pin the contract with the page: changing the prefix or a method name changes the
  // number and fails here.
  EXPECT_EQ(desktopMethodID("GetRuntimeInfo"), 2753419249u);
  EXPECT_EQ(desktopMethodID("ImportVideoSubtitle"), 121624691u);
  // Hashing prefix and name one after the other must equal hashing the joined text.
  EXPECT_EQ(desktopMethodID("GetRuntimeInfo"), fnv1a32("main.DesktopService.GetRuntimeInfo"));
}

TEST(MethodID, EveryMethodHasItsOwnIdAndIsFoundByIt) {
  std::set<uint32_t> ids;
  for (const DesktopMethod& m : kDesktopMethods) {
    // The lookup returns the first match, so two names sharing an id would make the later method
    // unreachable.
    EXPECT_TRUE(ids.insert(desktopMethodID(m.name)).second) << "id collision: " << m.name;
    const auto found = findDesktopMethod(desktopMethodID(m.name));
    ASSERT_TRUE(found.has_value()) << m.name;
    EXPECT_EQ(found->name, m.name);
  }
  EXPECT_EQ(findDesktopMethod(fnv1a32("main.DesktopService.NoSuchMethod")), std::nullopt);
  EXPECT_EQ(findDesktopMethod(desktopMethodID("OpenPlayerWindow"))->argc, 3);
}

TEST(DeepLinkArguments, PicksLinksInAnyCaseAndKeepsThemUnchanged) {
  const std::pair<std::string, bool> cases[] = {
      {"lumaread://open?videoId=abcd", true},
      {"LUMAREAD://Open?videoId=AbCd", true},
      {"LumaRead://download?url=x", true},
      {"lumaread://", true},  // the parser rejects it, but it is handed over
      {"lumaread:/open?videoId=abcd", false},
      {"lumaread:open", false},
      {"xlumaread://open", false},
      {"--flag", false},
      {"", false},
  };
  std::vector<std::string> args;
  std::vector<std::string> want;
  // Expected links are gathered in table order, so the final comparison checks order and original
  // letter case too.
  for (const auto& [arg, isLink] : cases) {
    EXPECT_EQ(isDeepLinkArgument(arg), isLink) << arg;
    args.push_back(arg);
    if (isLink) want.push_back(arg);
  }
  EXPECT_EQ(deepLinkArguments(args), want);
}

struct FakeLink {
  std::string Action;
  std::string VideoID;
  std::string URL;
};

class HandleDeepLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Knows five exact links; any other text fails as a bad link.
    handlers.parse = [](std::string_view link) -> Result<FakeLink> {
      if (link == "lumaread://open?videoId=abcd") return FakeLink{"open", "abcd", ""};
      if (link == "lumaread://download?url=new") return FakeLink{"download", "", "new"};
      if (link == "lumaread://download?url=have") return FakeLink{"download", "", "have"};
      if (link == "lumaread://download?url=bad") return FakeLink{"download", "", "bad"};
      if (link == "lumaread://play") return FakeLink{"play", "", ""};
      return Fail("unsupported URL scheme");
    };
    handlers.showMainWindow = [this] { calls.push_back("show"); };
    handlers.openVideoFromBridge = [this](const std::string& id) { calls.push_back("open " + id); };
    handlers.publish = [this](std::string type, Json payload) { calls.push_back(type + " " + payload.dump()); };
    // Records the call before choosing a result, so a refused enqueue still appears in the list.
    handlers.enqueue = [this](const FakeLink& link) -> Result<std::string> {
      calls.push_back("enqueue " + link.URL);
      if (link.URL == "bad") return Fail("unsupported download url");
      if (link.URL == "have") return std::string("ready123");
      return std::string();
    };
  }
  DeepLinkHandlers<FakeLink> handlers;
  std::vector<std::string> calls;
};

TEST_F(HandleDeepLinkTest, OpenShowsWindowOpensPlayerAndAnnounces) {
  handleDeepLink("lumaread://open?videoId=abcd", handlers);
  EXPECT_EQ(calls, (std::vector<std::string>{"show", "open abcd", R"(app.open_video {"videoId":"abcd"})"}));
}

TEST_F(HandleDeepLinkTest, DownloadEnqueuesAndOpensAVideoThatIsAlreadyReady) {
  handleDeepLink("lumaread://download?url=new", handlers);
  // An empty id means the download was only queued, so no player opens.
  EXPECT_EQ(calls, std::vector<std::string>{"enqueue new"});
  calls.clear();
  handleDeepLink("lumaread://download?url=have", handlers);
  EXPECT_EQ(calls, (std::vector<std::string>{"enqueue have", "open ready123"}));
}

TEST_F(HandleDeepLinkTest, FailuresAreLoggedAndOtherActionsIgnored) {
  ::testing::internal::CaptureStderr();
  handleDeepLink("lumaread://download?url=bad", handlers);
  // The quotes and newline in this link must reach the log escaped, keeping the warning on one
  // line.
  handleDeepLink("lumaread://\"x\"\n", handlers);
  handleDeepLink("lumaread://play", handlers);
  const std::string log = ::testing::internal::GetCapturedStderr();
  // Only the refused enqueue left a trace: the bad link stopped at parsing, and "play" parsed but
  // matched no action.
  EXPECT_EQ(calls, std::vector<std::string>{"enqueue bad"});
  EXPECT_NE(log.find("warn: deep link enqueue failed: unsupported download url\n"), std::string::npos) << log;
  EXPECT_NE(log.find(R"(warn: ignore deep link "lumaread://\"x\"\n": unsupported URL scheme)"), std::string::npos)
      << log;
}

}  // namespace
}  // namespace lumaread::desktop
