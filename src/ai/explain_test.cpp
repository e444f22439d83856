#include "ai/explain.h"

#include <gtest/gtest.h>

#include "ai/test_util.h"

namespace lumaread::ai {
namespace {

using lumaread::testing::AIProviderStandIn;

std::string OpenAIStream(const std::vector<std::string>& pieces) {
  std::string s;
  for (const auto& p : pieces) {
    // dump() escapes line breaks inside a piece, so each event stays on one "data:" line, ended by
    // a blank line.
    s += "data: " + Json{{"choices", Json::array({{{"delta", {{"content", p}}}}})}}.dump() + "\n\n";
  }
  return s + "data: [DONE]\n\n";
}

std::string AnthropicStream(const std::vector<std::string>& pieces) {
  // The "event:" lines are skipped by the reader, which takes the type from the JSON;
  // message_start adds no text.
  std::string s = "event: message_start\ndata: {\"type\":\"message_start\"}\n\n";
  for (const auto& p : pieces) {
    s += "event: content_block_delta\ndata: " +
         Json{{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", p}}}}.dump() + "\n\n";
  }
  return s + "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
}

ExplainRequest Request() {
  ExplainRequest r;
  r.before = {"We walked to the river."};
  r.line = "The bank was steep.";
  r.after = {"So we turned back."};
  r.word = "bank";
  r.language = "ja";
  return r;
}

TEST(StreamReader, ReadsEitherProtocolInAnyChunking) {
  for (const auto& [protocol, body] : {std::pair<std::string, std::string>{"openai", OpenAIStream({"Ba", "nk ", "= 岸"})},
                                      {"anthropic", AnthropicStream({"Ba", "nk ", "= 岸"})}}) {
    // One-byte chunks split the "data:" prefix and the three UTF-8 bytes of 岸; the last size
    // delivers the whole stream in a single call.
    for (size_t chunk : {size_t(1), size_t(7), body.size()}) {
      StreamReader r(protocol);
      bool more = true;
      // The loop stops at the first false, as a transfer would. With one-byte chunks that is the
      // newline ending the final data line, so the blank line after it is never fed.
      for (size_t i = 0; i < body.size() && more; i += chunk) more = r.Feed(body.substr(i, chunk));
      EXPECT_FALSE(more) << protocol << " ends at its end mark";
      EXPECT_EQ(r.Text(), "Bank = 岸") << protocol << " chunk " << chunk;
    }
  }
}

TEST(ExplainLine, StreamsTheAnswerAndSendsTheLineWithItsContext) {
  testutil::AIFixture f;
  f.Start();
  f.UseStandIn();
  f.provider.SetScript([](const AIProviderStandIn::Call&) {
    return AIProviderStandIn::Raw(200, OpenAIStream({"「bank」", "はここでは", "川岸です。"}), {{"Content-Type", "text/event-stream"}});
  });
  std::vector<std::string> seen;
  auto text = f.manager->ExplainLine(Context::Background(), Request(), [&](std::string_view s) { seen.emplace_back(s); });
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, "「bank」はここでは川岸です。");
  // Several events may arrive in one body chunk and then cause one progress call, so the exact
  // number of calls is not fixed.
  ASSERT_GE(seen.size(), 1u);
  EXPECT_EQ(seen.back(), *text);
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_TRUE(seen[i].starts_with(seen[i - 1])) << "the text only grows";

  auto reqs = f.provider.server().RequestsFor("/v1/chat/completions");
  // The first candidate answers with 200, so no second endpoint is tried.
  ASSERT_EQ(reqs.size(), 1u);
  auto body = Json::parse(reqs[0].body);
  EXPECT_EQ(body["stream"], true);
  // Index 1 is the user message; index 0 holds the system message of the chat-completions body.
  const std::string prompt = body["messages"][1]["content"];
  EXPECT_NE(prompt.find("in Japanese"), std::string::npos);
  EXPECT_NE(prompt.find(">>> The bank was steep."), std::string::npos);
  EXPECT_NE(prompt.find("We walked to the river."), std::string::npos);
  EXPECT_NE(prompt.find("So we turned back."), std::string::npos);
  EXPECT_NE(prompt.find("\"bank\""), std::string::npos);
  EXPECT_EQ(reqs[0].Header("authorization"), "Bearer sk-test-key");
}

TEST(ExplainLine, MessagesProtocolAndAnAnswerThatWasNotStreamed) {
  testutil::AIFixture f;
  f.Start();
  f.UseStandIn(3, "anthropic");
  f.provider.SetScript([](const AIProviderStandIn::Call&) { return AIProviderStandIn::Raw(200, AnthropicStream({"An ", "explanation."})); });
  // A null progress callback is allowed: ExplainLine tests it before each call.
  auto text = f.manager->ExplainLine(Context::Background(), Request(), nullptr);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, "An explanation.");

  // This reply has no "data:" lines, so the text is extracted from the raw body instead of the
  // reader's deltas.
  f.provider.SetScript([](const AIProviderStandIn::Call&) { return AIProviderStandIn::Answer("Whole answer at once."); });
  text = f.manager->ExplainLine(Context::Background(), Request(), nullptr);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, "Whole answer at once.");
}

TEST(ExplainLine, FailsReadably) {
  {
    testutil::AIFixture f;  // nothing configured
    f.Start();
    auto r = f.manager->ExplainLine(Context::Background(), Request(), nullptr);
    ASSERT_FALSE(r);
    // The error comes from the provider lookup and is passed on unchanged, before any request is
    // built.
    EXPECT_EQ(r.error().message(), "当前未配置可用的 AI 翻译服务");
  }
  testutil::AIFixture f;
  f.Start();
  f.UseStandIn();
  f.provider.SetScript([](const AIProviderStandIn::Call&) {
    // A 401 is not retried on another endpoint; the message inside the JSON body ends up behind
    // the "AI 解释失败: " prefix.
    return AIProviderStandIn::Raw(401, R"({"error":{"message":"bad key"}})");
  });
  auto r = f.manager->ExplainLine(Context::Background(), Request(), nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "AI 解释失败: bad key");

  // The stream finishes properly but carries no delta, which must give the empty-answer message
  // and not the offline one.
  f.provider.SetScript([](const AIProviderStandIn::Call&) { return AIProviderStandIn::Raw(200, "data: [DONE]\n\n"); });
  r = f.manager->ExplainLine(Context::Background(), Request(), nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), kExplainEmpty);

  // The provider's address answers no more: offline.
  std::string gone;
  {
    // The server lives only in this block, so its address is real but nobody listens there when
    // the request is made.
    lumaread::testing::TestHttpServer s;
    gone = s.BaseUrl();
  }
  auto in = f.Input("openai-compatible");
  in.CustomBaseURL = gone + "/v1";
  ASSERT_TRUE(f.manager->SaveProvider(in));
  r = f.manager->ExplainLine(Context::Background(), Request(), nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), kExplainOffline);

  ExplainRequest empty = Request();
  // Blanks trim to nothing, so the call returns before it looks up a provider.
  empty.line = "  ";
  EXPECT_FALSE(f.manager->ExplainLine(Context::Background(), empty, nullptr));
}

}  // namespace
}  // namespace lumaread::ai
