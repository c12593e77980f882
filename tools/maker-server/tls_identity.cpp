/*
 * Makes a P-256 key and a certificate signed with that same key, then writes both as PEM files.
 * The certificate is filled in, extended and signed in memory before a file is opened, so a
 * failure up to there leaves existing files untouched. OpenSSL objects are freed by their owners
 * on every return, and errors come back as text.
 */
#include "tls_identity.hpp"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

#include "core/os_error.hpp"
#include "core/text.hpp"

namespace vpm::maker {
namespace {

std::string openssl_error(const char* what) {
  char text[256] = "";
  // Takes the oldest error off this thread's OpenSSL queue, so a second call would report the next
  // one.
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  return std::string(what) + ": " + text;
}

bool add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  // `ctx` starts uninitialised; this clears its configuration database pointer, which the call
  // below does not set.
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is passed as both issuer and subject, because it signs itself.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  // Position -1 appends. The certificate stores its own copy, so `ext` has to be freed whether or
  // not this succeeds.
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

std::expected<void, std::string> write_pem(const std::filesystem::path& file, mode_t mode, auto&& writer) {
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  FILE* out = fd < 0 ? nullptr : fdopen(fd, "wb");
  if (out == nullptr)
    return std::unexpected("cannot write " + core::path_text(file) + ": " + core::last_os_error_text());
  const bool ok = writer(out);
  // Also closes `fd`, which the stream took over in fdopen().
  std::fclose(out);
  if (!ok) return std::unexpected(openssl_error("cannot write the certificate"));
  return {};
}

}  // namespace

std::expected<void, std::string> make_self_signed(const std::filesystem::path& cert_file,
                                                  const std::filesystem::path& key_file) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  if (!key) return std::unexpected(openssl_error("cannot make a key"));
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
  if (!cert) return std::unexpected(openssl_error("cannot make a certificate"));
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Valid from an hour ago, so a client whose clock runs slightly behind does not see a
  // certificate from the future.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60 * 60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 365);
  X509_set_pubkey(cert.get(), key.get());
  // Points into the certificate, which keeps ownership, so it is not freed here.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Vessik test server"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                             -1, -1, 0);
  // Copied after both entries are added, so that issuer and subject match.
  X509_set_issuer_name(cert.get(), name);
  // Signing comes last because the signature covers the names, dates, key and extensions; a later
  // change would invalidate it. X509_sign returns the signature's size, with 0 for failure.
  if (!add_extension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") ||
      !add_extension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
    return std::unexpected(openssl_error("cannot sign the certificate"));
  }
  // The key goes first: if it cannot be written, the certificate file is not opened.
  if (auto written = write_pem(key_file, 0600,
                               [&](FILE* out) {
                                 return PEM_write_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr,
                                                             nullptr) == 1;
                               });
      !written) {
    return written;
  }
  return write_pem(cert_file, 0644, [&](FILE* out) { return PEM_write_X509(out, cert.get()) == 1; });
}

}  // namespace vpm::maker
