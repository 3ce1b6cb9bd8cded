// The command get_device_catalog through the router.

#include "catalog/commands.hpp"

#include <future>

#include <gtest/gtest.h>

#include "catalog/embedded_catalog.hpp"

namespace pelk {
namespace {

TEST(CatalogCommands, GetDeviceCatalogAnswersTheWholeDocument) {
  ManagedStates states;
  Executors executors;
  Router router(states, executors);
  ASSERT_TRUE(register_catalog_commands(router));
  EXPECT_EQ(router.mode("get_device_catalog"), CommandMode::Sync);
  EXPECT_FALSE(register_catalog_commands(router));  // a second registration fails

  std::promise<Result<std::string>> answer;
  invoke_or_not_found(router, CommandMessage{"get_device_catalog", Json::object(), false, {}},
                      [&answer](Result<std::string> reply) { answer.set_value(std::move(reply)); });
  auto reply = answer.get_future().get();
  executors.join();
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(nlohmann::json::parse(*reply), nlohmann::json::parse(embedded_catalog_text()));
}

}  // namespace
}  // namespace pelk
