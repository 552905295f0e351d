// The signing module's one export.
#include "library/signature_module.h"

namespace {

constexpr qel::library::SignatureModule TABLE = {
    qel::library::SIGNATURE_MODULE_VERSION,
    qel::library::check_signatures,
    qel::library::summarise_signature,
    qel::library::make_signature_section,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const qel::library::SignatureModule* vexl_signature_module(void) {
  return &TABLE;
}
