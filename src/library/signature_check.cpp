// The checks of signatures and the manifest of a container's sections now,
// in the signing module: the code that needs OpenSSL's digests and CMS.
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <map>
#include <memory>

#include "base/qel_file.h"
#include "library/openssl_support.h"
#include "library/signing.h"
#include "pkg/raw_elf.h"

namespace qel::library {
namespace {

constexpr size_t HASH_CHUNK = 65536;

bool read_exact(int fd, uint64_t offset, void* buffer, size_t length) {
  return qel::pkg::read_raw({fd, 0, offset + length}, offset, buffer, length).empty();
}

std::string hex(const unsigned char* bytes, size_t length) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    text += DIGITS[bytes[i] >> 4];
    text += DIGITS[bytes[i] & 0xf];
  }
  return text;
}

std::optional<std::string> sha256_of_range(int fd, uint64_t offset, uint64_t length) {
  EvpMdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::vector<char> chunk(HASH_CHUNK);
  while (length > 0) {
    size_t part = length < HASH_CHUNK ? static_cast<size_t>(length) : HASH_CHUNK;
    if (!read_exact(fd, offset, chunk.data(), part) || EVP_DigestUpdate(ctx.get(), chunk.data(), part) != 1)
      return std::nullopt;
    offset += part;
    length -= part;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &digest_length) != 1) return std::nullopt;
  return hex(digest, digest_length);
}

bool in_manifest(size_t index, std::string_view name) {
  return index != 0 && !name.empty() && name != SIGNATURE_SECTION;
}

// The manifest entries of `sections` now; empty with `error` naming the
// section that cannot be read.
std::optional<std::vector<ManifestEntry>> entries_of(int fd, uint64_t base, const std::vector<RawSection>& sections,
                                                     std::string& error) {
  std::vector<ManifestEntry> entries;
  for (size_t i = 0; i < sections.size(); ++i) {
    const RawSection& section = sections[i];
    if (!in_manifest(i, section.name)) continue;
    const uint64_t length = section.header.sh_type == SHT_NOBITS ? 0 : section.header.sh_size;
    std::optional<std::string> digest = sha256_of_range(fd, base + section.header.sh_offset, length);
    if (!digest) {
      error = section.name;
      return std::nullopt;
    }
    entries.push_back({std::string(section.name), section.header.sh_type, section.header.sh_size, *digest});
  }
  return entries;
}

// ---- certificates and the CMS signature

std::string name_text(const X509_NAME* name) {
  Bio out(BIO_new(BIO_s_mem()));
  if (!out || X509_NAME_print_ex(out.get(), name, 0, XN_FLAG_RFC2253) < 0) return "(unknown)";
  return bio_text(out.get());
}

std::string time_text(time_t when) {
  struct tm parts;
  char text[32];
  if (!gmtime_r(&when, &parts) || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) return "";
  return text;
}

std::optional<time_t> signing_time(CMS_SignerInfo* signer) {
  int index = CMS_signed_get_attr_by_NID(signer, NID_pkcs9_signingTime, -1);
  if (index < 0) return std::nullopt;
  X509_ATTRIBUTE* attribute = CMS_signed_get_attr(signer, index);
  ASN1_TYPE* value = attribute ? X509_ATTRIBUTE_get0_type(attribute, 0) : nullptr;
  if (!value || (value->type != V_ASN1_UTCTIME && value->type != V_ASN1_GENERALIZEDTIME)) return std::nullopt;
  struct tm parts;
  if (ASN1_TIME_to_tm(value->value.utctime, &parts) != 1) return std::nullopt;
  return timegm(&parts);
}

Cms read_cms(std::string_view der) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(der.data());
  return Cms(d2i_CMS_ContentInfo(nullptr, &bytes, static_cast<long>(der.size())));
}

// The first signer's certificate and signer information, when the signature
// names one among the certificates it carries.
struct Signer {
  X509* certificate = nullptr;
  CMS_SignerInfo* info = nullptr;
};

Signer find_signer(CMS_ContentInfo* cms, STACK_OF(X509)* certificates) {
  STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms);
  if (!infos || sk_CMS_SignerInfo_num(infos) != 1) return {};
  CMS_SignerInfo* info = sk_CMS_SignerInfo_value(infos, 0);
  for (int i = 0; certificates && i < sk_X509_num(certificates); ++i) {
    X509* certificate = sk_X509_value(certificates, i);
    if (CMS_SignerInfo_cert_cmp(info, certificate) == 0) return {certificate, info};
  }
  return {nullptr, info};
}

// ---- checking one container

struct Place {
  int fd;
  uint64_t base;
  std::string prefix;  // "" for the file, "section .qel.comp.f: " inside it
};

class SignatureCheck {
 public:
  SignatureCheck(X509_STORE* trust, std::vector<VerifyProblem>& problems, std::vector<std::string>& notes)
      : m_trust(trust), m_problems(problems), m_notes(notes) {}
  // False when the container is not signed.
  bool check(const Place& place, const std::vector<RawSection>& sections);

 private:
  void problem(const std::string& problem) { m_problems.push_back({m_where, problem}); }
  void compare(const std::vector<ManifestEntry>& signed_entries, const std::vector<ManifestEntry>& now);
  void check_certificate(X509* certificate, STACK_OF(X509)* chain, time_t signed_at);
  int chain_error(X509* certificate, STACK_OF(X509)* chain, time_t at);

  X509_STORE* m_trust;
  std::vector<VerifyProblem>& m_problems;
  std::vector<std::string>& m_notes;
  std::string m_prefix;
  std::string m_where;
};

void SignatureCheck::compare(const std::vector<ManifestEntry>& signed_entries, const std::vector<ManifestEntry>& now) {
  std::map<std::string_view, const ManifestEntry*> current;
  for (const ManifestEntry& entry : now) current.emplace(entry.name, &entry);
  std::map<std::string_view, bool> listed;
  for (const ManifestEntry& entry : signed_entries) {
    listed.emplace(entry.name, true);
    auto found = current.find(entry.name);
    const std::string where = m_prefix + "section " + entry.name;
    if (found == current.end())
      m_problems.push_back({where, "removed since it was signed"});
    else if (found->second->sha256 != entry.sha256 || found->second->size != entry.size ||
             found->second->type != entry.type)
      m_problems.push_back({where, "changed since it was signed"});
  }
  for (const ManifestEntry& entry : now)
    if (listed.emplace(entry.name, true).second)
      m_problems.push_back({m_prefix + "section " + entry.name, "added since the file was signed"});
}

int SignatureCheck::chain_error(X509* certificate, STACK_OF(X509)* chain, time_t at) {
  StoreCtx ctx(X509_STORE_CTX_new());
  if (!ctx || X509_STORE_CTX_init(ctx.get(), m_trust, certificate, chain) != 1) return X509_V_ERR_UNSPECIFIED;
  X509_STORE_CTX_set_time(ctx.get(), 0, at);
  return X509_verify_cert(ctx.get()) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx.get());
}

void SignatureCheck::check_certificate(X509* certificate, STACK_OF(X509)* chain, time_t signed_at) {
  int at_signing = chain_error(certificate, chain, signed_at);
  int now = at_signing == X509_V_OK ? chain_error(certificate, chain, std::time(nullptr)) : X509_V_OK;
  if (at_signing == X509_V_ERR_CERT_HAS_EXPIRED || at_signing == X509_V_ERR_CERT_NOT_YET_VALID) {
    const char* kind = at_signing == X509_V_ERR_CERT_HAS_EXPIRED ? "expired" : "not yet valid";
    problem(std::string(kind) + ": a certificate was not valid at the signing time " + time_text(signed_at) + " (" +
            X509_verify_cert_error_string(at_signing) + ")");
  } else if (at_signing != X509_V_OK) {
    problem(std::string("signer not trusted: ") + X509_verify_cert_error_string(at_signing));
    return;
  } else if (now == X509_V_ERR_CERT_HAS_EXPIRED) {
    problem(std::string("expired: ") + X509_verify_cert_error_string(now));
  }
  // A certificate that names its uses must name code signing.
  if ((X509_get_extension_flags(certificate) & EXFLAG_XKUSAGE) &&
      !(X509_get_extended_key_usage(certificate) & (XKU_CODE_SIGN | XKU_ANYEKU)))
    problem("signer's certificate is not for code signing (extended key usage)");
}

bool SignatureCheck::check(const Place& place, const std::vector<RawSection>& sections) {
  m_prefix = place.prefix;
  m_where = m_prefix + "section " + SIGNATURE_SECTION;
  const RawSection* signature = nullptr;
  for (const RawSection& section : sections)
    if (section.name == SIGNATURE_SECTION && !signature) signature = &section;
  if (!signature) return false;
  std::string error;
  std::optional<std::vector<ManifestEntry>> now = entries_of(place.fd, place.base, sections, error);
  if (!now) {
    m_problems.push_back({m_prefix + "section " + error, "cannot be read"});
    return true;
  }
  if (signature->header.sh_size > MAX_SIGNATURE_SIZE) {
    problem(std::to_string(signature->header.sh_size) + " bytes, larger than a signature can be");
    return true;
  }
  std::string bytes(signature->header.sh_size, '\0');
  if (signature->header.sh_type == SHT_NOBITS ||
      !read_exact(place.fd, place.base + signature->header.sh_offset, bytes.data(), bytes.size())) {
    problem("cannot be read");
    return true;
  }
  std::optional<SignatureParts> parts = parse_signature_section(bytes, error);
  std::optional<std::vector<ManifestEntry>> signed_entries;
  if (parts) signed_entries = parse_manifest(parts->manifest, error);
  Cms cms = parts ? read_cms(parts->cms) : Cms(nullptr);
  if (parts && signed_entries && !cms) error = "not a CMS signature";
  if (!cms || !signed_entries) {
    problem("not a valid signature: " + error);
    return true;
  }
  Bio content(BIO_new_mem_buf(parts->manifest.data(), static_cast<int>(parts->manifest.size())));
  if (!content ||
      CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
    problem("signature does not match its manifest: " + openssl_reason());
    return true;
  }
  compare(*signed_entries, *now);
  X509Stack certificates(CMS_get1_certs(cms.get()));
  Signer signer = find_signer(cms.get(), certificates.get());
  std::optional<time_t> signed_at = signer.info ? signing_time(signer.info) : std::nullopt;
  if (!signer.certificate || !signed_at) {
    problem("names no signer certificate and signing time");
    return true;
  }
  std::string who = name_text(X509_get_subject_name(signer.certificate));
  std::string note = m_where + ": signed by " + who + " at " + time_text(*signed_at);
  m_notes.push_back(m_trust ? note : note + "; origin not checked (no -trust)");
  if (m_trust) check_certificate(signer.certificate, certificates.get(), *signed_at);
  return true;
}

X509Store load_trust(const char* trust_file, std::vector<VerifyProblem>& problems) {
  X509Store store(X509_STORE_new());
  X509Stack certificates = read_certificates(trust_file);
  if (!store || !certificates || sk_X509_num(certificates.get()) == 0) {
    problems.push_back({"trust file", std::string(trust_file) + ": no certificate can be read"});
    return X509Store(nullptr);
  }
  for (int i = 0; i < sk_X509_num(certificates.get()); ++i) X509_STORE_add_cert(store.get(), sk_X509_value(certificates.get(), i));
  return store;
}

}  // namespace

std::optional<std::vector<ManifestEntry>> read_manifest_entries(int fd, uint64_t base, uint64_t size,
                                                                std::string& error) {
  std::optional<RawSections> raw = read_raw_sections(fd, base, size, error);
  if (!raw) return std::nullopt;
  const std::vector<RawSection>& sections = raw->sections;
  for (const RawSection& section : sections) {
    if (section.name.find('\n') != std::string::npos) {
      error = "a section name holds a newline";
      return std::nullopt;
    }
  }
  std::optional<std::vector<ManifestEntry>> entries = entries_of(fd, base, sections, error);
  if (!entries) error = "section " + error + " cannot be read";
  return entries;
}

std::optional<SignerSummary> summarise_signature(std::string_view section_bytes) {
  std::string error;
  std::optional<SignatureParts> parts = parse_signature_section(section_bytes, error);
  if (!parts) return std::nullopt;
  Cms cms = read_cms(parts->cms);
  if (!cms) return std::nullopt;
  X509Stack certificates(CMS_get1_certs(cms.get()));
  Signer signer = find_signer(cms.get(), certificates.get());
  if (!signer.certificate) return std::nullopt;
  std::optional<time_t> signed_at = signing_time(signer.info);
  return SignerSummary{name_text(X509_get_subject_name(signer.certificate)), signed_at ? time_text(*signed_at) : ""};
}

void check_signatures(const char* path, const char* trust_file, std::vector<VerifyProblem>& problems,
                      std::vector<std::string>& notes) {
  X509Store trust(nullptr);
  if (trust_file) {
    trust = load_trust(trust_file, problems);
    if (!trust) return;
  }
  const int fd = qel_file_open_input(path);
  struct stat info;
  if (fd < 0) return;
  std::string error;
  std::optional<RawSections> raw;
  if (fstat(fd, &info) == 0) raw = read_raw_sections(fd, 0, static_cast<uint64_t>(info.st_size), error);
  if (!raw) {
    close(fd);
    return;
  }
  SignatureCheck check(trust.get(), problems, notes);
  if (!check.check({fd, 0, ""}, raw->sections) && trust_file)
    problems.push_back({"file", "not signed"});
  // Stored packages signed by their makers are checked as well; an unsigned
  // one is covered by the library's own signature.
  for (const RawSection& section : raw->sections) {
    if (!is_stored_package(section.name)) continue;
    std::optional<RawSections> inner = read_raw_sections(fd, section.header.sh_offset, section.header.sh_size, error);
    if (inner)
      check.check({fd, section.header.sh_offset, "section " + std::string(section.name) + ": "}, inner->sections);
  }
  close(fd);
}

}  // namespace qel::library
