// Signing in the signing module: the key, the certificates and the pass
// phrase they need, the manifest of the file and its CMS signature.
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include "base/qel_file.h"
#include "base/text_sink.h"
#include "library/openssl_support.h"
#include "library/signing.h"

namespace qel::library {
namespace {

// The first line of what `fd` holds, without its line end.
std::optional<std::string> first_line(int fd) {
  std::string line;
  char c = 0;
  for (;;) {
    ssize_t got = read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0 || c == '\n') break;
    line += c;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The pass phrase a -passin source names. The source is never printed: a
// pass phrase given without its "pass:" would show.
std::optional<std::string> read_pass_phrase(const char* source, qel::base::TextSink& out) {
  const std::string text = source;
  auto after = [&](const char* prefix) -> const char* {
    size_t length = std::strlen(prefix);
    return text.compare(0, length, prefix) == 0 ? source + length : nullptr;
  };
  if (const char* pass = after("pass:")) return std::string(pass);
  if (const char* name = after("env:")) {
    const char* value = std::getenv(name);
    if (!value) out.print("Error: -passin env: the environment variable %s is not set\n", name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  if (const char* path = after("file:")) {
    int fd = qel_file_open_input(path);
    std::optional<std::string> line = fd >= 0 ? first_line(fd) : std::nullopt;
    if (fd >= 0) close(fd);
    if (!line) out.print("Error: -passin file: cannot read %s: %s\n", path, std::strerror(errno));
    return line;
  }
  if (const char* number = after("fd:")) {
    char* end = nullptr;
    long fd = std::strtol(number, &end, 10);
    std::optional<std::string> line;
    if (*number && *end == '\0' && fd >= 0 && fd <= INT32_MAX) line = first_line(static_cast<int>(fd));
    if (!line) out.print("Error: -passin fd: cannot read descriptor %s\n", number);
    return line;
  }
  out.print("Error: -passin takes pass:<phrase>, env:<variable>, file:<path> or fd:<number>\n");
  return std::nullopt;
}

// What the pass phrase callback is given, and whether the key asked for it.
struct PassRequest {
  const std::optional<std::string>& pass;
  bool asked = false;
};

int give_pass_phrase(char* buffer, int size, int /*writing*/, void* data) {
  PassRequest* request = static_cast<PassRequest*>(data);
  request->asked = true;
  if (!request->pass || request->pass->size() > static_cast<size_t>(size)) return -1;
  std::memcpy(buffer, request->pass->data(), request->pass->size());
  return static_cast<int>(request->pass->size());
}

PrivateKey read_private_key(const char* path, const std::optional<std::string>& pass, qel::base::TextSink& out) {
  Bio file(BIO_new_file(path, "r"));
  if (!file) {
    ERR_clear_error();
    out.print("Error: Cannot read the private key in %s: %s\n", path, std::strerror(errno));
    return PrivateKey(nullptr);
  }
  PassRequest request{pass};
  PrivateKey key(PEM_read_bio_PrivateKey(file.get(), nullptr, give_pass_phrase, &request));
  if (!key) {
    const char* hint = !request.asked ? "" : pass ? " (wrong pass phrase?)" : " (an encrypted key needs -passin)";
    out.print("Error: Cannot read the private key in %s: %s%s\n", path, openssl_reason().c_str(), hint);
  }
  return key;
}

// SOURCE_DATE_EPOCH when set, so that the same inputs sign the same bytes.
std::optional<time_t> signing_time(qel::base::TextSink& out) {
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (!epoch) return std::time(nullptr);
  char* end = nullptr;
  errno = 0;
  long long seconds = std::strtoll(epoch, &end, 10);
  // A 32-bit time_t ends in 2038.
  if (!*epoch || *end != '\0' || errno != 0 || seconds < 0 || seconds > std::numeric_limits<time_t>::max()) {
    out.print("Error: SOURCE_DATE_EPOCH is not a number of seconds: %s\n", epoch);
    return std::nullopt;
  }
  return static_cast<time_t>(seconds);
}

// The DER of a detached signature of `manifest`; empty after the message.
std::string sign_manifest(const std::string& manifest, X509* cert, EVP_PKEY* key, STACK_OF(X509) * chain,
                          time_t when, qel::base::TextSink& out) {
  const int flags = CMS_BINARY | CMS_DETACHED | CMS_PARTIAL | CMS_NOSMIMECAP;
  Cms cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
  CMS_SignerInfo* signer = cms ? CMS_add1_signer(cms.get(), cert, key, EVP_sha256(), flags) : nullptr;
  std::unique_ptr<ASN1_TIME, OpenSslDeleter<ASN1_TIME, ASN1_TIME_free>> time(ASN1_TIME_set(nullptr, when));
  bool ok = signer && time &&
            CMS_signed_add1_attr_by_NID(signer, NID_pkcs9_signingTime, time->type, time.get(), -1) == 1;
  for (int i = 0; ok && chain && i < sk_X509_num(chain); ++i) ok = CMS_add1_cert(cms.get(), sk_X509_value(chain, i)) == 1;
  Bio content(BIO_new_mem_buf(manifest.data(), static_cast<int>(manifest.size())));
  ok = ok && content && CMS_final(cms.get(), content.get(), nullptr, flags) == 1;
  unsigned char* der = nullptr;
  int length = ok ? i2d_CMS_ContentInfo(cms.get(), &der) : -1;
  if (length <= 0) {
    out.print("Error: Cannot sign: %s\n", openssl_reason().c_str());
    return "";
  }
  std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  return bytes;
}

std::optional<std::string> file_manifest(const char* path, qel::base::TextSink& out) {
  const int fd = qel_file_open_input(path);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) {
    out.print("Error: Cannot open %s: %s\n", path, std::strerror(errno));
    if (fd >= 0) close(fd);
    return std::nullopt;
  }
  std::string error;
  std::optional<std::vector<ManifestEntry>> entries =
      read_manifest_entries(fd, 0, static_cast<uint64_t>(info.st_size), error);
  close(fd);
  if (!entries) {
    out.print("Error: Cannot sign %s: %s\n", path, error.c_str());
    return std::nullopt;
  }
  return manifest_text(*entries);
}

}  // namespace

std::optional<std::string> make_signature_section(const SignRequest& options, qel::base::TextSink& out) {
  std::optional<std::string> pass;
  if (options.passin && !(pass = read_pass_phrase(options.passin, out))) return std::nullopt;
  X509Stack certs = read_certificates(options.cert);
  if (!certs) {
    out.print("Error: Cannot read a certificate from %s\n", options.cert);
    return std::nullopt;
  }
  X509Stack chain = options.chain ? read_certificates(options.chain) : X509Stack(nullptr);
  if (options.chain && !chain) {
    out.print("Error: Cannot read the certificates in %s\n", options.chain);
    return std::nullopt;
  }
  PrivateKey key = read_private_key(options.key, pass, out);
  if (pass) OPENSSL_cleanse(pass->data(), pass->size());
  if (!key) return std::nullopt;
  X509* cert = sk_X509_value(certs.get(), 0);
  if (X509_check_private_key(cert, key.get()) != 1) {
    ERR_clear_error();
    out.print("Error: The private key in %s does not match the certificate in %s\n", options.key, options.cert);
    return std::nullopt;
  }
  std::optional<time_t> when = signing_time(out);
  std::optional<std::string> manifest = when ? file_manifest(options.file, out) : std::nullopt;
  if (!manifest) return std::nullopt;
  std::string cms = sign_manifest(*manifest, cert, key.get(), chain.get(), *when, out);
  if (cms.empty()) return std::nullopt;
  return signature_section_bytes(*manifest, cms);
}

}  // namespace qel::library
