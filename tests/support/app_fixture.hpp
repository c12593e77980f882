#pragma once
// The whole command table against a local maker's server, with every folder the
// commands touch (home, plug-in folders, temporary folder, session file) inside one
// fresh temporary folder. The same settings reach tools/invoke through app.invoke.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "commands/table.hpp"
#include "core/json.hpp"
#include "support/maker_server.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace vpm::test {

class AppFixture : public ::testing::Test {
 protected:
  MakerServer server;
  TempDir dir;
  std::filesystem::path home = dir.path() / "home";
  std::filesystem::path vst3 = dir.path() / "VST3";
  std::filesystem::path au = dir.path() / "Components";
  std::filesystem::path tmp = dir.path() / "tmp";
  std::filesystem::path session_file = dir.path() / "account/session.json";
  EventRecorder sink;
  TestApp app{{.env = {{"HOME", home.string()},
                       {"ZQM_SERVER", server.url()},
                       {"ZQM_SESSION_FILE", session_file.string()},
                       {"ZQM_VST3_DIR", vst3.string()},
                       {"ZQM_AU_DIR", au.string()},
                       {"TMPDIR", tmp.string()}},
               .sink = &sink}};
  commands::CommandTable& table = app.table();

  void SetUp() override { std::filesystem::create_directories(tmp); }

  // The session a sign-in of the address would leave, without the mail step.
  void sign_in(const std::string& email) {
    const Json session = {{"server", server.url()}, {"email", email}, {"token", server.token_for(email)}};
    std::filesystem::create_directories(session_file.parent_path());
    std::ofstream(session_file) << core::dump_compact(session);
  }
};

}  // namespace vpm::test
