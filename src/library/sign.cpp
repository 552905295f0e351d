// The sign command: adds a signature section to a package or a library, or
// replaces the one there, through the container's one commit. The key, the
// certificates and the signature are the signing module's.
#include <cstring>
#include <optional>
#include <string>

#include "base/text_sink.h"
#include "library/command_support.h"
#include "library/commands.h"
#include "library/signature.h"
#include "library/signature_module.h"
#include "pkg/pkg_discard.h"
#include "pkg/qel_pkg.h"

namespace qel::library {
namespace {

struct SignOptions : SignRequest {
  const char* output = nullptr;
};

bool parse_options(int argc, char* argv[], SignOptions& options, qel::base::TextSink& out) {
  const struct {
    const char* name;
    const char** slot;
  } named[] = {{"-key", &options.key},       {"-cert", &options.cert}, {"-chain", &options.chain},
               {"-passin", &options.passin}, {"-o", &options.output}};
  for (int i = 2; i < argc; ++i) {
    bool taken = false;
    for (const auto& option : named) {
      if (std::strcmp(argv[i], option.name) != 0) continue;
      if (i + 1 >= argc) {
        out.print("Error: argument %s is given without value!\n", option.name);
        return false;
      }
      *option.slot = argv[++i];
      taken = true;
    }
    if (taken) continue;
    if (argv[i][0] == '-' || options.file) return false;
    options.file = argv[i];
  }
  return options.key && options.cert && options.file;
}

bool write_signature(const SignOptions& options, const std::string& section, qel::base::TextSink& out) {
  const char* output = options.output && std::strcmp(options.output, options.file) != 0 ? options.output : nullptr;
  qel_pkg_file* pkg = pkg_open_file_as(options.file, output, QEL_PKG_READ_WRITE | default_show_mode);
  if (!pkg) {
    out.print("Error: Cannot open %s for signing\n", options.file);
    return false;
  }
  const bool signed_before = qel_pkg_section_exists(pkg, SIGNATURE_SECTION, nullptr);
  const bool stored = signed_before ? qel_pkg_update_section(pkg, SIGNATURE_SECTION, section.data(), section.size())
                                    : qel_pkg_add_data_section(pkg, SIGNATURE_SECTION, section.data(), section.size());
  if (!stored) {
    // The checks that refuse a section come before any change: nothing is written.
    qel_pkg_close_file(pkg);
    out.print("Error: Cannot add section %s to %s\n", SIGNATURE_SECTION, options.file);
    return false;
  }
  if (!qel_pkg_close_file(pkg)) {
    out.print("Error: Cannot write %s\n", output ? output : options.file);
    return false;
  }
  return true;
}

}  // namespace
}  // namespace qel::library

int sign_package_or_library(int argc, char* argv[], bool /*verbose*/, const qel::base::Sinks& sinks) {
  qel::library::SignOptions options;
  if (!qel::library::parse_options(argc, argv, options, sinks.out)) {
    show_help(argv[0], "sign", sinks.out);
    return 1;
  }
  const qel::library::SignatureModule* module = qel::library::load_signature_module(sinks.out);
  if (!module) return 1;
  std::optional<std::string> section = module->make_signature_section(options, sinks.out);
  return section && qel::library::write_signature(options, *section, sinks.out) ? 0 : 1;
}
