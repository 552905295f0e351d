/* A program of another project that uses the installed C interfaces:
 *   vexl_consumer <spec.xml> <package.vexo>
 * prints the components of the specification, the sections of the package
 * and its component header, and the locator's architecture name. */
#include <stdio.h>
#include <stdlib.h>

#include <efi_spec_c.h>
#include <qel_holt_entry.h>
#include <qel_pkg.h>

static int print_spec(const char* spec_path) {
  void* spec = load_efi_spec_file(spec_path);
  if (!spec) return 0;
  for (int i = 0; i < get_num_efi_elems(spec); i++) {
    void* elem = get_efi_elem(spec, i);
    printf("component %s: %d source files, %d C model files\n", get_function_name(elem),
           get_num_source_files(elem), get_num_c_model_files(elem));
  }
  free_efi_spec_handle(spec);
  return 1;
}

static int print_package(const char* package_path) {
  qel_pkg_file* pkg = qel_pkg_open_file(package_path, QEL_PKG_READ_ONLY | QEL_PKG_SHOW_ERROR);
  if (!pkg) return 0;
  char names[4096];
  size_t header_size = 0;
  int ok = qel_pkg_section_names(pkg, names, sizeof names) &&
           qel_pkg_section_exists(pkg, ".comp_header", &header_size);
  char* header = ok ? malloc(header_size + 1) : NULL;
  ok = header && qel_pkg_read_section(pkg, ".comp_header", header, header_size + 1);
  if (ok) printf("sections:\n%s\nheader:\n%s\n", names, header);
  free(header);
  qel_pkg_close_file(pkg);
  return ok;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: vexl_consumer <spec.xml> <package.vexo>\n");
    return 2;
  }
  if (!print_spec(argv[1]) || !print_package(argv[2])) return 1;
  printf("architecture: %s\n", qel_holt_entry_current_arch());
  return 0;
}
