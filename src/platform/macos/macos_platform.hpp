#pragma once
// The macOS operations: each runs the system's own tool with fixed arguments. The
// operations are defined in the files of this folder.

#include "platform/platform.hpp"

namespace vpm::platform {

class MacPlatform : public Platform {
 public:
  std::optional<std::string> computer_name() override;
  bool open_url(const std::string& url) override;
  bool reveal(const std::filesystem::path& bundle) override;
  bool unpack_zip(const std::filesystem::path& zip, const std::filesystem::path& stage) override;
  void restart_audio_unit_registry() override;
  std::error_code copy_file(const std::filesystem::path& from, const std::filesystem::path& to) override;
  std::error_code move_to_trash(const std::filesystem::path& entry) override;
  bool attach_image(const std::filesystem::path& image, const std::filesystem::path& mount_point) override;
  void detach_image(const std::filesystem::path& mount_point) override;
  bool copy_app(const std::filesystem::path& app, const std::filesystem::path& destination) override;
  bool relaunch(const std::filesystem::path& bundle) override;
  std::vector<ProcessUsing> processes_using(const std::filesystem::path& bundle) override;
};

}  // namespace vpm::platform
