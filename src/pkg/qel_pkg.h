/* Package container: ELF files used as containers of named data sections.
 *
 * Every operation takes an opaque handle and returns 1 for success and 0 for
 * failure (or a pointer / null). Diagnostics are printed according to the show
 * mode chosen at open time: errors on standard error, progress on standard
 * output.
 *
 * Section data handed to qel_pkg_add_data_section and qel_pkg_update_section
 * is not copied: it must stay valid and unchanged until qel_pkg_close_file,
 * which writes it. A section added from a file is not read either: the file
 * is copied into place at close, and must keep its size until then (a close
 * that finds it changed fails).
 *
 * A package that an open with QEL_PKG_CREATE makes exists only from its close
 * on. Its contents go to a temporary file in the package's folder, which the
 * close flushes and renames over the name, so that the name holds the old
 * file (or nothing) or the whole new one whatever happens meanwhile. Until the
 * close a host sees no file of that name (stat gives ENOENT), or the old file,
 * which a reader that has it open keeps reading after the close too; a process
 * that ends without closing leaves the name as it was. Where the file system
 * offers unnamed files the temporary file has no name until the close, which
 * names it ".<name>.XXXXXX" for the moment of the rename; elsewhere it has
 * that hidden name from the open. One left by a writer that was killed is
 * removed by the next writer of the same package.
 *
 * Threads: the functions may be called by several threads at once, each on
 * handles of its own (a package opened inside another belongs to the outer
 * package's handle) and on files no other thread writes. A handle is used by
 * one thread at a time. Two creating opens of one name each write a whole
 * file, and the last close wins. The functions install no signal handler and
 * no exit action, and change no signal disposition: a host that is killed
 * or interrupted during a close may leave the hidden file behind.
 *
 * A function that runs out of memory fails as its other failures do, with
 * their message where it prints one: no C++ exception reaches the caller.
 */
#ifndef QEL_PKG_H
#define QEL_PKG_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qel_pkg_file qel_pkg_file;

/* Open mode bits: exactly one of read-only and read-write, optionally create
 * (with read-write only), and any of the show bits. */
#define QEL_PKG_READ_ONLY 0x1
#define QEL_PKG_READ_WRITE 0x2
#define QEL_PKG_CREATE 0x4
#define QEL_PKG_SHOW_ERROR 0x100
#define QEL_PKG_SHOW_INFO 0x200

/* Size of the section-name table of a created package, and of the unnamed
 * zero-filled section added at creation. */
#define QEL_PKG_STRING_TABLE_SIZE 131072
#define QEL_PKG_SECTION_ALIGN 128

/* The file name is referenced, not copied: it must outlive the handle.
 *
 * A read-write open of an existing package (without QEL_PKG_CREATE) holds an
 * advisory lock (flock) on the file until qel_pkg_close_file, so that no
 * update is lost: a second read-write open of the same file, by this process
 * or another, fails with "Couldn't open <file>: it is open read-write in
 * another handle or process" (with QEL_PKG_SHOW_ERROR). Read-only and
 * creating opens take no lock and are not stopped by one; a creating open
 * writes a whole new file, and the last close wins. On a file system without
 * locks the open goes ahead without one. */
qel_pkg_file* qel_pkg_open_file(const char* file_name, int mode);
/* A read-only package over an ELF image in the caller's memory, which must
 * stay valid and unchanged until the package is closed. */
qel_pkg_file* qel_pkg_open_file_from_memory(const void* data, size_t size, int mode);
/* A read-only package over the named section of an open package, which holds
 * a package of its own. Its sections are read from the outer package's file
 * as they are asked for: only its headers and name table are held in memory.
 * The outer package must stay open until this one is closed. Null when the
 * section is missing, empty or not a package. */
qel_pkg_file* qel_pkg_open_embedded_package(qel_pkg_file* pkg, const char* name, int mode);
/* Writes a changed package and releases the handle. Returns 1 when everything
 * that had to be written reached the file (and for a null handle), 0 when
 * writing, flushing or closing failed. */
int qel_pkg_close_file(qel_pkg_file* pkg);

int qel_pkg_add_data_section(qel_pkg_file* pkg, const char* name, const void* data, size_t size);
int qel_pkg_add_data_section_from_file(qel_pkg_file* pkg, const char* name, const char* path);
/* The whole file in a buffer from malloc (the caller frees it), its size
 * through size_out; null on failure. */
char* qel_pkg_read_file_into_buffer(const char* path, size_t* size_out);

int qel_pkg_section_exists(qel_pkg_file* pkg, const char* name, size_t* size_out);
/* Copies the data and a terminating zero byte: the buffer must hold at least
 * one byte more than the section. */
int qel_pkg_read_section(qel_pkg_file* pkg, const char* name, char* buffer, size_t buffer_size);
/* The section's data inside the open package, valid until it is closed. */
int qel_pkg_read_section_transient(qel_pkg_file* pkg, const char* name, const char** data_out);
int qel_pkg_read_section_into_file(qel_pkg_file* pkg, const char* name, const char* path);
int qel_pkg_update_section(qel_pkg_file* pkg, const char* name, const void* data, size_t size);
int qel_pkg_update_section_from_file(qel_pkg_file* pkg, const char* name, const char* path);

/* Names of the sections other than the name table and the unnamed one,
 * separated by newlines and ended by a zero byte. */
int qel_pkg_section_names(qel_pkg_file* pkg, char* buffer, size_t buffer_size);
int qel_pkg_list_file_sections(qel_pkg_file* pkg);
void qel_pkg_set_show_mode(qel_pkg_file* pkg, int mode);

/* Reserved; they do nothing and return 0. */
int qel_pkg_pack(void);
int qel_pkg_unpack(void);
int qel_pkg_unpack_buffer(void);

#ifdef __cplusplus
}
#endif

#endif /* QEL_PKG_H */
