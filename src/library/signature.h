// Signed packages and libraries: a manifest of every other section (name,
// type, size and SHA-256 of its bytes), signed as a detached CMS signature
// that carries the signer's certificate, in one section of its own. The
// manifest reads the sections, not the file's layout, so a rewrite of the
// same sections keeps the signature valid.
//
// What is here needs no cryptography, and is linked into both vexl-library
// and its signing module (signature_module.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <elf.h>

#include "base/text_sink.h"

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

// A manifest line is about 100 bytes and certificates a few kilobytes: far
// more than any signature needs, and little enough to hold.
constexpr uint64_t MAX_SIGNATURE_SIZE = 16777216;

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

// The sections of the container at [base, base + size) of `fd`, read through
// the container's raw ELF reader; empty with `error`.
std::optional<RawSections> read_raw_sections(int fd, uint64_t base, uint64_t size, std::string& error);

// Whether a section holds a package stored in a library.
bool is_stored_package(std::string_view name);

// Whether the file, or a package stored in it, has a signature section:
// what decides that checking its signatures needs the signing module.
bool signature_present(const char* path);

// Who signed and when, from a signature section's bytes.
struct SignerSummary {
  std::string subject;    // RFC 2253 form
  std::string signed_at;  // e.g. 2024-01-01T00:00:00Z, empty when not stated
};

// Takes "-trust <file>" out of argv[2..], leaving the other arguments in
// order; false after the message when the option has no value.
bool take_trust_option(int& argc, char* argv[], const char** trust_file, qel::base::TextSink& out);

}  // namespace qel::library
