// Reading the IR listing: function definitions, the kernel list, kernel node
// lines, and the 4094-character pieces a long line is read in.
#include <gtest/gtest.h>

#include <cstdio>

#include "library/create.h"

namespace {

struct Lists {
  std::vector<std::string> functions;
  std::vector<std::string> kernels;
};

// Puts the listing in an anonymous temporary file because the parser reads from a FILE stream.
// fclose also removes that file.
Lists parse(const std::string& listing) {
  Lists lists;
  FILE* stream = tmpfile();
  if (!stream) throw std::runtime_error("tmpfile");
  std::fwrite(listing.data(), 1, listing.size(), stream);
  // Without this the parser would start at the end of what was just written and find nothing.
  std::rewind(stream);
  // Kernels come before functions in the argument list. Both are vectors of strings, so swapping
  // them would still compile.
  extract_function_and_kernel_lists(stream, lists.kernels, lists.functions, false);
  std::fclose(stream);
  return lists;
}

using Names = std::vector<std::string>;

TEST(Listing, FunctionDefinitions) {
  struct Case {
    const char* name;
    std::string listing;
    Names functions;
  };
  // A definition counts only if "define" starts the line, and its name is what lies between the
  // first @ and the first (. When the ( comes first, or nothing lies between them, the line adds
  // no name.
  const Case cases[] = {
      {"name between the first @ and the first (", "define internal i32 @h.1(i32 %x) #0 {\n", {"h.1"}},
      {"later @ and ( are not used", "define void @f(i8* @g, i32 (i32)* %p) {\n", {"f"}},
      {"every define line in order", "define void @b() {\n}\ndefine void @a() {\n", {"b", "a"}},
      {"last line without newline", "define void @last()", {"last"}},
      {"declarations and indented lines", "declare void @ext()\n  define void @inner()\n; define void @c()\n", {}},
      {"without ( or @", "define void @nothing\ndefine void nowhere()\n", {}},
      {"( before @ or no name", "define void (@x)\ndefine void @()\n", {}},
      {"define lines after a kernel list", "!qel.opencl.kernels = !{!0}\ndefine void @after() {\n", {"after"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lists lists = parse(c.listing);
    EXPECT_EQ(lists.functions, c.functions);
    EXPECT_EQ(lists.kernels, Names{});
  }
}

TEST(Listing, KernelsAreNamedByTheNodesTheKernelListRefersTo) {
  // The text right before a kernel's name in its node line; the name runs from here to the closing
  // quote.
  const std::string prefix = "metadata !\"name\", metadata !\"";
  struct Case {
    const char* name;
    std::string listing;
    Names kernels;
  };
  // The list line gives node numbers, and a kernel is added when a listed node is met further
  // down. So !{!12, !3} gives three before twelve, because node 3 comes first in the listing, and
  // a node above the list line is missed. In the quote case the text after the prefix is "q"}, and
  // searching from its second character keeps the leading quote in the name.
  const Case cases[] = {
      {"nodes of the list only, in listing order",
       "!qel.opencl.kernels = !{!12, !3}\n"
       "!1 = metadata !{void ()* @one, " + prefix + "one\"}\n"
       "!3 = metadata !{void ()* @three, " + prefix + "three\"}\n"
       "!12 = metadata !{void ()* @twelve, " + prefix + "twelve\", metadata !\"other\"}\n",
       {"three", "twelve"}},
      {"a single entry ended by }", "!qel.opencl.kernels = !{!7}\n!7 = !{" + prefix + "seven\"}\n", {"seven"}},
      {"an empty kernel list", "!qel.opencl.kernels = !{}\n!0 = !{" + prefix + "zero\"}\n", {}},
      {"nodes before the kernel list", "!0 = !{" + prefix + "early\"}\n!qel.opencl.kernels = !{!0}\n", {}},
      {"the closing quote is searched from the second character",
       "!qel.opencl.kernels = !{!0}\n!0 = !{" + prefix + "\"q\"}\n", {"\"q"}},
      {"node lines that do not qualify",
       "!qel.opencl.kernels = !{!0, !1, !2, !3}\n"
       "!0=!{" + prefix + "no_space\"}\n"
       "!x1 = !{" + prefix + "not_a_number\"}\n"
       " !2 = !{" + prefix + "indented\"}\n"
       "!3 = !{metadata !\"name\", metadata !\"unclosed}\n"
       "!3 = !{metadata !\"nome\", metadata !\"other_prefix\"}\n"
       "!3 = !{" + prefix + "}\n",
       {}},
      {"list lines add up", "!qel.opencl.kernels = !{!1}\n!qel.opencl.kernels = !{!2}\n!2 = !{" + prefix + "b\"}\n"
       "!1 = !{" + prefix + "a\"}\n",
       {"b", "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lists lists = parse(c.listing);
    EXPECT_EQ(lists.kernels, c.kernels);
    // These listings have no define lines, so a name here would mean that a node line was taken
    // for a definition.
    EXPECT_EQ(lists.functions, Names{});
  }
}

TEST(Listing, KernelsAndFunctionsTogether) {
  Lists lists = parse(
      "define void @aux() {\n"
      "define void @k(i32 addrspace(1)* %out) {\n"
      "!qel.opencl.kernels = !{!0}\n"
      "!0 = metadata !{void (i32 addrspace(1)*)* @k, metadata !\"name\", metadata !\"k\"}\n");
  // A kernel's definition stays in the function list, so k is expected in both.
  EXPECT_EQ(lists.functions, (Names{"aux", "k"}));
  EXPECT_EQ(lists.kernels, Names{"k"});
}

// A longer line is read as several pieces, each taken as a line of its own.
TEST(Listing, LongLinesAreReadIn4094CharacterPieces) {
  struct Case {
    size_t filler;
    Names functions;
  };
  // A definition is seen only if it starts a piece. With 4093 fillers the first piece takes the d
  // and the next begins with "efine"; with 4095 the second begins with "xdefine". At 4094 and 8188
  // the pieces end exactly where the definition begins.
  const Case cases[] = {{4093, {}}, {4094, {"after"}}, {4095, {}}, {2 * 4094, {"after"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filler);
    EXPECT_EQ(parse(std::string(c.filler, 'x') + "define void @after()\n").functions, c.functions);
  }
  // The name is cut where the piece ends: the ( is in the next piece.
  EXPECT_EQ(parse("define void @" + std::string(5000, 'n') + "()\n").functions, Names{});
  // "define void @" takes 13 characters and "()" two, so a name of 4079 fills the piece exactly
  // and its ( is still inside.
  std::string long_name(4094 - 15, 'n');
  EXPECT_EQ(parse("define void @" + long_name + "()\n").functions, Names{long_name});
}

}  // namespace
