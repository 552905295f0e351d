#ifndef QEL_XML_DOCUMENT_HEAP_H
#define QEL_XML_DOCUMENT_HEAP_H

namespace qel::xml {

// Readies the heap for the document of the XML file at `path`. A big file
// becomes hundreds of thousands of small blocks, and faulting them in one
// 4 KiB page at a time costs more than parsing them; where the kernel gives
// transparent huge pages on request, the heap grows once, by about what the
// document and its model will take, on 2 MiB pages. It changes the process's
// allocator settings, so programs call it, not the libraries they use. Does
// nothing for a small or unreadable file, or without the C library's or the
// kernel's means.
void prepare_heap_for_document(const char* path);

}  // namespace qel::xml

#endif
