#pragma once
// Fixtures of the self-update tests (unit and integration): the entries of zip "disk
// images", fake app bundles, signing with the test key, and locking a path against
// changes even for root.

#include <fcntl.h>
#include <linux/fs.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/fs.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "support/zip_writer.hpp"

namespace vpm::test::selfupdate {

namespace fs = std::filesystem;

inline const char* const kAppName = "Vessik Plugins Manager.app";
inline const char* const kExecutable = "vessik-plugins-manager";

inline void write_file(const fs::path& path, const std::string& data, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
  fs::permissions(path, mode);
}

inline std::string info_plist(const std::string& version, const std::string& executable = kExecutable) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\"><dict>\n"
         "<key>CFBundleExecutable</key><string>" +
         executable +
         "</string>\n"
         "<key>CFBundleShortVersionString</key><string>" +
         version +
         "</string>\n"
         "</dict></plist>\n";
}

// The script that stands in for the manager's executable in a fake bundle.
inline std::string executable_script(const std::string& version) {
  return "#!/bin/sh\necho " + version + "\n";
}

// The entries of an app bundle inside an image, under `prefix` (the app's folder name).
inline std::vector<ZipEntry> app_entries(const std::string& prefix, const std::string& version) {
  return {
      folder_entry(prefix + "/"),
      folder_entry(prefix + "/Contents/"),
      file_entry(prefix + "/Contents/Info.plist", info_plist(version)),
      folder_entry(prefix + "/Contents/MacOS/"),
      file_entry(prefix + "/Contents/MacOS/" + kExecutable, executable_script(version), 0755),
      folder_entry(prefix + "/Contents/Resources/"),
      file_entry(prefix + "/Contents/Resources/notes.txt", "release notes " + version),
      symlink_entry(prefix + "/Contents/Resources/current", "notes.txt"),
  };
}

inline void make_bundle(const fs::path& bundle, const std::string& version) {
  write_file(bundle / "Contents" / "Info.plist", info_plist(version));
  write_file(bundle / "Contents" / "MacOS" / kExecutable, executable_script(version), fs::perms(0755));
  write_file(bundle / "Contents" / "Resources" / "notes.txt", "release notes " + version);
}

inline std::string read_text(const fs::path& path) {
  auto data = core::read_file(path);
  return data ? *data : std::string();
}

inline std::string hex(const unsigned char* bytes, std::size_t size) {
  return core::to_hex(std::span(bytes, size));
}

inline std::string sha256_hex(const std::string& data) {
  return core::sha256_hex(data);
}

inline std::string base64(const std::string& data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

inline fs::path test_key_dir() {
  return fs::path(VPM_SOURCE_DIR) / "tests" / "keys";
}

// The test key pair's public half, 64 hexadecimal digits.
inline std::string test_public_key() {
  return core::trim(read_text(test_key_dir() / "update-test-key.pub.hex"));
}

// An Ed25519 signature of the message with the PEM private key, in hexadecimal.
inline std::string sign_with(const fs::path& pem, const std::string& message) {
  std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(pem.c_str(), "rb"), &std::fclose);
  if (!file) throw std::runtime_error("no key " + pem.string());
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned char signature[64];
  std::size_t length = sizeof signature;
  if (!key || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), signature, &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    throw std::runtime_error("signing failed");
  }
  return hex(signature, length);
}

inline std::string sign_with_test_key(const std::string& message) {
  return sign_with(test_key_dir() / "update-test-key.TEST-ONLY.pem", message);
}

// Sets the file system's immutable flag on a path, which stops even root from renaming,
// removing or writing into it; cleared again at the end of the scope. ok() is false
// where the flag cannot be set (no privilege, or a file system without it).
class Immutable {
 public:
  explicit Immutable(fs::path path) : path_(std::move(path)) { ok_ = set(true); }
  ~Immutable() {
    if (ok_) set(false);
  }
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;
  bool ok() const { return ok_; }

 private:
  bool set(bool on) {
    const int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return done;
  }
  fs::path path_;
  bool ok_ = false;
};

}  // namespace vpm::test::selfupdate
