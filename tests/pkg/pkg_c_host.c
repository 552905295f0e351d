/* A host of the package container's C interface, written in C: it prepares
 * packages in the folder given, then calls the function it is named in a
 * loop, under an address-space limit a little above what the process holds,
 * until the function fails or ATTEMPTS calls have been made. It prints
 * "failed" when the function returned its failure, "held" when it never did,
 * and exits 0 either way: an exception that escaped would end it with SIGABRT
 * instead.
 *
 * Usage: qel-pkg-c-host FUNCTION FOLDER */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include "pkg/qel_pkg.h"

#define SECTIONS 18000
#define ATTEMPTS 20000
#define MARGIN (64 * 1024)
#define SHOW QEL_PKG_SHOW_ERROR

static char many[4096];
static char outer[4096];
static char data[4096];
static char output[4096];

static void fail(const char* what) {
  fprintf(stderr, "qel-pkg-c-host: %s\n", what);
  exit(2);
}

static void path_in(char* path, const char* folder, const char* name) {
  snprintf(path, 4096, "%s/%s", folder, name);
}

/* A created package of SECTIONS one-byte sections, left open. */
static qel_pkg_file* create_many(const char* path) {
  static const char byte = 'b';
  char name[16];
  int i;
  qel_pkg_file* pkg = qel_pkg_open_file(path, QEL_PKG_READ_WRITE | QEL_PKG_CREATE | SHOW);
  if (!pkg) fail("cannot create a package");
  for (i = 0; i < SECTIONS; ++i) {
    snprintf(name, sizeof name, "s%05d", i);
    if (!qel_pkg_add_data_section(pkg, name, &byte, 1)) fail("cannot add a section");
  }
  return pkg;
}

static void prepare(const char* folder) {
  FILE* file;
  qel_pkg_file* pkg;
  path_in(many, folder, "many.vexo");
  path_in(outer, folder, "outer.vexo");
  path_in(data, folder, "data.bin");
  path_in(output, folder, "out.bin");
  if (!qel_pkg_close_file(create_many(many))) fail("cannot write a package");
  pkg = qel_pkg_open_file(outer, QEL_PKG_READ_WRITE | QEL_PKG_CREATE | SHOW);
  if (!pkg || !qel_pkg_add_data_section_from_file(pkg, "inner", many) || !qel_pkg_close_file(pkg))
    fail("cannot write the outer package");
  file = fopen(data, "w");
  if (!file || fputs("data", file) < 0 || fclose(file) != 0) fail("cannot write a file");
}

static void limit_address_space(void) {
  unsigned long pages = 0;
  struct rlimit limit;
  FILE* statm = fopen("/proc/self/statm", "r");
  if (!statm || fscanf(statm, "%lu", &pages) != 1) fail("cannot read /proc/self/statm");
  fclose(statm);
  limit.rlim_cur = limit.rlim_max = pages * (unsigned long)sysconf(_SC_PAGESIZE) + MARGIN;
  if (setrlimit(RLIMIT_AS, &limit) != 0) fail("cannot limit the address space");
}

static qel_pkg_file* open_many(int mode) {
  qel_pkg_file* pkg = qel_pkg_open_file(many, mode | SHOW);
  if (!pkg) fail("cannot open the package");
  return pkg;
}

/* Calls the function once; 1 when it returned its failure. Handles and
 * buffers are not released: memory is what the run is meant to use up. */
static int call_failed(const char* function, qel_pkg_file* pkg, const void* image, size_t image_size, int attempt) {
  char name[16];
  char buffer[64];
  const char* transient = NULL;
  size_t size = 0;
  snprintf(name, sizeof name, "n%06d", attempt);
  if (strcmp(function, "open_file") == 0) return qel_pkg_open_file(many, QEL_PKG_READ_ONLY | SHOW) == NULL;
  if (strcmp(function, "open_file_from_memory") == 0)
    return qel_pkg_open_file_from_memory(image, image_size, SHOW) == NULL;
  if (strcmp(function, "open_embedded_package") == 0) return qel_pkg_open_embedded_package(pkg, "inner", SHOW) == NULL;
  if (strcmp(function, "close_file") == 0) return !qel_pkg_close_file(pkg);
  if (strcmp(function, "add_data_section") == 0) return !qel_pkg_add_data_section(pkg, name, "x", 1);
  if (strcmp(function, "add_data_section_from_file") == 0) return !qel_pkg_add_data_section_from_file(pkg, name, data);
  if (strcmp(function, "read_file_into_buffer") == 0) return qel_pkg_read_file_into_buffer(many, &size) == NULL;
  if (strcmp(function, "section_exists") == 0) return !qel_pkg_section_exists(pkg, "s00001", &size);
  if (strcmp(function, "read_section") == 0) return !qel_pkg_read_section(pkg, "s00001", buffer, sizeof buffer);
  if (strcmp(function, "read_section_transient") == 0) return !qel_pkg_read_section_transient(pkg, "s00001", &transient);
  if (strcmp(function, "read_section_into_file") == 0) return !qel_pkg_read_section_into_file(pkg, "s00001", output);
  if (strcmp(function, "update_section") == 0) return !qel_pkg_update_section(pkg, "s00001", "y", 1);
  if (strcmp(function, "update_section_from_file") == 0) return !qel_pkg_update_section_from_file(pkg, "s00001", data);
  if (strcmp(function, "section_names") == 0) return !qel_pkg_section_names(pkg, buffer, sizeof buffer);
  if (strcmp(function, "list_file_sections") == 0) return !qel_pkg_list_file_sections(pkg);
  fail("unknown function");
  return 0;
}

int main(int argc, char** argv) {
  const char* function;
  qel_pkg_file* pkg = NULL;
  char* image = NULL;
  size_t image_size = 0;
  int attempt;
  if (argc != 3) fail("usage: qel-pkg-c-host FUNCTION FOLDER");
  function = argv[1];
  prepare(argv[2]);
  if (strcmp(function, "open_file_from_memory") == 0) {
    image = qel_pkg_read_file_into_buffer(many, &image_size);
    if (!image) fail("cannot read the package");
  } else if (strcmp(function, "open_embedded_package") == 0) {
    pkg = qel_pkg_open_file(outer, QEL_PKG_READ_ONLY | SHOW);
  } else if (strncmp(function, "add_", 4) == 0) {
    pkg = qel_pkg_open_file(output, QEL_PKG_READ_WRITE | QEL_PKG_CREATE | SHOW);
  } else if (strcmp(function, "close_file") == 0) {
    pkg = create_many(output);
  } else if (strncmp(function, "update_", 7) == 0) {
    pkg = open_many(QEL_PKG_READ_WRITE);
  } else if (strncmp(function, "open_", 5) != 0 && strcmp(function, "read_file_into_buffer") != 0) {
    pkg = open_many(QEL_PKG_READ_ONLY);
  }
  limit_address_space();
  for (attempt = 0; attempt < ATTEMPTS; ++attempt) {
    if (call_failed(function, pkg, image, image_size, attempt)) {
      puts("failed");
      return 0;
    }
    if (strcmp(function, "close_file") == 0) break;
  }
  puts("held");
  return 0;
}
