// What any reader built on tinyxml2 must do with a board file: parse it with
// the board reader's settings, read every element name, attribute name and
// attribute value once (tinyxml2 decodes each on its first read), and delete
// the document. Its time is the floor under vexl-boardspec's. With
// --parse-only nothing is read: tinyxml2's parse and deletion alone.
#include <cstdio>
#include <cstring>

#include <tinyxml2.h>

namespace {

// Summed so that the reads are not optimised away.
unsigned long l_read_elements(const tinyxml2::XMLElement* elem) {
  unsigned long sum = 0;
  for (; elem != nullptr; elem = elem->NextSiblingElement()) {
    sum += static_cast<unsigned char>(elem->Value()[0]);
    for (const tinyxml2::XMLAttribute* attr = elem->FirstAttribute(); attr != nullptr; attr = attr->Next())
      sum += static_cast<unsigned char>(attr->Name()[0]) + static_cast<unsigned char>(attr->Value()[0]);
    sum += l_read_elements(elem->FirstChildElement());
  }
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  const bool parse_only = argc == 3 && std::strcmp(argv[1], "--parse-only") == 0;
  if (argc != 2 && !parse_only) {
    std::fprintf(stderr, "usage: boardspec_parse_floor [--parse-only] <board_spec.xml>\n");
    return 2;
  }
  const char* path = argv[argc - 1];
  tinyxml2::XMLDocument* doc = new tinyxml2::XMLDocument(true, tinyxml2::PRESERVE_WHITESPACE);
  const bool parsed = doc->LoadFile(path) == tinyxml2::XML_SUCCESS;
  const unsigned long sum = parsed && !parse_only ? l_read_elements(doc->RootElement()) : 1;
  delete doc;
  return parsed && sum != 0 ? 0 : 1;
}
