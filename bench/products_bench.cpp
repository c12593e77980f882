// How long the products command takes for a large catalogue once the server has
// answered: building the records and reading every installed bundle's version.
// The yardstick is a plain loop that stats and reads the same bundle files.
//
//   products_bench [PRODUCTS]     (default 1000 products, two bundles each)

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/fd.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "manager/catalogue/listing.hpp"
#include "manager/plugins/dirs.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void write(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// An Info.plist of a usual size, in XML or binary form.
std::string info_plist(const std::string& id, const std::string& version, bool binary) {
  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, "CFBundleIdentifier", plist_new_string(("com.vessik." + id).c_str()));
  plist_dict_set_item(dict, "CFBundleName", plist_new_string(id.c_str()));
  plist_dict_set_item(dict, "CFBundleExecutable", plist_new_string(id.c_str()));
  plist_dict_set_item(dict, "CFBundlePackageType", plist_new_string("BNDL"));
  plist_dict_set_item(dict, "CFBundleVersion", plist_new_string(version.c_str()));
  plist_dict_set_item(dict, "NSHumanReadableCopyright", plist_new_string("Copyright 2026 Vessik"));
  plist_dict_set_item(dict, "CFBundleShortVersionString", plist_new_string(version.c_str()));
  char* data = nullptr;
  std::uint32_t length = 0;
  std::string bytes;
  if (binary) {
    plist_to_bin(dict, &data, &length);
    bytes.assign(data, length);
    plist_to_bin_free(data);
  } else {
    plist_to_xml(dict, &data, &length);
    bytes.assign(data, length);
    plist_to_xml_free(data);
  }
  plist_free(dict);
  return bytes;
}

std::string release_text(const std::string& version, const char* platform) {
  return R"({"version":")" + version + R"(","platform":")" + platform +
         R"(","url":"https://example.test/files/x.zip",)"
         R"("sha256":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",)"
         R"("size":4194304,"notes":"Faster band solo.\nFixed a click when bypassing.","created":1765843200})";
}

// The plain loop: status without following links, then the whole Info.plist read.
std::size_t stat_and_read(const std::vector<fs::path>& bundles) {
  std::size_t bytes = 0;
  char buffer[8 * 1024];
  for (const auto& bundle : bundles) {
    struct stat st {};
    if (lstat(bundle.c_str(), &st) != 0) continue;
    const vpm::core::Fd fd(open((bundle / "Contents/Info.plist").c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) continue;
    for (ssize_t n; (n = read(fd.get(), buffer, sizeof buffer)) > 0;) bytes += static_cast<std::size_t>(n);
  }
  return bytes;
}

double elapsed_ms(const std::function<void()>& run) {
  const auto start = Clock::now();
  run();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The answer's list as the products command writes it.
vpm::Json written(const std::vector<vpm::model::Product>& products) {
  vpm::Json list = vpm::Json::array();
  for (const auto& product : products) list.push_back(vpm::model::write_product(product));
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (count <= 0) {
    std::fprintf(stderr, "usage: products_bench [PRODUCTS]\n");
    return 2;
  }
  std::string pattern = (fs::temp_directory_path() / "vpm-products-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path root = pattern;
  const vpm::plugins::PluginDirs dirs{root / "VST3", root / "Components"};

  // The server's answer as the request helper hands it over: parsed strictly.
  std::string answer_text = R"({"products":[)";
  std::vector<fs::path> bundles;
  for (int i = 0; i < count; ++i) {
    const std::string id = "Plugin" + std::to_string(i);
    const std::string version = "1." + std::to_string(i % 10) + ".0";
    if (i > 0) answer_text += ",";
    answer_text += R"({"id":")" + id + R"(","name":")" + id +
                   R"( Box","description":"Dynamic Equalizer",)"
                   R"("category":"Equalizers","free":false,"releases":[)" +
                   release_text(version, "macos") + "," + release_text(version, "windows") + "," +
                   release_text("1.0.0", "macos") + "]}";
    for (const auto& [bundle, binary] :
         {std::pair{dirs.vst3 / (id + ".vst3"), false}, std::pair{dirs.au / (id + ".component"), true}}) {
      write(bundle / "Contents/Info.plist", info_plist(id, version, binary));
      bundles.push_back(bundle);
    }
  }
  answer_text += "]}";
  const auto answer = vpm::core::parse_json(answer_text);
  if (!answer) {
    std::fprintf(stderr, "catalogue text: %s\n", answer.error().c_str());
    vpm::core::remove_tree(root);
    return 1;
  }

  // The three runs take turns, so that a busy machine slows each of them alike; the
  // best of each is kept. The first round only warms the caches.
  constexpr int kRounds = 15;
  const vpm::plugins::PluginDirs nowhere{root / "none", root / "none"};
  std::size_t listed = 0;
  std::size_t bytes = 0;
  double body = 1e300, records = 1e300, plain = 1e300;
  for (int round = 0; round <= kRounds; ++round) {
    const double b =
        elapsed_ms([&] { listed = written(vpm::catalogue::list_products(*answer, dirs)).size(); });
    const double r = elapsed_ms([&] { written(vpm::catalogue::list_products(*answer, nowhere)); });
    const double p = elapsed_ms([&] { bytes = stat_and_read(bundles); });
    if (round == 0) continue;
    body = std::min(body, b);
    records = std::min(records, r);
    plain = std::min(plain, p);
  }

  std::printf("catalogue: %zu products, %zu bundles (%zu bytes of Info.plist), best of %d runs\n", listed,
              bundles.size(), bytes, kRounds);
  std::printf("products body (records + installed versions): %8.2f ms\n", body);
  std::printf("  records alone (no bundles on disk):         %8.2f ms\n", records);
  std::printf("plain loop (lstat + read the same files):     %8.2f ms\n", plain);
  std::printf("ratio body / plain loop:                      %8.2f\n", body / plain);

  vpm::core::remove_tree(root);
  return 0;
}
