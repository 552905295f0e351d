// The signature section's reader: the section's framing, the manifest in
// it and the CMS signature's signer. Whatever the framing and the manifest
// accept must be written back byte for byte, so that no two sections read
// as the same signature.
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "library/signing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string error;
  const std::optional<qel::library::SignatureParts> parts = qel::library::parse_signature_section(bytes, error);
  if (!parts) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  if (qel::library::signature_section_bytes(parts->manifest, parts->cms) != bytes) __builtin_trap();
  const auto entries = qel::library::parse_manifest(parts->manifest, error);
  if (entries && qel::library::manifest_text(*entries) != parts->manifest) __builtin_trap();
  const auto signer = qel::library::summarise_signature(bytes);
  if (signer && signer->subject.empty()) __builtin_trap();
  return 0;
}
