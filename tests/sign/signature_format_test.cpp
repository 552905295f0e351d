// The signature section's framing and its manifest are read strictly: one
// spelling of each, so that no two sections read as the same signature.
#include <gtest/gtest.h>

#include <string>

#include "library/signature.h"

namespace qel::library {
namespace {

const std::string DIGEST(64, 'a');

TEST(SignatureFormat, SectionFramingIsReadStrictly) {
  struct Case {
    const char* what;
    std::string bytes;
    bool accepted;
  };
  const std::string manifest = "manifest 1\n";
  const std::vector<Case> cases = {
      {"sound", "vexl-signature 1\nmanifest 11\n" + manifest + "cms 3\nabc", true},
      {"empty parts", "vexl-signature 1\nmanifest 0\ncms 0\n", true},
      {"other version", "vexl-signature 2\nmanifest 0\ncms 0\n", false},
      {"bytes after the signature", "vexl-signature 1\nmanifest 0\ncms 0\nx", false},
      {"cut signature", "vexl-signature 1\nmanifest 0\ncms 4\nabc", false},
      {"leading zero", "vexl-signature 1\nmanifest 00\ncms 0\n", false},
      {"sign before a length", "vexl-signature 1\nmanifest +0\ncms 0\n", false},
      {"no cms", "vexl-signature 1\nmanifest 0\n", false},
      {"parts swapped", "vexl-signature 1\ncms 0\nmanifest 0\n", false},
      {"nothing", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    const auto parts = parse_signature_section(c.bytes, error);
    EXPECT_EQ(parts.has_value(), c.accepted) << error;
    if (parts) {
      EXPECT_EQ(signature_section_bytes(parts->manifest, parts->cms), c.bytes);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(SignatureFormat, ManifestLinesKeepNamesWithBlanksAndRefuseOtherSpellings) {
  const std::string line = DIGEST + " 1 12 .source.rtl/my file.v\n";
  std::string error;
  const auto entries = parse_manifest("manifest 1\n" + line, error);
  ASSERT_TRUE(entries) << error;
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, ".source.rtl/my file.v");
  EXPECT_EQ((*entries)[0].type, 1u);
  EXPECT_EQ((*entries)[0].size, 12u);
  EXPECT_EQ(manifest_text(*entries), "manifest 1\n" + line);

  for (const std::string& bad : {std::string(63, 'a') + " 1 12 x\n", std::string(64, 'A') + " 1 12 x\n",
                                 DIGEST + " 1 012 x\n", DIGEST + " 1 12 \n", DIGEST + " 1 12 x",
                                 DIGEST + " 4294967296 1 x\n", DIGEST + " 1  12 x\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_manifest("manifest 1\n" + bad, error));
    EXPECT_EQ(error, "manifest line 2 is not \"<sha256> <type> <size> <name>\"");
  }
  EXPECT_FALSE(parse_manifest("manifest 2\n", error));
}

}  // namespace
}  // namespace qel::library
