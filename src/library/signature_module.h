// The signing module, vexl-signature.so: signing and the checks of
// signatures, which need OpenSSL, built apart so that only a command that
// needs them loads libcrypto (every other start would map and relocate it).
// vexl-library loads it with dlopen from ../lib beside the folder of the
// running program, in the build tree as in an installed one. Both are built
// together by the same compiler, so the table passes C++ types; its version
// changes whenever they or the table do.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_sink.h"
#include "library/signature.h"
#include "library/signing.h"
#include "library/verify.h"

namespace qel::json {
class Writer;
}

struct qel_pkg_file;

namespace qel::library {

constexpr int SIGNATURE_MODULE_VERSION = 1;
constexpr char SIGNATURE_MODULE_FILE[] = "vexl-signature.so";
// The module's one export, returning its table.
constexpr char SIGNATURE_MODULE_ENTRY[] = "vexl_signature_module";

struct SignatureModule {
  int version;  // SIGNATURE_MODULE_VERSION
  void (*check_signatures)(const char* path, const char* trust_file, std::vector<VerifyProblem>& problems,
                           std::vector<std::string>& notes);
  std::optional<SignerSummary> (*summarise_signature)(std::string_view section_bytes);
  std::optional<std::string> (*make_signature_section)(const SignRequest& request, qel::base::TextSink& out);
};

// The module, loaded at the first call; null after a message on `out` that
// names the path and the loader's reason.
const SignatureModule* load_signature_module(qel::base::TextSink& out);

// verify: the signatures of `path`, through the module when the file or a
// package stored in it is signed or a trust file is given; false after the
// message on `messages` when the module cannot be loaded.
bool check_file_signatures(const char* path, const char* trust_file, std::vector<VerifyProblem>& problems,
                           std::vector<std::string>& notes, qel::base::TextSink& messages);

// list -json: the signer of a signed library, through the module, read
// before the document is begun; false after the message on `messages`
// when the module cannot be loaded.
bool read_library_signer(qel_pkg_file* pkg, std::optional<SignerSummary>& signer, qel::base::TextSink& messages);
// A "signature" member with the signer and the signing time, when there is one.
void write_signature_member(qel::json::Writer& json, const std::optional<SignerSummary>& signer);

}  // namespace qel::library

extern "C" const qel::library::SignatureModule* vexl_signature_module(void);
