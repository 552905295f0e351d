/* A host program in C that calls the HDL specification and locator
 * functions of libvexl with no memory left, so that any allocation they make
 * fails, and then again with memory:
 *   vexl-oom-host <spec.xml>
 * prints one line for each call of its table, with what the call gave, and
 * the messages the calls print themselves; a call that lets an exception out
 * ends the program instead. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#include "efi/efi_spec_c.h"
#include "entry/qel_holt_entry.h"

/* Blocks of all the memory the address-space limit leaves, each holding a
 * pointer to the one before. */
static void* g_blocks = NULL;

static void exhaust_memory(void) {
  size_t size;
  for (size = (size_t)1 << 24; size >= sizeof(void*); size /= 2) {
    void* block;
    while ((block = malloc(size)) != NULL) {
      *(void**)block = g_blocks;
      g_blocks = block;
    }
  }
}

static void release_memory(void) {
  while (g_blocks) {
    void* block = g_blocks;
    g_blocks = *(void**)block;
    free(block);
  }
}

static const char* g_spec;
static void* g_handle;

static void notify(const char* message, void* user) {
  (void)user;
  printf("[%s] ", message);
}

static const char* load(void) {
  g_handle = load_efi_spec_file(g_spec);
  return g_handle ? "handle" : "null";
}

static const char* function_name(void) { return get_function_name(get_efi_elem(g_handle, 0)); }

static const char* source_file(void) { return get_source_file(get_efi_elem(g_handle, 0), 0); }

static const char* release(void) {
  free_efi_spec_handle(g_handle);
  g_handle = NULL;
  return "freed";
}

static const char* find_sdk(void) {
  static char path[QEL_HOLT_ENTRY_PATH_MAX];
  const char* found;
  strcpy(path, "not cleared");
  /* Tracing, the locator keeps its trace lines, which takes memory. */
  qel_holt_entry_debug_more();
  found = qel_holt_entry_find("/nowhere/bin/vexl", QEL_HOLT_ENTRY_SDK, path, sizeof path, notify, NULL);
  qel_holt_entry_debug_less();
  return found ? found : path[0] ? path : "null, cleared";
}

struct call {
  const char* name;
  const char* (*run)(void);
  int without_memory;
};

static const struct call CALLS[] = {
    {"load_efi_spec_file", load, 1},
    {"load_efi_spec_file", load, 0},
    {"get_function_name", function_name, 1},
    {"get_source_file", source_file, 1},
    {"free_efi_spec_handle", release, 1},
    {"qel_holt_entry_find", find_sdk, 1},
};

int main(int argc, char** argv) {
  struct rlimit limit = {(rlim_t)256 << 20, (rlim_t)256 << 20};
  size_t i;
  if (argc != 2) {
    fprintf(stderr, "usage: vexl-oom-host <spec.xml>\n");
    return 2;
  }
  g_spec = argv[1];
  if (setrlimit(RLIMIT_AS, &limit) != 0) {
    perror("setrlimit");
    return 2;
  }
  /* Standard output gets its buffer while there is memory. */
  setvbuf(stdout, NULL, _IOLBF, 0);
  printf("start\n");
  for (i = 0; i < sizeof CALLS / sizeof *CALLS; ++i) {
    const char* result;
    printf("%s %s: ", CALLS[i].name, CALLS[i].without_memory ? "without memory" : "with memory");
    if (CALLS[i].without_memory) exhaust_memory();
    result = CALLS[i].run();
    release_memory();
    printf("%s\n", result);
  }
  return 0;
}
