/*
 * Builds the contents of plug-in and application archives in memory as lists of zip entries, and
 * reads the version back out of a bundle on disk. plugin_archive_entries chooses the bundle
 * layouts by platform, and the helpers append to one shared list, each folder before what it
 * holds. Property lists are written and parsed with libplist, whose nodes and buffers must be
 * released by hand.
 */
#include "bundles.hpp"

#include <plist/plist.h>

#include <cctype>
#include <cstdlib>

#include "core/fs.hpp"
#include "random.hpp"

namespace vpm::maker {
namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A few KiB that differ per bundle and release, standing in for the plug-in's code.
std::string binary_for(const std::string& name, const std::string& version) {
  // An FNV-1a hash of name and version. The line break keeps the two apart: without it "a" with
  // "11" and "a1" with "1" would give the same seed.
  std::uint64_t seed = 1469598103934665603ULL;
  for (const char c : name + "\n" + version) seed = (seed ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  // The length follows from the seed too and lies between 4096 and 8191 bytes, so there is always
  // room for the magic number.
  std::string bytes(4096 + seed % 4096, '\0');
  ByteStream(seed).fill(bytes);
  // A Mach-O magic number at the start, as the real file has.
  bytes.replace(0, 4, "\xcf\xfa\xed\xfe", 4);
  return bytes;
}

// Appends one macOS-style bundle. For id "Echo" and extension "vst3" all paths start with
// "Echo.vst3/", and the identifier ends in "echo.vst3".
void add_bundle(std::vector<test::ZipEntry>& entries, const std::string& id, const std::string& version,
                const std::string& extension) {
  const std::string root = id + "." + extension + "/";
  const std::string kind = extension == "vst3" ? "VST3" : "Audio Unit";
  entries.push_back(test::folder_entry(root));
  entries.push_back(test::folder_entry(root + "Contents/"));
  entries.push_back(
      test::file_entry(root + "Contents/Info.plist",
                       info_plist_xml({{"CFBundleDevelopmentRegion", "English"},
                                       {"CFBundleExecutable", id},
                                       {"CFBundleIdentifier", "com.vessik." + lower(id) + "." + extension},
                                       {"CFBundleName", id},
                                       {"CFBundlePackageType", "BNDL"},
                                       {"CFBundleShortVersionString", version},
                                       {"CFBundleVersion", version}})));
  entries.push_back(test::file_entry(root + "Contents/PkgInfo", "BNDL????"));
  entries.push_back(test::folder_entry(root + "Contents/MacOS/"));
  // The file name must equal CFBundleExecutable above, and the mode makes it executable. Seeding
  // with root, which includes the extension, gives the VST3 and the component of one release
  // different seeds.
  entries.push_back(test::file_entry(root + "Contents/MacOS/" + id, binary_for(root, version), 0755));
  entries.push_back(test::folder_entry(root + "Contents/Resources/"));
  // The module information belongs to the VST3 format, so a component goes without it.
  if (extension == "vst3") {
    entries.push_back(test::file_entry(root + "Contents/Resources/moduleinfo.json",
                                       "{\n  \"Name\": \"" + id + "\",\n  \"Version\": \"" + version +
                                           "\",\n  \"Factory Info\": {\n    \"Vendor\": \"Vessik\",\n"
                                           "    \"URL\": \"\",\n    \"E-Mail\": \"\"\n  }\n}\n"));
  }
  entries.push_back(test::folder_entry(root + "Contents/Resources/Documentation/"));
  entries.push_back(test::folder_entry(root + "Contents/Resources/Documentation/en/"));
  entries.push_back(test::file_entry(root + "Contents/Resources/Documentation/en/Read Me.txt",
                                     id + " " + version + " (" + kind + ")\n"));
  // The target is relative to the link's own folder, Contents/Resources/, so it still resolves
  // wherever the bundle is unpacked.
  entries.push_back(
      test::symlink_entry(root + "Contents/Resources/Read Me.txt", "Documentation/en/Read Me.txt"));
}

// A Linux VST3 bundle: the shared object under Contents/x86_64-linux and the module
// information that carries the version; no property list.
void add_linux_bundle(std::vector<test::ZipEntry>& entries, const std::string& id,
                      const std::string& version) {
  const std::string root = id + ".vst3/";
  entries.push_back(test::folder_entry(root));
  entries.push_back(test::folder_entry(root + "Contents/"));
  entries.push_back(test::folder_entry(root + "Contents/x86_64-linux/"));
  // The added "linux" gives a seed other than that of the macOS VST3, whose root is the same. The
  // four bytes replaced next overwrite the Mach-O number and leave the length as it was. Their
  // literal is in two parts because "E" is a hexadecimal digit and would be read as part of the
  // \x7f escape.
  auto binary = binary_for(root + "linux", version);
  // An ELF magic number at the start, as the real file has.
  binary.replace(0, 4,
                 "\x7f"
                 "ELF",
                 4);
  // Here the version is not in a property list, so moduleinfo.json below has to carry it.
  entries.push_back(test::file_entry(root + "Contents/x86_64-linux/" + id + ".so", binary, 0755));
  entries.push_back(test::folder_entry(root + "Contents/Resources/"));
  entries.push_back(test::file_entry(root + "Contents/Resources/moduleinfo.json",
                                     "{\n  \"Name\": \"" + id + "\",\n  \"Version\": \"" + version +
                                         "\",\n  \"Factory Info\": {\n    \"Vendor\": \"Vessik\",\n"
                                         "    \"URL\": \"\",\n    \"E-Mail\": \"\"\n  }\n}\n"));
  entries.push_back(
      test::file_entry(root + "Contents/Resources/Read Me.txt", id + " " + version + " (VST3)\n"));
}

}  // namespace

std::string info_plist_xml(const std::vector<std::pair<std::string, std::string>>& strings) {
  // The dictionary takes ownership of each string node put into it, so the single plist_free at
  // the end releases them all.
  plist_t dict = plist_new_dict();
  for (const auto& [key, value] : strings)
    plist_dict_set_item(dict, key.c_str(), plist_new_string(value.c_str()));
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(dict, &xml, &length);
  // The text is copied before the library's buffer is freed. If no XML was produced, the pointer
  // is still null and the length 0, which gives an empty string.
  std::string text(xml != nullptr ? xml : "", length);
  plist_to_xml_free(xml);
  plist_free(dict);
  return text;
}

std::vector<test::ZipEntry> plugin_archive_entries(const std::string& id, const std::string& version,
                                                   const std::string& platform) {
  std::vector<test::ZipEntry> entries;
  if (platform == "linux") {
    add_linux_bundle(entries, id, version);
    return entries;
  }
  add_bundle(entries, id, version, "vst3");
  // "linux" has returned above with its one bundle and "windows" gets the VST3 alone; any other
  // platform value gets the VST3 and the component.
  if (platform != "windows") add_bundle(entries, id, version, "component");
  return entries;
}

// A minimal application whose executable is a shell script that exits with 0. Its root is the name
// find_app looks for first, and the version stands both in the property list and in version.txt.
std::vector<test::ZipEntry> app_image_entries(const std::string& version) {
  const std::string root = std::string(app_bundle_name) + "/";
  return {
      test::folder_entry(root),
      test::folder_entry(root + "Contents/"),
      test::file_entry(root + "Contents/Info.plist", info_plist_xml({{"CFBundleExecutable", app_executable},
                                                                     {"CFBundleIdentifier", VPM_BUNDLE_ID},
                                                                     {"CFBundleName", VPM_APP_NAME},
                                                                     {"CFBundlePackageType", "APPL"},
                                                                     {"CFBundleShortVersionString", version},
                                                                     {"CFBundleVersion", version}})),
      test::folder_entry(root + "Contents/MacOS/"),
      test::file_entry(root + "Contents/MacOS/" + app_executable, "#!/bin/sh\nexit 0\n", 0755),
      test::folder_entry(root + "Contents/Resources/"),
      test::file_entry(root + "Contents/Resources/version.txt", version + "\n"),
  };
}

// Gives nothing when the file cannot be read or parsed, when its root is not a dictionary, or when
// the version is absent or not a string. An empty version string does count as a version.
std::optional<std::string> bundle_short_version(const std::filesystem::path& bundle) {
  auto bytes = core::read_file(bundle / "Contents" / "Info.plist");
  if (!bytes) return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(bytes->data(), static_cast<uint32_t>(bytes->size()), &root);
  // The parser's result code is not looked at: root was set to null beforehand, and staying null
  // marks the failure.
  if (root == nullptr) return std::nullopt;
  std::optional<std::string> version;
  if (plist_get_node_type(root) == PLIST_DICT) {
    plist_t item = plist_dict_get_item(root, "CFBundleShortVersionString");
    if (item != nullptr && plist_get_node_type(item) == PLIST_STRING) {
      char* text = nullptr;
      // The library hands out an allocated copy, which is freed here once it is in version. The
      // item itself belongs to root and must not be freed separately.
      plist_get_string_val(item, &text);
      if (text != nullptr) version = text;
      std::free(text);
    }
  }
  plist_free(root);
  return version;
}

}  // namespace vpm::maker
