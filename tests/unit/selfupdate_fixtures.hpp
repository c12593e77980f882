/*
 * Turns short descriptions into the inputs and states an update works on. Lists of entries pass
 * through zip_bytes and become archive bytes in memory, while make_bundle writes a matching tree
 * straight to disk; both take their plist and script from the same helpers, so an installed app
 * and one in an image differ by version. Digests and signatures come out as hexadecimal text, with
 * the keys read from the source tree. Failures in building an archive or a signature throw,
 * whereas read_text gives empty text and Immutable reports through ok().
 */
#pragma once
// Fixtures of the self-update tests (unit and integration): zip "disk images" written
// with libarchive, fake app bundles, signing with the test key, and locking a path
// against changes even for root.

#include <archive.h>
#include <archive_entry.h>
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
#include <stdexcept>
#include <string>
#include <vector>

#include "core/fs.hpp"
#include "core/text.hpp"

namespace vpm::test::selfupdate {

namespace fs = std::filesystem;

inline const char* const kAppName = "Vessik Plugins Manager.app";
// Used both in Info.plist and as the file name under Contents/MacOS, so the plist of a fake bundle
// names a script that is there.
inline const char* const kExecutable = "vessik-plugins-manager";

// The kind follows from the fields: a non-empty symlink makes a link, whatever dir says, then dir
// makes a folder, and the rest are files. The helpers below fill the members by position, so their
// order matters.
struct ZipEntry {
  std::string path;
  std::string data;
  std::string symlink;  // a link to this target when not empty
  bool dir = false;
  int mode = 0644;
};

inline ZipEntry zip_file(std::string path, std::string data, int mode = 0644) {
  return {std::move(path), std::move(data), "", false, mode};
}
inline ZipEntry zip_dir(std::string path) {
  return {std::move(path), "", "", true, 0755};
}
inline ZipEntry zip_link(std::string path, std::string target) {
  return {std::move(path), "", std::move(target), false, 0777};
}

inline std::string zip_bytes(const std::vector<ZipEntry>& entries) {
  // A fixed 16 MiB (16 << 20 bytes) for the whole archive. libarchive writes into it and does not
  // enlarge it, so an image that does not fit fails with an exception or is cut short.
  std::vector<char> buffer(16 << 20);
  std::size_t used = 0;
  archive* writer = archive_write_new();
  archive_write_set_format_zip(writer);
  if (archive_write_open_memory(writer, buffer.data(), buffer.size(), &used) != ARCHIVE_OK) {
    throw std::runtime_error("zip open");
  }
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    // A link carries its target in the header and has no data; its permissions are fixed at 0777,
    // so the entry's mode has no effect.
    if (!e.symlink.empty()) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.symlink.c_str());
      archive_entry_set_perm(entry, 0777);
    } else if (e.dir) {
      archive_entry_set_filetype(entry, AE_IFDIR);
      archive_entry_set_perm(entry, e.mode);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, e.mode);
      // The size is part of the header and has to be set before the header is written.
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
    }
    if (archive_write_header(writer, entry) != ARCHIVE_OK) throw std::runtime_error("zip header " + e.path);
    // archive_write_data returns the number of bytes written, or a negative value on failure.
    if (!e.data.empty() && archive_write_data(writer, e.data.data(), e.data.size()) < 0) {
      throw std::runtime_error("zip data " + e.path);
    }
    archive_entry_free(entry);
  }
  // Closing writes the central directory, which a zip needs at its end, and brings `used` up to
  // its final value; the result is therefore cut from the buffer after this call.
  archive_write_close(writer);
  archive_write_free(writer);
  return std::string(buffer.data(), used);
}

// Creates missing parent folders and replaces an existing file. The mode is set last, so even a
// read-only file can be filled first, and the process's umask has no say in the result.
inline void write_file(const fs::path& path, const std::string& data, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
  fs::permissions(path, mode);
}

// Both values are put in without escaping, so they must not contain characters such as & or < that
// XML gives a meaning.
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
  // The version goes into the shell line unquoted, so it has to be a plain word such as 1.2.3.
  return "#!/bin/sh\necho " + version + "\n";
}

// The entries of an app bundle inside an image, under `prefix` (the app's folder name).
inline std::vector<ZipEntry> app_entries(const std::string& prefix, const std::string& version) {
  // Folders come before their contents, and their names end in a slash. The link's target is
  // relative to Resources, so it holds wherever the app is put.
  return {
      zip_dir(prefix + "/"),
      zip_dir(prefix + "/Contents/"),
      zip_file(prefix + "/Contents/Info.plist", info_plist(version)),
      zip_dir(prefix + "/Contents/MacOS/"),
      zip_file(prefix + "/Contents/MacOS/" + kExecutable, executable_script(version), 0755),
      zip_dir(prefix + "/Contents/Resources/"),
      zip_file(prefix + "/Contents/Resources/notes.txt", "release notes " + version),
      zip_link(prefix + "/Contents/Resources/current", "notes.txt"),
  };
}

// Writes the same files as app_entries but not the `current` link, so that link is found only in a
// bundle that came out of an image.
inline void make_bundle(const fs::path& bundle, const std::string& version) {
  write_file(bundle / "Contents" / "Info.plist", info_plist(version));
  write_file(bundle / "Contents" / "MacOS" / kExecutable, executable_script(version), fs::perms(0755));
  write_file(bundle / "Contents" / "Resources" / "notes.txt", "release notes " + version);
}

// A file that cannot be read gives the same empty text as an empty file; a test that cares about
// the difference must check that the file exists.
inline std::string read_text(const fs::path& path) {
  auto data = core::read_file(path);
  return data ? *data : std::string();
}

inline std::string hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    // The high four bits come first: 0xaf gives digits[10] and digits[15], "af". The bytes are
    // unsigned, so the index stays within 0 to 15.
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

inline std::string sha256_hex(const std::string& data) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  return hex(digest, length);
}

inline std::string base64(const std::string& data) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes. Five bytes need 4 * (7 / 3) + 1 = 9, and the resize below leaves the 8
  // characters of text.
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
  // Trimmed because a text file usually ends in a line end, which is not part of the key.
  return core::trim(read_text(test_key_dir() / "update-test-key.pub.hex"));
}

// An Ed25519 signature of the message with the PEM private key, in hexadecimal.
inline std::string sign_with(const fs::path& pem, const std::string& message) {
  // The smart pointers release file, key and context on the throwing paths too. A unique_ptr does
  // not call its deleter for null, so fclose never gets a null file.
  std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(pem.c_str(), "rb"), &std::fclose);
  if (!file) throw std::runtime_error("no key " + pem.string());
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned char signature[64];
  // Goes in as the room in the buffer and comes back as the length written, 64 for Ed25519.
  std::size_t length = sizeof signature;
  // The key is tested first so that a null one is not used further. Ed25519 hashes the message
  // itself: no digest may be named, and the whole message has to be signed in a single call.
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
  // A failure is remembered in ok_ instead of thrown, so that a test can skip itself.
  explicit Immutable(fs::path path) : path_(std::move(path)) { ok_ = set(true); }
  ~Immutable() {
    // Clears the flag only if this object managed to set it.
    if (ok_) set(false);
  }
  // A copy would clear the flag at the end of its own scope, while the first object still counts
  // on it.
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;
  bool ok() const { return ok_; }

 private:
  bool set(bool on) {
    // Reading access is enough for the flag calls and works for folders as well; O_NONBLOCK keeps
    // the open from waiting on a pipe.
    const int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    // The present flags are read first and a single bit is changed, because FS_IOC_SETFLAGS writes
    // the whole set and would otherwise drop the others.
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
