// The HDL component reader with its file checks: the input is a
// specification, then after a zero byte the text of a source file, then
// after another the text of a C model. Both files sit beside the
// specification in a scratch folder, under the names "source.v" and
// "model.cl", with "empty.v" and a folder "rtl" for the names that must fail.
#include <memory>

#include "efi/EFISpec.h"
#include "efi/EFISpecXmlLoader.h"
#include "efi/efi_spec_c.h"
#include "fuzz_support.h"

#include <sys/stat.h>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qel::fuzz::silence_stdout();
  qel::fuzz::write_scratch_file("empty.v", "");
  mkdir(qel::fuzz::scratch_path("rtl").c_str(), 0755);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> parts = qel::fuzz::split_input(data, size, 3);
  qel::fuzz::write_scratch_file("spec.xml", parts[0]);
  qel::fuzz::write_scratch_file("source.v", parts[1]);
  qel::fuzz::write_scratch_file("model.cl", parts[2]);
  const std::string spec_path = qel::fuzz::scratch_path("spec.xml");

  qel::efi::EFISpecXmlLoader loader(false, true);
  std::unique_ptr<qel::efi::EFISpec> spec(loader.load_file(spec_path.c_str()));
  // The C interface over the same file, with each accessor on what it loaded.
  void* handle = load_efi_spec_file(spec_path.c_str());
  // It also refuses a file without components, which the loader accepts.
  if (handle && !spec) __builtin_trap();
  for (int i = 0; handle && i < get_num_efi_elems(handle); ++i) {
    void* elem = get_efi_elem(handle, i);
    (void)get_function_name(elem);
    (void)get_module_name(elem);
    for (int k = 0; k < get_num_c_model_files(elem); ++k) (void)get_c_model_file(elem, k);
    for (int k = 0; k < get_num_source_files(elem); ++k) (void)get_source_file(elem, k);
  }
  free_efi_spec_handle(handle);
  // From memory there is no folder: the same text without its file checks.
  qel::efi::EFISpecXmlLoader memory_loader(false, false);
  std::unique_ptr<qel::efi::EFISpec> from_memory(memory_loader.load_xml(parts[0].c_str()));
  return 0;
}
