// Loading the signing module, and the commands' calls into it.
#include "library/signature_module.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include "json/JsonWriter.h"
#include "pkg/qel_pkg.h"

namespace qel::library {
namespace {

// ../lib/vexl-signature.so beside the folder of the running program, whose
// links are resolved: a link to the program elsewhere finds the module of
// the tree the program belongs to. Empty when the system cannot say.
std::string module_path() {
  char program[PATH_MAX];
  if (!realpath("/proc/self/exe", program)) return std::string();
  std::string path(program);
  path.resize(path.rfind('/'));
  const size_t parent = path.rfind('/');
  if (parent == std::string::npos) return std::string();
  path.resize(parent + 1);
  return path + "lib/" + SIGNATURE_MODULE_FILE;
}

std::string loader_error() {
  const char* reason = dlerror();
  return reason ? reason : "unknown error";
}

const SignatureModule* open_module(qel::base::TextSink& out) {
  const std::string path = module_path();
  if (path.empty()) {
    out.print("Error: Cannot find the signing module %s: the program's own path is unknown\n", SIGNATURE_MODULE_FILE);
    return nullptr;
  }
  // Kept loaded until the process ends.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    out.print("Error: Cannot load the signing module %s: %s\n", path.c_str(), loader_error().c_str());
    return nullptr;
  }
  dlerror();
  auto entry = reinterpret_cast<const SignatureModule* (*)()>(dlsym(module, SIGNATURE_MODULE_ENTRY));
  if (!entry) {
    out.print("Error: %s is no signing module: %s\n", path.c_str(), loader_error().c_str());
    return nullptr;
  }
  const SignatureModule* table = entry();
  if (!table || table->version != SIGNATURE_MODULE_VERSION) {
    out.print("Error: The signing module %s is of version %d; this program needs version %d\n", path.c_str(),
              table ? table->version : 0, SIGNATURE_MODULE_VERSION);
    return nullptr;
  }
  return table;
}

}  // namespace

const SignatureModule* load_signature_module(qel::base::TextSink& out) {
  static const SignatureModule* loaded = nullptr;
  if (!loaded) loaded = open_module(out);
  return loaded;
}

bool check_file_signatures(const char* path, const char* trust_file, std::vector<VerifyProblem>& problems,
                           std::vector<std::string>& notes, qel::base::TextSink& messages) {
  if (!trust_file && !signature_present(path)) return true;
  const SignatureModule* module = load_signature_module(messages);
  if (!module) return false;
  module->check_signatures(path, trust_file, problems, notes);
  return true;
}

bool read_library_signer(qel_pkg_file* pkg, std::optional<SignerSummary>& signer, qel::base::TextSink& messages) {
  size_t size = 0;
  const char* bytes = nullptr;
  if (!qel_pkg_section_exists(pkg, SIGNATURE_SECTION, &size) || size > MAX_SIGNATURE_SIZE ||
      !qel_pkg_read_section_transient(pkg, SIGNATURE_SECTION, &bytes) || !bytes)
    return true;
  const SignatureModule* module = load_signature_module(messages);
  if (!module) return false;
  signer = module->summarise_signature(std::string_view(bytes, size));
  return true;
}

void write_signature_member(qel::json::Writer& json, const std::optional<SignerSummary>& signer) {
  if (!signer) return;
  json.key("signature");
  json.begin_object();
  json.text_member("signer", signer->subject);
  json.text_member("signed_at", signer->signed_at);
  json.end_object();
}

}  // namespace qel::library
