// The session file reader over arbitrary file contents. Properties: nothing
// crashes; a session is only ever read for the current server address.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "manager/account/session.hpp"
#include "manager/api/api_client.hpp"

namespace {

const std::string& session_file() {
  static const std::string path = [] {
    char dir[] = "/tmp/vpm-fuzz-session-XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    const std::string file = std::string(dir) + "/session.json";
    setenv("ZQM_SESSION_FILE", file.c_str(), 1);
    setenv("ZQM_SERVER", "http://127.0.0.1:9", 1);
    return file;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = session_file();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  if (auto session = vpm::account::load_session()) {
    if (session->server != vpm::api::server_address()) std::abort();
  }
  return 0;
}
