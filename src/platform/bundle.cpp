#include "platform/bundle.hpp"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/fs.hpp"

namespace vpm::platform {
namespace {

// An Info.plist is a few kilobytes; the cap keeps a planted file from filling memory.
constexpr std::size_t kMaxInfoPlist = 1 << 20;

}  // namespace

std::optional<std::filesystem::path> bundle_executable(const std::filesystem::path& bundle) {
  const auto data = core::read_regular_file(bundle / "Contents" / "Info.plist", kMaxInfoPlist);
  if (!data || data->size() > UINT32_MAX) return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(data->data(), static_cast<uint32_t>(data->size()), &root);
  if (root == nullptr) return std::nullopt;
  std::unique_ptr<void, decltype(&plist_free)> owner(root, &plist_free);
  if (plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
  const plist_t item = plist_dict_get_item(root, "CFBundleExecutable");
  if (item == nullptr || plist_get_node_type(item) != PLIST_STRING) return std::nullopt;
  char* value = nullptr;
  plist_get_string_val(item, &value);
  if (value == nullptr) return std::nullopt;
  const std::string name(value);
  free(value);
  // The name of a file in Contents/MacOS, never a path leading elsewhere.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return std::nullopt;
  return bundle / "Contents" / "MacOS" / name;
}

}  // namespace vpm::platform
