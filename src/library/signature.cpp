#include "library/signature.h"

#include "pkg/raw_elf.h"

#include <elf.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>

#include "base/qel_file.h"
#include "json/JsonWriter.h"
#include "library/openssl_support.h"

namespace qel::library {
namespace {

constexpr char MANIFEST_HEADER[] = "manifest 1\n";
constexpr char SIGNATURE_HEADER[] = "vexl-signature 1\n";
constexpr uint64_t MAX_NAME_TABLE = 16777216;
// A manifest line is about 100 bytes and certificates a few kilobytes: far
// more than any signature needs, and little enough to hold.
constexpr uint64_t MAX_SIGNATURE_SIZE = 16777216;
constexpr size_t HASH_CHUNK = 65536;

// ---- reading a container's sections from its raw bytes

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

struct RawSection {
  std::string_view name;  // in RawSections::names
  Elf32_Shdr header;
};

// Every section of a container with its name, in index order. The names are
// views into the name table held here, whose bytes stay put when it moves.
struct RawSections {
  std::vector<char> names;
  std::vector<RawSection> sections;
};

// Read through the container's raw ELF reader; empty with `error`.
std::optional<RawSections> read_raw_sections(int fd, uint64_t base, uint64_t size, std::string& error) {
  using namespace qel::pkg;
  const RawImage image{fd, base, size};
  Elf32_Ehdr ehdr;
  std::string reason;
  if (read_elf_header(image, &ehdr, &reason) != HeaderFault::NONE || ehdr.e_shentsize != sizeof(Elf32_Shdr)) {
    error = "not a 32-bit little-endian ELF container";
    return std::nullopt;
  }
  uint64_t count = 0;
  if (ehdr.e_shoff == 0 || !header_table_inside(image, ehdr, 1) ||
      read_section_count(image, ehdr, &count, &reason) != CountFault::NONE) {
    error = "no section header table";
    return std::nullopt;
  }
  if (count == 0 || !header_table_inside(image, ehdr, count)) {
    error = "section header table outside the file";
    return std::nullopt;
  }
  RawSections raw;
  raw.sections.resize(static_cast<size_t>(count));
  // In batches, straight into place, so that no second copy of the table is held.
  constexpr size_t BATCH = 1024;
  Elf32_Shdr batch[BATCH];
  for (size_t first = 0; first < raw.sections.size(); first += BATCH) {
    const size_t length = std::min(BATCH, raw.sections.size() - first);
    if (!read_section_headers(image, ehdr, first, length, batch).empty()) {
      error = "section header table cannot be read";
      return std::nullopt;
    }
    for (size_t i = 0; i < length; ++i) raw.sections[first + i].header = batch[i];
  }
  const uint64_t names_index = name_table_index(ehdr, raw.sections[0].header);
  const Elf32_Shdr* names_header = names_index < count ? &raw.sections[static_cast<size_t>(names_index)].header : nullptr;
  if (!names_header || names_header->sh_size > MAX_NAME_TABLE ||
      !lies_inside(size, names_header->sh_offset, names_header->sh_size)) {
    error = names_header ? "section-name table cannot be read" : "section header table outside the file";
    return std::nullopt;
  }
  raw.names.resize(names_header->sh_size);
  if (!read_raw(image, names_header->sh_offset, raw.names.data(), raw.names.size()).empty()) {
    error = "section-name table cannot be read";
    return std::nullopt;
  }
  for (size_t i = 0; i < raw.sections.size(); ++i) {
    RawSection& section = raw.sections[i];
    const bool has_bytes = section.header.sh_type != SHT_NOBITS;
    if (section.header.sh_name >= raw.names.size() ||
        (has_bytes && !lies_inside(size, section.header.sh_offset, section.header.sh_size))) {
      error = "section " + std::to_string(i) + " lies outside the file";
      return std::nullopt;
    }
    // A name that runs to the table's end is cut there.
    std::string_view name;
    if (name_in_table(raw.names.data(), raw.names.size(), section.header.sh_name, &name) != NameFault::NONE)
      name = std::string_view(raw.names.data() + section.header.sh_name, raw.names.size() - section.header.sh_name);
    if (i != names_index) section.name = name;
  }
  return raw;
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

// ---- parsing the texts

// A decimal number of at most 19 digits, without sign or leading zeros.
std::optional<uint64_t> parse_decimal(std::string_view text) {
  if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// The line at the start of `text` (without its newline), which it consumes.
std::optional<std::string_view> take_line(std::string_view& text) {
  size_t end = text.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view line = text.substr(0, end);
  text.remove_prefix(end + 1);
  return line;
}

// "<word> <N>\n" then N bytes, which are returned.
std::optional<std::string_view> take_block(std::string_view& text, std::string_view word) {
  std::optional<std::string_view> line = take_line(text);
  if (!line || line->substr(0, word.size()) != word || line->size() <= word.size() || (*line)[word.size()] != ' ')
    return std::nullopt;
  std::optional<uint64_t> length = parse_decimal(line->substr(word.size() + 1));
  if (!length || *length > text.size()) return std::nullopt;
  std::string_view block = text.substr(0, static_cast<size_t>(*length));
  text.remove_prefix(static_cast<size_t>(*length));
  return block;
}

bool is_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::optional<ManifestEntry> parse_manifest_line(std::string_view line) {
  ManifestEntry entry;
  std::string_view fields[3];
  for (std::string_view& field : fields) {
    size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    field = line.substr(0, space);
    line.remove_prefix(space + 1);
  }
  std::optional<uint64_t> type = parse_decimal(fields[1]);
  std::optional<uint64_t> size = parse_decimal(fields[2]);
  if (!is_hex_digest(fields[0]) || !type || *type > UINT32_MAX || !size || line.empty()) return std::nullopt;
  entry.sha256 = std::string(fields[0]);
  entry.type = static_cast<uint32_t>(*type);
  entry.size = *size;
  entry.name = std::string(line);
  return entry;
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

constexpr char STORED_PACKAGE_PREFIX[] = ".qel.comp.";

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

std::string manifest_text(const std::vector<ManifestEntry>& entries) {
  std::string text = MANIFEST_HEADER;
  for (const ManifestEntry& entry : entries)
    text += entry.sha256 + " " + std::to_string(entry.type) + " " + std::to_string(entry.size) + " " + entry.name + "\n";
  return text;
}

std::optional<std::vector<ManifestEntry>> parse_manifest(std::string_view text, std::string& error) {
  std::optional<std::string_view> header = take_line(text);
  if (!header || std::string(*header) + "\n" != MANIFEST_HEADER) {
    error = "the manifest does not begin with \"manifest 1\"";
    return std::nullopt;
  }
  std::vector<ManifestEntry> entries;
  while (!text.empty()) {
    std::optional<std::string_view> line = take_line(text);
    std::optional<ManifestEntry> entry = line ? parse_manifest_line(*line) : std::nullopt;
    if (!entry) {
      error = "manifest line " + std::to_string(entries.size() + 2) + " is not \"<sha256> <type> <size> <name>\"";
      return std::nullopt;
    }
    entries.push_back(std::move(*entry));
  }
  return entries;
}

std::string signature_section_bytes(std::string_view manifest, std::string_view cms) {
  std::string bytes = SIGNATURE_HEADER;
  bytes += "manifest " + std::to_string(manifest.size()) + "\n";
  bytes += manifest;
  bytes += "cms " + std::to_string(cms.size()) + "\n";
  bytes += cms;
  return bytes;
}

std::optional<SignatureParts> parse_signature_section(std::string_view bytes, std::string& error) {
  std::optional<std::string_view> header = take_line(bytes);
  std::optional<std::string_view> manifest, cms;
  if (header && std::string(*header) + "\n" == SIGNATURE_HEADER) manifest = take_block(bytes, "manifest");
  if (manifest) cms = take_block(bytes, "cms");
  if (!cms || !bytes.empty()) {
    error = "the section is not \"vexl-signature 1\", a manifest and a CMS signature";
    return std::nullopt;
  }
  return SignatureParts{*manifest, *cms};
}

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

void check_file_signatures(const char* path, const char* trust_file, std::vector<VerifyProblem>& problems,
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
    if (section.name.compare(0, sizeof STORED_PACKAGE_PREFIX - 1, STORED_PACKAGE_PREFIX) != 0) continue;
    std::optional<RawSections> inner = read_raw_sections(fd, section.header.sh_offset, section.header.sh_size, error);
    if (inner)
      check.check({fd, section.header.sh_offset, "section " + std::string(section.name) + ": "}, inner->sections);
  }
  close(fd);
}

bool take_trust_option(int& argc, char* argv[], const char** trust_file, qel::base::TextSink& out) {
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "-trust") != 0) continue;
    if (i + 1 >= argc) {
      out.write("Error: argument -trust is given without value!\n");
      return false;
    }
    *trust_file = argv[i + 1];
    for (int j = i; j + 2 <= argc; ++j) argv[j] = argv[j + 2];
    argc -= 2;
    return true;
  }
  return true;
}

void write_signature_member(qel::json::Writer& json, qel_pkg_file* pkg) {
  size_t size = 0;
  const char* bytes = nullptr;
  if (!qel_pkg_section_exists(pkg, SIGNATURE_SECTION, &size) || size > MAX_SIGNATURE_SIZE ||
      !qel_pkg_read_section_transient(pkg, SIGNATURE_SECTION, &bytes) || !bytes)
    return;
  std::optional<SignerSummary> summary = summarise_signature(std::string_view(bytes, size));
  if (!summary) return;
  json.key("signature");
  json.begin_object();
  json.text_member("signer", summary->subject);
  json.text_member("signed_at", summary->signed_at);
  json.end_object();
}

}  // namespace qel::library
