// Signed packages and libraries: a manifest of every other section (name,
// type, size and SHA-256 of its bytes), signed as a detached CMS signature
// that carries the signer's certificate, in one section of its own. The
// manifest reads the sections, not the file's layout, so a rewrite of the
// same sections keeps the signature valid.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_sink.h"
#include "library/verify.h"
#include "pkg/qel_pkg.h"

namespace qel::json {
class Writer;
}

namespace qel::library {

constexpr char SIGNATURE_SECTION[] = ".qel.signature";

struct ManifestEntry {
  std::string name;
  uint32_t type = 0;
  uint64_t size = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
};

// The manifest's text: a first line "manifest 1", then per section its
// SHA-256, type, size and name (the rest of the line).
std::string manifest_text(const std::vector<ManifestEntry>& entries);
// Empty when `text` is no manifest, with why in `error`.
std::optional<std::vector<ManifestEntry>> parse_manifest(std::string_view text, std::string& error);

// The signature section: "vexl-signature 1", "manifest <N>", the N bytes of
// the manifest, "cms <M>", then the M bytes of the DER signature.
struct SignatureParts {
  std::string_view manifest;
  std::string_view cms;
};
std::string signature_section_bytes(std::string_view manifest, std::string_view cms);
std::optional<SignatureParts> parse_signature_section(std::string_view bytes, std::string& error);

// The manifest of the container at [base, base + size) of `fd`, every
// section but the null one, the name table, the unnamed one and the
// signature; empty with `error` when the container cannot be read.
std::optional<std::vector<ManifestEntry>> read_manifest_entries(int fd, uint64_t base, uint64_t size,
                                                                std::string& error);

// Who signed and when, from a signature section's bytes.
struct SignerSummary {
  std::string subject;    // RFC 2253 form
  std::string signed_at;  // e.g. 2024-01-01T00:00:00Z, empty when not stated
};
std::optional<SignerSummary> summarise_signature(std::string_view section_bytes);

// Checks the signatures of the file and of every signed package stored in
// it: the manifest against the sections and, with a trust file, the signer's
// chain, validity and key usage. Problems are added to `problems`; `notes`
// receives one "<where>: signed by ..." line per signature.
void check_file_signatures(const char* path, const char* trust_file, std::vector<VerifyProblem>& problems,
                           std::vector<std::string>& notes);

// Takes "-trust <file>" out of argv[2..], leaving the other arguments in
// order; false after the message when the option has no value.
bool take_trust_option(int& argc, char* argv[], const char** trust_file, qel::base::TextSink& out);

// list -json: a "signature" member with the signer and the signing time,
// written only for a signed library.
void write_signature_member(qel::json::Writer& json, qel_pkg_file* pkg);

}  // namespace qel::library
