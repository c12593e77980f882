#include "support/test_app.hpp"

#include <cstdlib>
#include <utility>

#include "support/temp_dir.hpp"

namespace vpm::test {
namespace {

commands::Context context_of(TestApp::Options& options, commands::EventSink& fallback) {
  std::function<void(int)> quit = options.quit ? std::move(options.quit) : [](int) {};
  return {options.sink != nullptr ? *options.sink : fallback,
          options.platform != nullptr ? *options.platform : platform::system_platform(), std::move(quit)};
}

}  // namespace

TestApp::TestApp() : TestApp(Options{}) {}

TestApp::TestApp(Options options)
    : env_(std::move(options.env)), table_(context_of(options, recorder_), commands::app_commands()) {
  // The program's cache and the Trash follow the test's HOME unless the test names
  // them: the folders of the machine running the tests are never touched. Without a
  // HOME of the test's, the cache is a folder of this object's own.
  if (!env_.contains("HOME") && !env_.contains("XDG_CACHE_HOME")) {
    own_cache_.emplace();
    env_["XDG_CACHE_HOME"] = own_cache_->path().string();
  }
  env_.try_emplace("XDG_CACHE_HOME", std::nullopt);
  env_.try_emplace("XDG_DATA_HOME", std::nullopt);
  for (const auto& [name, value] : env_) apply(name, value);
}

TestApp::~TestApp() {
  for (const auto& [name, value] : saved_) test::set_env(name.c_str(), value ? value->c_str() : nullptr);
}

void TestApp::apply(const std::string& name, const std::optional<std::string>& value) {
  if (!saved_.contains(name)) {
    const char* before = std::getenv(name.c_str());
    saved_[name] = before != nullptr ? std::optional<std::string>(before) : std::nullopt;
  }
  test::set_env(name.c_str(), value ? value->c_str() : nullptr);
}

void TestApp::set_env(const std::string& name, std::optional<std::string> value) {
  apply(name, value);
  env_[name] = std::move(value);
}

EnvMap TestApp::env(const EnvMap& more) const {
  EnvMap all = env_;
  for (const auto& [name, value] : more) all[name] = value;
  return all;
}

InvokeResult TestApp::invoke(const std::string& name, const Json& args, const EnvMap& more,
                             const std::string& cwd) const {
  return test::invoke(name, args, env(more), cwd);
}

}  // namespace vpm::test
