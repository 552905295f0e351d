#include "efi/efi_spec_c.h"

#include <cassert>
#include <cstdio>
#include <exception>
#include <new>

#include "efi/EFISpec.h"
#include "base/standard_sinks.h"
#include "efi/EFISpecXmlLoader.h"

using qel::efi::EFIElem;
using qel::efi::EFISpec;

namespace {

// The assert catches null only; a component pointer passed here by mistake would be cast all the
// same.
EFISpec* spec_of(void* handle) {
  assert(handle != nullptr);
  return static_cast<EFISpec*>(handle);
}

const EFIElem* elem_of(void* elem) {
  assert(elem != nullptr);
  return static_cast<const EFIElem*>(elem);
}

}  // namespace

extern "C" {

// A host in C cannot catch an exception: it becomes a failed load.
void* load_efi_spec_file(const char* filename) {
  const char* reason = "Out of memory";
  try {
    return qel::efi::load_spec_file_reporting(filename, qel::base::standard_sinks());
  } catch (const std::bad_alloc&) {
  } catch (const std::exception& e) {
    reason = e.what();
  }
  std::fputs(qel::efi::LOAD_FAILED, stdout);
  std::fputs(reason, stdout);
  std::fputc('\n', stdout);
  return nullptr;
}

void free_efi_spec_handle(void* handle) { delete static_cast<EFISpec*>(handle); }

int get_num_efi_elems(void* handle) { return spec_of(handle)->get_num_efi_elems(); }

void* get_efi_elem(void* handle, int index) { return spec_of(handle)->get_efi_elem(index); }

const char* get_function_name(void* elem) { return elem_of(elem)->get_function_name().c_str(); }

const char* get_module_name(void* elem) { return elem_of(elem)->get_module_name().c_str(); }

int get_num_c_model_files(void* elem) {
  return static_cast<int>(elem_of(elem)->get_num_c_model_files());
}

int get_num_source_files(void* elem) {
  return static_cast<int>(elem_of(elem)->get_num_requirements());
}

const char* get_c_model_file(void* elem, int index) {
  return elem_of(elem)->get_c_model_file(index).c_str();
}

const char* get_source_file(void* elem, int index) {
  return elem_of(elem)->get_requirement(index).c_str();
}

}  // extern "C"
