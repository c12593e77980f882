/*
 * Checks how a version is read from a plug-in bundle and how the plug-in folders are chosen from
 * the environment. For versions, helpers produce property-list bytes and wrap them in setup
 * functions; the test runs each setup on a path in a fresh temporary folder and then asks
 * bundle_version about that path. Results have three distinct shapes: no value when no version is
 * found, a text that may be empty, and "dev" for a bundle that is a symbolic link.
 */
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "manager/plugins/dirs.hpp"
#include "support/temp_dir.hpp"

namespace vpm::plugins {
namespace {

namespace fs = std::filesystem;
using test::write_file;

enum class Form { Xml, Binary };

// An Info.plist written by the property-list library itself, in either form.
std::string plist_bytes(plist_t root, Form form) {
  // The library allocates the buffer and the string takes a copy, so the buffer can be freed at
  // once, with the function that belongs to its form.
  char* data = nullptr;
  std::uint32_t length = 0;
  std::string bytes;
  if (form == Form::Xml) {
    plist_to_xml(root, &data, &length);
    bytes.assign(data, length);
    plist_to_xml_free(data);
  } else {
    plist_to_bin(root, &data, &length);
    bytes.assign(data, length);
    plist_to_bin_free(data);
  }
  // Frees the whole tree, so a caller hands over root and must not use or free it afterwards.
  plist_free(root);
  return bytes;
}

// A top dictionary with a bundle id, a copyright text of `padding` bytes (to push the
// version past the reader's first pieces) and, if given, the version node.
std::string info_plist(Form form, plist_t version, std::size_t padding = 0) {
  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, "CFBundleIdentifier", plist_new_string("com.vessik.fizz"));
  // Added before the version, so in XML a padding of 20000 puts the version well beyond the first
  // 8192 bytes.
  if (padding > 0)
    plist_dict_set_item(dict, "NSHumanReadableCopyright",
                        plist_new_string(std::string(padding, 'c').c_str()));
  // The dictionary takes over the node, which is then freed along with it in plist_bytes. A null
  // version leaves the key out altogether.
  if (version != nullptr) plist_dict_set_item(dict, "CFBundleShortVersionString", version);
  return plist_bytes(dict, form);
}

// Always makes a string node; cases that need another type, such as an integer, call info_plist
// directly.
std::string version_plist(Form form, const char* version, std::size_t padding = 0) {
  return info_plist(form, plist_new_string(version), padding);
}

// Its version appears in none of the property lists here, so a result of 0.9.1 proves that this
// file was the source. The nested "SDK Version" is a near match that must not be taken for the
// key.
const std::string kModuleInfo = R"({
  "Name": "Fizz",
  "Version": "0.9.1",
  "Factory Info": {"Vendor": "Vessik", "SDK Version": "VST 3.7.9"}
})";

using Setup = std::function<void(const fs::path& bundle)>;

// Captures copies, because the setup runs later, when temporaries passed as arguments are gone.
// Without module_info that file is not created, which differs from creating an empty one.
Setup info(const std::string& bytes, const std::optional<std::string>& module_info = std::nullopt) {
  return [=](const fs::path& bundle) {
    write_file(bundle / "Contents/Info.plist", bytes);
    if (module_info) write_file(bundle / "Contents/Resources/moduleinfo.json", *module_info);
  };
}

Setup module_only(const std::string& module_info) {
  return
      [=](const fs::path& bundle) { write_file(bundle / "Contents/Resources/moduleinfo.json", module_info); };
}

// In expected, nullopt means that no version was found, while "" is a version that was found and
// is empty.
struct BundleCase {
  const char* what;
  Setup setup;
  std::optional<std::string> expected;
};

TEST(BundleVersion, ReadsInfoPlistThenModuleInfo) {
  const auto xml = version_plist(Form::Xml, "1.2.3");
  // Half of the document lacks the closing tags, so it no longer parses.
  const std::string damaged = xml.substr(0, xml.size() / 2);
  // An Info.plist that parses settles the answer, even when it holds no usable version: with an
  // integer 3 there, the 0.9.1 of the module info is not used. Only a missing, empty, damaged or
  // unreadable one leads on to the module info. That file is searched as text and not parsed as
  // JSON, since an unclosed "1.4.0 still yields 1.4.0, but one invalid UTF-8 byte, even in another
  // member, rules it out.
  const BundleCase cases[] = {
      {"XML Info.plist", info(xml), "1.2.3"},
      {"binary Info.plist", info(version_plist(Form::Binary, "2.0.1")), "2.0.1"},
      {"version past the first 8 KiB, XML", info(version_plist(Form::Xml, "3.1.0", 20000)), "3.1.0"},
      {"version past the first 8 KiB, binary", info(version_plist(Form::Binary, "3.1.1", 20000)), "3.1.1"},
      {"version kept as written", info(version_plist(Form::Xml, " 1.0 beta\n")), " 1.0 beta\n"},
      {"Info.plist wins over module info", info(xml, kModuleInfo), "1.2.3"},
      {"version as integer: module info not tried",
       info(info_plist(Form::Xml, plist_new_uint(3)), kModuleInfo), std::nullopt},
      {"binary, version as integer: module info not tried",
       info(info_plist(Form::Binary, plist_new_uint(3)), kModuleInfo), std::nullopt},
      {"no version: module info not tried", info(info_plist(Form::Xml, nullptr), kModuleInfo), std::nullopt},
      {"top element no dictionary: module info not tried",
       info(plist_bytes(plist_new_string("1.0.0"), Form::Xml), kModuleInfo), std::nullopt},
      {"damaged Info.plist: module info", info(damaged, kModuleInfo), "0.9.1"},
      {"empty Info.plist: module info", info("", kModuleInfo), "0.9.1"},
      {"no Info.plist: module info", module_only(kModuleInfo), "0.9.1"},
      {"Info.plist a folder: module info",
       [](const fs::path& b) {
         // A folder under the file's name exists but cannot be read as a file, so it has to count
         // like a missing one.
         fs::create_directories(b / "Contents/Info.plist");
         write_file(b / "Contents/Resources/moduleinfo.json", kModuleInfo);
       },
       "0.9.1"},
      {"damaged Info.plist, no module info", info(damaged), std::nullopt},
      {"module info: empty quoted value", module_only(R"({"Version": "", "Name": "Fizz"})"), ""},
      {"module info: one quote, the rest of the stretch", module_only(R"({"Version": "1.4.0)"), "1.4.0"},
      {"module info: no quote", module_only(R"({"Name": "Fizz", "Version": 12})"), std::nullopt},
      {"module info: the stretch ends at the next key", module_only(R"({"Version": 3, "Version": "2.0"})"),
       std::nullopt},
      {"module info: no Version key", module_only(R"({"Name": "Fizz", "SDK Version": "3.7"})"), std::nullopt},
      {"module info: not UTF-8", module_only("{\"Version\": \"1.0\", \"Name\": \"F\xFFz\"}"), std::nullopt},
      {"module info: a folder",
       [](const fs::path& b) { fs::create_directories(b / "Contents/Resources/moduleinfo.json"); },
       std::nullopt},
      {"empty bundle", [](const fs::path& b) { fs::create_directories(b); }, std::nullopt},
      {"nothing there", [](const fs::path&) {}, std::nullopt},
      {"a regular file in the bundle's place", [&xml](const fs::path& b) { write_file(b, xml); },
       std::nullopt},
      {"a link to a missing folder",
       [](const fs::path& b) { fs::create_directory_symlink(b.string() + "-gone", b); }, "dev"},
      {"a link to a bundle with a version",
       [&](const fs::path& b) {
         // The real bundle holds 1.2.3 and the expected answer is still "dev": being a link
         // decides before any content is looked at. The same goes for the link whose target is
         // missing.
         info(xml)(b.string() + "-real");
         fs::create_directory_symlink(b.string() + "-real", b);
       },
       "dev"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Made anew for each case, so nothing a setup leaves beside its bundle, such as a link's
    // target, can reach the next one.
    test::TempDir dir;
    const auto bundle = dir.path() / ("Fizz" + std::to_string(++n) + ".vst3");
    // The bundle path does not exist before this call; the "nothing there" case relies on that.
    c.setup(bundle);
    EXPECT_EQ(bundle_version(bundle), c.expected) << c.what;
  }
}

// A null home, profile, vst3 or au stands for an unset variable, as opposed to one set to "".
struct DirsCase {
  const char* home;
  const char* profile;
  const char* vst3;
  const char* au;
  const char* expected_vst3;
  const char* expected_au;
};

TEST(PluginDirs, OverridesAndHomeFolder) {
  // The two overrides work independently: with USERPROFILE="/p" and only the AU folder given as
  // "/au", the VST3 folder still comes from /p. An override is kept as written, relative or with a
  // trailing slash, and an empty one falls back to the home folder, as an empty HOME falls back to
  // USERPROFILE and then to ".".
  const DirsCase cases[] = {
      {"/h", nullptr, nullptr, nullptr, "/h/Library/Audio/Plug-Ins/VST3",
       "/h/Library/Audio/Plug-Ins/Components"},
      {"/h", nullptr, "", "", "/h/Library/Audio/Plug-Ins/VST3", "/h/Library/Audio/Plug-Ins/Components"},
      {"/h", nullptr, "rel/vst", "/abs/au/", "rel/vst", "/abs/au/"},
      {"", "/p", nullptr, "/au", "/p/Library/Audio/Plug-Ins/VST3", "/au"},
      {nullptr, nullptr, nullptr, nullptr, "./Library/Audio/Plug-Ins/VST3",
       "./Library/Audio/Plug-Ins/Components"},
      {"", "", nullptr, nullptr, "./Library/Audio/Plug-Ins/VST3", "./Library/Audio/Plug-Ins/Components"},
  };
  // All four are built before the loop changes any variable.
  test::ScopedEnv keep_home("HOME");
  test::ScopedEnv keep_profile("USERPROFILE");
  test::ScopedEnv keep_vst3("ZQM_VST3_DIR");
  test::ScopedEnv keep_au("ZQM_AU_DIR");
  for (const auto& c : cases) {
    test::set_env("HOME", c.home);
    test::set_env("USERPROFILE", c.profile);
    test::set_env("ZQM_VST3_DIR", c.vst3);
    test::set_env("ZQM_AU_DIR", c.au);
    const auto dirs = plugin_dirs();
    EXPECT_EQ(dirs.vst3.string(), c.expected_vst3) << "HOME=" << (c.home ? c.home : "(unset)");
    EXPECT_EQ(dirs.au.string(), c.expected_au) << "HOME=" << (c.home ? c.home : "(unset)");
  }
}

}  // namespace
}  // namespace vpm::plugins
