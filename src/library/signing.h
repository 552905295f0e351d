// What the signing module does: everything that needs OpenSSL. vexl-library
// reaches it only through the module's table (signature_module.h), so that
// no other command maps libcrypto; the tests link it directly.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_sink.h"
#include "library/signature.h"
#include "library/verify.h"

namespace qel::library {

// The manifest of the container at [base, base + size) of `fd`, every
// section but the null one, the name table, the unnamed one and the
// signature; empty with `error` when the container cannot be read.
std::optional<std::vector<ManifestEntry>> read_manifest_entries(int fd, uint64_t base, uint64_t size,
                                                                std::string& error);

// Who signed and when, from a signature section's bytes.
std::optional<SignerSummary> summarise_signature(std::string_view section_bytes);

// Checks the signatures of the file and of every signed package stored in
// it: the manifest against the sections and, with a trust file, the signer's
// chain, validity and key usage. Problems are added to `problems`; `notes`
// receives one "<where>: signed by ..." line per signature.
void check_signatures(const char* path, const char* trust_file, std::vector<VerifyProblem>& problems,
                      std::vector<std::string>& notes);

// What sign is given, the output aside.
struct SignRequest {
  const char* key = nullptr;
  const char* cert = nullptr;
  const char* chain = nullptr;
  const char* passin = nullptr;
  const char* file = nullptr;
};

// The bytes of the signature section for `request.file`; empty after the
// message on `out` when a key, a certificate or the file cannot be used.
std::optional<std::string> make_signature_section(const SignRequest& request, qel::base::TextSink& out);

}  // namespace qel::library
