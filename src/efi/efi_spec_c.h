/* Plain functions with unmangled names over a loaded HDL component
 * specification. The handle and the component pointers are opaque; every
 * returned text is borrowed from the handle and valid until it is freed.
 *
 * Several threads may load and read specifications at once, each its own;
 * the messages of loads in different threads may come out interleaved on
 * standard output. No exception leaves these functions: a load that runs out
 * of memory fails as any failed load does. */
#ifndef QEL_EFI_SPEC_C_H
#define QEL_EFI_SPEC_C_H

#ifdef __cplusplus
extern "C" {
#endif

/* Loads and checks the specification, printing its diagnostics on standard
 * output; null on any failure. */
void* load_efi_spec_file(const char* filename);
/* Destroys the specification and its components; null is ignored. */
void free_efi_spec_handle(void* handle);

int get_num_efi_elems(void* handle);
/* Component `index`, 0-based. */
void* get_efi_elem(void* handle, int index);

const char* get_function_name(void* elem);
const char* get_module_name(void* elem);
int get_num_c_model_files(void* elem);
/* The number of requirement (HDL source) files. */
int get_num_source_files(void* elem);
/* File names exactly as the specification writes them. */
const char* get_c_model_file(void* elem, int index);
const char* get_source_file(void* elem, int index);

#ifdef __cplusplus
}
#endif

#endif
