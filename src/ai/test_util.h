#pragma once

#include <map>
#include <memory>
#include <string>

#include "ai/manager.h"
#include "library/test_util.h"
#include "tests/support/ai_provider_stand_in.h"

namespace lumaread::ai::testutil {

// A store in a temp folder, a translation manager over it with a fake
// environment, and a loopback provider.
struct AIFixture : library::testutil::StoreFixture {
  std::map<std::string, std::string> env;
  lumaread::testing::AIProviderStandIn provider;
  std::unique_ptr<Manager> manager;

  Manager::Options Options() {
    Manager::Options o;
    o.getenv = [this](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    return o;
  }
  void Start(Manager::Options o) {
    Open();
    manager = std::make_unique<Manager>(*store, std::move(o));
  }
  void Start() { Start(Options()); }

  ProviderUpdateInput Input(const std::string& id) {
    ProviderUpdateInput in;
    in.ID = id;
    in.Enabled = true;
    in.EndpointMode = "custom";
    in.CustomBaseURL = provider.BaseUrl() + "/v1";
    in.APIKey = "sk-test-key";
    in.Model = "test-model";
    in.ReasoningEffort = "off";
    in.MaxConcurrency = 3;
    return in;
  }
  // The generic entry pointed at the stand-in, enabled.
  void UseStandIn(int concurrency = 3, const std::string& id = "openai-compatible") {
    auto in = Input(id);
    in.MaxConcurrency = concurrency;
    auto saved = manager->SaveProvider(in);
    ASSERT_TRUE(saved) << saved.error().message();
  }
};

}  // namespace lumaread::ai::testutil
