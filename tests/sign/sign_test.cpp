// vexl-library sign and verify -trust, with certificates made here by the
// openssl command: a CA, a code signer, one whose certificate lapsed, one of
// another CA, one for servers only and an impostor with the signer's name
// and serial number. Signed files are then damaged in a table of ways, each
// of which verify must name.
#include <elf.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures.h"
#include "pkg/qel_pkg.h"
#include "pkg_test_util.h"
#include "test_support.h"

namespace qel::test {
namespace {

constexpr char SIGNATURE[] = ".qel.signature";
constexpr char SOURCE[] = ".source.rtl/f.v";
constexpr char PASS[] = "correct horse";
// 2020-09-13T12:26:40Z, inside the lapsed certificate's validity.
constexpr char IN_2020[] = "1600000000";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

bool has_line_starting(const std::string& text, const std::string& start) {
  for (const std::string& line : lines_of(text))
    if (line.compare(0, start.size(), start) == 0) return true;
  return false;
}

size_t section_index(const ElfLayout& layout, const std::string& name) {
  for (size_t i = 0; i < layout.sections.size(); ++i)
    if (layout.sections[i].name == name) return i;
  throw std::runtime_error("no section " + name);
}

class Signing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_keys = new TempDir;
    const TempDir& k = *s_keys;
    write_file(k / "ca.cnf",
               "[ca]\ndefault_ca = d\n[d]\ndatabase = " + k / "index.txt" + "\nnew_certs_dir = " + k.path() +
                   "\nserial = " + k / "serial" +
                   "\ndefault_md = sha256\npolicy = p\nunique_subject = no\n[p]\ncommonName = supplied\n"
                   "[ca_ext]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = keyCertSign,cRLSign\n"
                   "[signer_ext]\nextendedKeyUsage = codeSigning\n");
    write_file(k / "index.txt", "");
    write_file(k / "serial", "1000\n");
    write_file(k / "code.ext", "extendedKeyUsage = codeSigning\n");
    write_file(k / "server.ext", "extendedKeyUsage = serverAuth\n");
    // The CA is valid from 2019, so that a signature made in 2020 can be checked.
    request("ca", "Test CA");
    openssl({"ca", "-batch", "-config", k / "ca.cnf", "-selfsign", "-keyfile", k / "ca.key", "-in", k / "ca.csr", "-out",
             k / "ca.pem", "-extensions", "ca_ext", "-startdate", "20190101000000Z", "-enddate", "20370101000000Z",
             "-notext"});
    issue("signer", "Acme Signer", "ca", "code.ext", "4660");
    issue("impostor", "Acme Signer", "ca", "code.ext", "4660");
    issue("server", "Acme Server", "ca", "server.ext", "4661");
    openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", k / "other-ca.key", "-out",
             k / "other-ca.pem", "-subj", "/CN=Other CA", "-days", "30"});
    issue("stranger", "Stranger", "other-ca", "code.ext", "4662");
    request("lapsed", "Lapsed Signer");
    openssl({"ca", "-batch", "-config", k / "ca.cnf", "-cert", k / "ca.pem", "-keyfile", k / "ca.key", "-in",
             k / "lapsed.csr", "-out", k / "lapsed.pem", "-extensions", "signer_ext", "-startdate", "20200101000000Z",
             "-enddate", "20210101000000Z", "-notext"});
    openssl({"pkey", "-in", k / "signer.key", "-aes256", "-passout", std::string("pass:") + PASS, "-out",
             k / "locked.key"});
    write_file(k / "pass.txt", std::string(PASS) + "\n");
  }
  static void TearDownTestSuite() {
    delete s_keys;
    s_keys = nullptr;
  }

  static void openssl(std::vector<std::string> args) {
    args.insert(args.begin(), QEL_OPENSSL);
    const RunResult made = run(args);
    ASSERT_EQ(made.status, 0) << made.err;
  }
  static void request(const std::string& name, const std::string& common_name) {
    openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", key(name), "-out", *s_keys / (name + ".csr"), "-subj",
             "/O=Acme/CN=" + common_name});
  }
  static void issue(const std::string& name, const std::string& common_name, const std::string& ca,
                    const std::string& extensions, const std::string& serial) {
    request(name, common_name);
    openssl({"x509", "-req", "-in", *s_keys / (name + ".csr"), "-CA", cert(ca), "-CAkey", key(ca), "-set_serial",
             serial, "-days", "30", "-extfile", *s_keys / extensions, "-out", cert(name)});
  }
  static std::string key(const std::string& name) { return *s_keys / (name + ".key"); }
  static std::string cert(const std::string& name) { return *s_keys / (name + ".pem"); }

  void SetUp() override {
    write_hdl_package(m_dir / "f.vexo", {"f"}, {{SOURCE, "module f(input a, output b); assign b = a; endmodule\n"}});
  }

  RunResult tool(const std::vector<std::string>& args, RunOptions options = {}) {
    std::vector<std::string> argv = {program("vexl-library")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, options);
  }
  RunResult sign(const std::string& file, const std::string& signer = "signer",
                 const std::vector<std::string>& more = {}, RunOptions options = {}) {
    std::vector<std::string> args = {"sign", "-key", key(signer), "-cert", cert(signer)};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(file);
    return tool(args, options);
  }
  RunResult verify(const std::string& file, const std::string& trust = "ca") {
    if (trust.empty()) return tool({"verify", file});
    return tool({"verify", "-trust", cert(trust), file});
  }
  // The problem lines verify prints, without the notes on who signed.
  std::vector<std::string> problems(const RunResult& result) {
    std::vector<std::string> found;
    for (const std::string& line : lines_of(result.out))
      if (line.find(": signed by ") == std::string::npos) found.push_back(line);
    return found;
  }
  void signed_package() {
    const RunResult signed_now = sign(m_dir / "f.vexo");
    ASSERT_EQ(signed_now.status, 0) << signed_now.out << signed_now.err;
  }

  static TempDir* s_keys;
  TempDir m_dir;
};

TempDir* Signing::s_keys = nullptr;

TEST_F(Signing, SignedPackageVerifiesAndNamesItsSigner) {
  signed_package();
  const RunResult trusted = verify(m_dir / "f.vexo");
  EXPECT_EQ(trusted.status, 0) << trusted.out;
  const std::string note = m_dir / "f.vexo" + ": section .qel.signature: signed by CN=Acme Signer,O=Acme at ";
  EXPECT_TRUE(has_line_starting(trusted.out, note)) << trusted.out;
  EXPECT_EQ(lines_of(trusted.out).back(), "OK");
  EXPECT_EQ(trusted.out.find("origin not checked"), std::string::npos);

  const RunResult unchecked = verify(m_dir / "f.vexo", "");
  EXPECT_EQ(unchecked.status, 0);
  EXPECT_NE(unchecked.out.find("; origin not checked (no -trust)\nOK\n"), std::string::npos) << unchecked.out;
  // The sections themselves are as they were, with the signature added last.
  const std::vector<Section> sections = read_package(m_dir / "f.vexo");
  EXPECT_EQ(section_names(sections),
            (std::vector<std::string>{".dir_container", SOURCE, ".comp_header", SIGNATURE}));
}

TEST_F(Signing, RewriteWithOtherOffsetsKeepsTheSignature) {
  signed_package();
  // The first section grows, so every later one moves.
  write_file(m_dir / "prefix", std::string(300, 'd'));
  const RunResult copied = run({QEL_OBJCOPY, "--update-section", ".dir_container=" + m_dir / "prefix",
                                m_dir / "f.vexo", m_dir / "moved.vexo"});
  ASSERT_EQ(copied.status, 0) << copied.err;
  // objcopy writes its file as relocatable; a package's type is none, which
  // verify checks apart from the signature.
  std::string moved = read_file(m_dir / "moved.vexo");
  moved[16] = moved[17] = '\0';
  write_file(m_dir / "moved.vexo", moved);
  const ElfLayout before = parse_elf32(read_file(m_dir / "f.vexo"));
  const ElfLayout after = parse_elf32(read_file(m_dir / "moved.vexo"));
  ASSERT_NE(before.sections[section_index(before, SOURCE)].offset, after.sections[section_index(after, SOURCE)].offset);
  const RunResult checked = verify(m_dir / "moved.vexo");
  EXPECT_EQ(problems(checked),
            std::vector<std::string>{m_dir / "moved.vexo" + ": section .dir_container: changed since it was signed"})
      << checked.out;
}

TEST_F(Signing, UnsignedFileIsReportedOnlyWhenTrustIsAsked) {
  const RunResult plain = verify(m_dir / "f.vexo", "");
  EXPECT_EQ(plain.out, "OK\n");
  EXPECT_EQ(plain.status, 0);
  const RunResult trusted = verify(m_dir / "f.vexo");
  EXPECT_EQ(trusted.out, m_dir / "f.vexo" + ": file: not signed\n");
  EXPECT_EQ(trusted.status, 1);
}


// Changes the file's bytes in place: `edit` is given the image and the
// layout of the named section.
void edit_file(const std::string& path, const std::string& name,
               const std::function<void(std::string&, const ElfLayout&, size_t)>& edit) {
  std::string image = read_file(path);
  const ElfLayout layout = parse_elf32(image);
  edit(image, layout, section_index(layout, name));
  write_file(path, image);
}

// The section renamed in the name table, whose length is kept.
void rename_section(const std::string& path, const std::string& from, const std::string& to) {
  ASSERT_EQ(from.size(), to.size());
  edit_file(path, from, [&](std::string& image, const ElfLayout& layout, size_t index) {
    const ElfSection& names = layout.sections[layout.shstrndx];
    image.replace(names.offset + layout.sections[index].name_offset, to.size(), to);
  });
}

void edit_section_header(const std::string& path, const std::string& name, size_t field,
                         const std::function<uint32_t(uint32_t)>& change) {
  edit_file(path, name, [&](std::string& image, const ElfLayout& layout, size_t index) {
    const size_t at = layout.shoff + index * sizeof(Elf32_Shdr) + field;
    uint32_t value = 0;
    std::memcpy(&value, &image[at], sizeof value);
    value = change(value);
    std::memcpy(&image[at], &value, sizeof value);
  });
}

void flip_byte_of_section(const std::string& path, const std::string& name, size_t from_end) {
  edit_file(path, name, [&](std::string& image, const ElfLayout& layout, size_t index) {
    const ElfSection& section = layout.sections[index];
    image[section.offset + section.size - 1 - from_end] ^= 0x20;
  });
}

void add_section(const std::string& path, const std::string& name, const std::string& data) {
  qel_pkg_file* pkg = qel_pkg_open_file(path.c_str(), QEL_PKG_READ_WRITE | QEL_PKG_SHOW_ERROR);
  ASSERT_NE(pkg, nullptr);
  ASSERT_EQ(qel_pkg_add_data_section(pkg, name.c_str(), data.data(), data.size()), 1);
  ASSERT_EQ(qel_pkg_close_file(pkg), 1);
}

// The signature section with the signer's certificate replaced by the
// impostor's, which has the same name, issuer and serial number.
void swap_certificate(const std::string& path, const std::string& ours, const std::string& theirs) {
  std::string image = read_file(path);
  RunResult a = run({QEL_OPENSSL, "x509", "-in", ours, "-outform", "DER", "-out", path + ".a"});
  RunResult b = run({QEL_OPENSSL, "x509", "-in", theirs, "-outform", "DER", "-out", path + ".b"});
  ASSERT_EQ(a.status + b.status, 0);
  const std::string from = read_file(path + ".a");
  const std::string to = read_file(path + ".b");
  ASSERT_EQ(from.size(), to.size());
  const size_t at = image.find(from);
  ASSERT_NE(at, std::string::npos);
  image.replace(at, to.size(), to);
  write_file(path, image);
}

struct Tampering {
  const char* what;
  std::function<void(const std::string& path)> damage;
  // Lines verify -trust must print, the file's name and ": " before each.
  std::vector<std::string> expected;
  // With `prefix_only`, the one problem line begins with the first entry.
  bool prefix_only = false;
};

TEST_F(Signing, EveryTamperingIsNamed) {
  const std::vector<Tampering> cases = {
      {"one byte of an HDL source", [](const std::string& p) { flip_byte_of_section(p, SOURCE, 5); },
       {"section .source.rtl/f.v: changed since it was signed"}},
      {"a renamed section", [](const std::string& p) { rename_section(p, SOURCE, ".source.rtl/g.v"); },
       {"section .source.rtl/f.v: removed since it was signed",
        "section .source.rtl/g.v: added since the file was signed"}},
      {"an added section", [](const std::string& p) { add_section(p, ".source.rtl/extra.v", "module x; endmodule\n"); },
       {"section .source.rtl/extra.v: added since the file was signed"}},
      {"a removed signature", [](const std::string& p) { rename_section(p, SIGNATURE, ".qel.signatur_"); },
       {"file: not signed"}},
      {"a swapped certificate",
       [](const std::string& p) { swap_certificate(p, cert("signer"), cert("impostor")); },
       {"section .qel.signature: signature does not match its manifest: "}, true},
      {"a cut signature section",
       [](const std::string& p) {
         edit_section_header(p, SIGNATURE, offsetof(Elf32_Shdr, sh_size), [](uint32_t size) { return size - 40; });
       },
       {"section .qel.signature: not a valid signature: the section is not "}, true},
      {"a garbled signature value", [](const std::string& p) { flip_byte_of_section(p, SIGNATURE, 3); },
       {"section .qel.signature: signature does not match its manifest: "}, true},
      {"a garbled manifest", [](const std::string& p) {
         std::string image = read_file(p);
         const size_t at = image.find("manifest 1\n");
         ASSERT_NE(at, std::string::npos);
         image[at + 12] = image[at + 12] == 'a' ? 'b' : 'a';  // inside the first digest
         write_file(p, image);
       },
       {"section .qel.signature: signature does not match its manifest: "}, true},
  };
  for (const Tampering& tampering : cases) {
    SCOPED_TRACE(tampering.what);
    const std::string path = m_dir / "f.vexo";
    write_hdl_package(path, {"f"}, {{SOURCE, "module f(input a, output b); assign b = a; endmodule\n"}});
    signed_package();
    tampering.damage(path);
    const RunResult checked = verify(path);
    EXPECT_EQ(checked.status, 1) << checked.out;
    std::vector<std::string> expected;
    for (const std::string& line : tampering.expected) expected.push_back(path + ": " + line);
    const std::vector<std::string> found = problems(checked);
    if (tampering.prefix_only) {
      ASSERT_EQ(found.size(), 1u) << checked.out;
      EXPECT_EQ(found[0].compare(0, expected[0].size(), expected[0]), 0) << checked.out;
    } else {
      EXPECT_EQ(found, expected) << checked.out;
    }
  }
}

TEST_F(Signing, TrustChainValidityAndKeyUsageAreChecked) {
  struct Case {
    const char* signer;
    const char* epoch;  // null: now
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"stranger", nullptr, "signer not trusted: unable to get local issuer certificate"},
      {"server", nullptr, "signer's certificate is not for code signing (extended key usage)"},
      {"lapsed", IN_2020, "expired: certificate has expired"},
      {"lapsed", "1798761600",
       "expired: a certificate was not valid at the signing time 2027-01-01T00:00:00Z (certificate has expired)"},
      {"lapsed", "1500000000",
       "not yet valid: a certificate was not valid at the signing time 2017-07-14T02:40:00Z (certificate is not yet "
       "valid)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.signer) + " at " + (c.epoch ? c.epoch : "now"));
    write_hdl_package(m_dir / "f.vexo", {"f"}, {{SOURCE, "module f; endmodule\n"}});
    RunOptions options;
    if (c.epoch) options.set_env.push_back({"SOURCE_DATE_EPOCH", c.epoch});
    ASSERT_EQ(sign(m_dir / "f.vexo", c.signer, {}, options).status, 0);
    const RunResult checked = verify(m_dir / "f.vexo");
    EXPECT_EQ(problems(checked), std::vector<std::string>{m_dir / "f.vexo" + ": section .qel.signature: " + c.problem})
        << checked.out;
    EXPECT_EQ(checked.status, 1);
    // Without -trust only the manifest is checked, and it holds.
    EXPECT_EQ(verify(m_dir / "f.vexo", "").status, 0);
  }
}

TEST_F(Signing, RefusedKeysWriteNothingAndNeverShowThePassPhrase) {
  write_file(m_dir / "unreadable.key", "not a key\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string message;  // how the output begins
    std::string ending = "";
  };
  const std::vector<Case> cases = {
      {"key of another certificate", {"-key", key("stranger"), "-cert", cert("signer")},
       "Error: The private key in " + key("stranger") + " does not match the certificate in " + cert("signer") + "\n"},
      {"wrong pass phrase", {"-key", *s_keys / "locked.key", "-cert", cert("signer"), "-passin", "pass:wrong horse"},
       "Error: Cannot read the private key in " + *s_keys / "locked.key", " (wrong pass phrase?)\n"},
      {"encrypted key without a pass phrase", {"-key", *s_keys / "locked.key", "-cert", cert("signer")},
       "Error: Cannot read the private key in " + *s_keys / "locked.key", " (an encrypted key needs -passin)\n"},
      {"unreadable key", {"-key", m_dir / "unreadable.key", "-cert", cert("signer")},
       "Error: Cannot read the private key in " + m_dir / "unreadable.key"},
      {"missing key", {"-key", m_dir / "missing.key", "-cert", cert("signer")},
       "Error: Cannot read the private key in " + m_dir / "missing.key" + ": No such file or directory\n"},
      {"passin without a source", {"-key", *s_keys / "locked.key", "-cert", cert("signer"), "-passin", PASS},
       "Error: -passin takes pass:<phrase>, env:<variable>, file:<path> or fd:<number>\n"},
      {"passin of an unset variable", {"-key", *s_keys / "locked.key", "-cert", cert("signer"), "-passin", "env:QEL_NO_SUCH"},
       "Error: -passin env: the environment variable QEL_NO_SUCH is not set\n"},
      {"certificate that is none", {"-key", key("signer"), "-cert", m_dir / "unreadable.key"},
       "Error: Cannot read a certificate from " + m_dir / "unreadable.key" + "\n"},
  };
  const std::string before = read_file(m_dir / "f.vexo");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"sign"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-o", m_dir / "out.vexo", m_dir / "f.vexo"});
    const RunResult refused = tool(args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out.compare(0, c.message.size(), c.message), 0) << refused.out;
    const size_t ending_at = refused.out.size() - std::min(refused.out.size(), c.ending.size());
    EXPECT_EQ(refused.out.substr(ending_at), c.ending) << refused.out;
    EXPECT_EQ(lines_of(refused.out).size(), 1u) << refused.out;
    EXPECT_EQ(refused.out.find("horse"), std::string::npos) << refused.out;
    EXPECT_EQ(refused.err.find("horse"), std::string::npos) << refused.err;
    EXPECT_FALSE(file_exists(m_dir / "out.vexo"));
    EXPECT_EQ(read_file(m_dir / "f.vexo"), before);
  }
}

TEST_F(Signing, EveryPassInSourceUnlocksTheKey) {
  RunOptions with_env;
  with_env.set_env.push_back({"QEL_SIGNING_PASS", PASS});
  RunOptions with_stdin;
  with_stdin.stdin_text = std::string(PASS) + "\n";
  const std::vector<std::pair<std::string, RunOptions>> sources = {
      {std::string("pass:") + PASS, {}},
      {"env:QEL_SIGNING_PASS", with_env},
      {"file:" + *s_keys / "pass.txt", {}},
      {"fd:0", with_stdin},
  };
  for (const auto& [source, options] : sources) {
    SCOPED_TRACE(source);
    write_hdl_package(m_dir / "f.vexo", {"f"}, {{SOURCE, "module f; endmodule\n"}});
    const RunResult signed_now = tool({"sign", "-key", *s_keys / "locked.key", "-cert", cert("signer"), "-passin",
                                       source, m_dir / "f.vexo"},
                                      options);
    EXPECT_EQ(signed_now.status, 0) << signed_now.out;
    EXPECT_EQ(signed_now.out + signed_now.err, "");
    EXPECT_EQ(verify(m_dir / "f.vexo").status, 0);
  }
}

TEST_F(Signing, SourceDateEpochMakesSigningReproducible) {
  RunOptions fixed;
  fixed.set_env.push_back({"SOURCE_DATE_EPOCH", IN_2020});
  const std::string unsigned_bytes = read_file(m_dir / "f.vexo");
  ASSERT_EQ(sign(m_dir / "f.vexo", "signer", {"-o", m_dir / "a.vexo"}, fixed).status, 0);
  ASSERT_EQ(sign(m_dir / "f.vexo", "signer", {"-o", m_dir / "b.vexo"}, fixed).status, 0);
  EXPECT_EQ(read_file(m_dir / "f.vexo"), unsigned_bytes);
  EXPECT_EQ(read_file(m_dir / "a.vexo"), read_file(m_dir / "b.vexo"));
  // Signing again replaces the signature instead of adding a second one.
  ASSERT_EQ(sign(m_dir / "a.vexo", "signer", {}, fixed).status, 0);
  EXPECT_EQ(read_file(m_dir / "a.vexo"), read_file(m_dir / "b.vexo"));
  const RunResult checked = verify(m_dir / "a.vexo");
  EXPECT_TRUE(has_line_starting(checked.out, m_dir / "a.vexo" +
                                                 ": section .qel.signature: signed by CN=Acme Signer,O=Acme at "
                                                 "2020-09-13T12:26:40Z"))
      << checked.out;
}

TEST_F(Signing, ChainIsCarriedInTheSignature) {
  // The signer's certificate is issued by an intermediate that only the
  // signature carries: the customer trusts the root alone.
  const TempDir& k = *s_keys;
  write_file(m_dir / "mid.ext", "basicConstraints = critical,CA:TRUE\nkeyUsage = keyCertSign\n");
  openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", m_dir / "mid.key", "-out", m_dir / "mid.csr", "-subj",
           "/CN=Intermediate"});
  openssl({"x509", "-req", "-in", m_dir / "mid.csr", "-CA", cert("ca"), "-CAkey", key("ca"), "-set_serial", "4663",
           "-days", "30", "-extfile", m_dir / "mid.ext", "-out", m_dir / "mid.pem"});
  openssl({"x509", "-req", "-in", k / "signer.csr", "-CA", m_dir / "mid.pem", "-CAkey", m_dir / "mid.key",
           "-set_serial", "4664", "-days", "30", "-extfile", k / "code.ext", "-out", m_dir / "leaf.pem"});
  const std::vector<std::string> base = {"sign", "-key", key("signer"), "-cert", m_dir / "leaf.pem"};
  std::vector<std::string> without = base, with = base;
  without.push_back(m_dir / "f.vexo");
  with.insert(with.end(), {"-chain", m_dir / "mid.pem", "-o", m_dir / "chained.vexo", m_dir / "f.vexo"});
  ASSERT_EQ(tool(with).status, 0);
  ASSERT_EQ(tool(without).status, 0);
  EXPECT_EQ(verify(m_dir / "chained.vexo").status, 0);
  EXPECT_EQ(problems(verify(m_dir / "f.vexo")),
            std::vector<std::string>{m_dir / "f.vexo" +
                                     ": section .qel.signature: signer not trusted: unable to get local issuer certificate"});
}

TEST_F(Signing, LibraryOfSignedPackagesChecksEachPackage) {
  signed_package();
  // A second package, changed after it was signed and before the library was made.
  write_hdl_package(m_dir / "g.vexo", {"g"}, {{".source.rtl/g.v", "module g; endmodule\n"}});
  ASSERT_EQ(sign(m_dir / "g.vexo").status, 0);
  flip_byte_of_section(m_dir / "g.vexo", ".source.rtl/g.v", 2);
  FakeTools tools;
  const RunResult made = run({program("vexl-library"), "create", "-name", "lib", "-vendor", "acme", "-o", "lib.vexlib",
                              "f.vexo", "g.vexo"},
                             tools.options(m_dir.path()));
  ASSERT_EQ(made.status, 0) << made.out;
  ASSERT_EQ(sign(m_dir / "lib.vexlib").status, 0);
  const RunResult checked = verify(m_dir / "lib.vexlib");
  EXPECT_EQ(checked.status, 1);
  const std::string lib = m_dir / "lib.vexlib";
  EXPECT_TRUE(has_line_starting(checked.out, lib + ": section .qel.signature: signed by CN=Acme Signer"));
  EXPECT_TRUE(has_line_starting(checked.out, lib + ": section .qel.comp.f: section .qel.signature: signed by "));
  EXPECT_EQ(problems(checked),
            std::vector<std::string>{lib + ": section .qel.comp.g: section .source.rtl/g.v: changed since it was signed"});

  // list -json names the library's signer; the document keeps to its schema.
  const RunResult listed = tool({"list", "-json", lib});
  ASSERT_EQ(listed.status, 0);
  EXPECT_NE(listed.out.find("\"signature\": {\n    \"signer\": \"CN=Acme Signer,O=Acme\",\n    \"signed_at\": \"20"),
            std::string::npos)
      << listed.out;
  write_file(m_dir / "listing.json", listed.out);
  write_file(m_dir / "listing.txt", tool({"list", lib}).out);
  const RunResult check = run({QEL_TEST_PYTHON, source_path("tests/json/check_library_listing.py"),
                               source_path("share/schema/library-list.schema.json"), lib, m_dir / "listing.json",
                               m_dir / "listing.txt"});
  EXPECT_EQ(check.out + check.err, "");
  EXPECT_EQ(check.status, 0);
}

// Names may share their ends in the name table: a signature section whose
// name is read from the end of a longer one is still found and checked.
TEST_F(Signing, SignatureNamedByTheEndOfAnotherNameIsChecked) {
  add_section(m_dir / "f.vexo", "x.qel.signature", "x");
  signed_package();
  const std::string path = m_dir / "f.vexo";
  const RunResult before = verify(path, "");
  ASSERT_TRUE(has_line_starting(before.out, path + ": section .qel.signature: signed by ")) << before.out;
  edit_file(path, SIGNATURE, [](std::string& image, const ElfLayout& layout, size_t index) {
    const size_t longer = layout.name_table.find(std::string("x.qel.signature") + '\0');
    ASSERT_NE(longer, std::string::npos);
    ASSERT_NE(layout.sections[index].name_offset, longer + 1);
    // The signature's own string is renamed away; its header points into the longer name.
    image.replace(layout.sections[layout.shstrndx].offset + layout.sections[index].name_offset, 14, ".qel.signaturX");
    const uint32_t shared = static_cast<uint32_t>(longer + 1);
    std::memcpy(&image[layout.shoff + index * sizeof(Elf32_Shdr)], &shared, sizeof shared);
  });
  const RunResult after = verify(path, "");
  EXPECT_EQ(after.out, before.out);
  EXPECT_EQ(after.status, 0);
  flip_byte_of_section(path, SOURCE, 2);
  EXPECT_EQ(problems(verify(path, "")),
            std::vector<std::string>{path + ": section .source.rtl/f.v: changed since it was signed"});
}

// The program copied into a folder of its own, with or without a module
// beside it, and reached through a link from elsewhere.
TEST_F(Signing, ModuleIsLoadedOnlyWhenACommandNeedsItAndNamedWhenItCannotBe) {
  signed_package();
  write_hdl_package(m_dir / "plain.vexo", {"p"}, {{".source.rtl/p.v", "module p; endmodule\n"}});
  FakeTools tools;
  ASSERT_EQ(run({program("vexl-library"), "create", "-name", "lib", "-vendor", "acme", "-o", "plain.vexlib",
                 "plain.vexo"},
                tools.options(m_dir.path()))
                .status,
            0);
  // A library not signed itself that holds a signed package, and the same library signed.
  ASSERT_EQ(run({program("vexl-library"), "create", "-name", "lib", "-vendor", "acme", "-o", "stored.vexlib",
                 "f.vexo"},
                tools.options(m_dir.path()))
                .status,
            0);
  ASSERT_EQ(sign(m_dir / "stored.vexlib", "signer", {"-o", m_dir / "signed.vexlib"}).status, 0);
  make_dirs(m_dir / "tree/bin");
  make_dirs(m_dir / "tree/lib");
  const std::string copy = m_dir / "tree/bin/vexl-library";
  write_executable(copy, read_file(program("vexl-library")));
  auto copied = [&](std::vector<std::string> args) {
    args.insert(args.begin(), copy);
    return run(args);
  };
  // Unsigned files are verified and listed without the module.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"verify", m_dir / "plain.vexo"}, {"verify", m_dir / "plain.vexlib"}, {"list", "-json", m_dir / "plain.vexlib"},
           {"list", "-json", m_dir / "stored.vexlib"}, {"list", m_dir / "signed.vexlib"}}) {
    SCOPED_TRACE(args[0] + " " + args.back());
    const RunResult direct = tool(args);
    const RunResult alone = copied(args);
    EXPECT_EQ(alone.status, 0) << alone.out << alone.err;
    EXPECT_EQ(alone.out, direct.out);
    EXPECT_EQ(alone.err, "");
  }
  // Every command that signs or reads a signature names the module it misses.
  const std::string module = m_dir / "tree/lib/vexl-signature.so";
  struct Case {
    const char* what;
    const char* module_bytes;  // null: no module
    std::string reason;
  };
  for (const Case& c : std::vector<Case>{{"missing", nullptr, "cannot open shared object file"},
                                         {"not a shared object", "not a module\n", module + ": "}}) {
    SCOPED_TRACE(c.what);
    if (c.module_bytes) write_file(module, c.module_bytes);
    const std::string error = "Error: Cannot load the signing module " + module + ": ";
    struct Command {
      std::vector<std::string> args;
      bool on_stderr;
    };
    for (const Command& command : std::vector<Command>{
             {{"sign", "-key", key("signer"), "-cert", cert("signer"), m_dir / "plain.vexo"}, false},
             {{"verify", m_dir / "f.vexo"}, false},
             {{"verify", "-trust", cert("ca"), m_dir / "plain.vexo"}, false},
             {{"verify", "-json", m_dir / "stored.vexlib"}, true},
             {{"list", "-json", m_dir / "signed.vexlib"}, true}}) {
      SCOPED_TRACE(command.args[0] + " " + command.args.back());
      const RunResult failed = copied(command.args);
      EXPECT_EQ(failed.status, 1);
      const std::string& message = command.on_stderr ? failed.err : failed.out;
      EXPECT_EQ(message.compare(0, error.size(), error), 0) << message;
      EXPECT_NE(message.find(c.reason, error.size()), std::string::npos) << message;
      EXPECT_EQ(command.on_stderr ? failed.out : failed.err, "");
    }
  }
  // The failed sign wrote nothing.
  EXPECT_EQ(verify(m_dir / "plain.vexo", "").out, "OK\n");
  // Through a link in another folder, the program finds the module of its own tree.
  make_dirs(m_dir / "elsewhere");
  const std::string link = m_dir / "elsewhere/vexl-library";
  ASSERT_EQ(symlink(program("vexl-library").c_str(), link.c_str()), 0);
  const RunResult linked = run({link, "verify", m_dir / "f.vexo"});
  EXPECT_EQ(linked.status, 0) << linked.out;
  EXPECT_EQ(linked.out, verify(m_dir / "f.vexo", "").out);
}

TEST_F(Signing, MisusedCommandLinesPrintTheUsage) {
  const std::string usage =
      "Usage: vexl library sign -key <key.pem> -cert <cert.pem> [-chain <certs.pem>] [-passin <source>] "
      "[-o <output_file>] <file>\n";
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"sign"},
                                             {"sign", "-key", key("signer"), m_dir / "f.vexo"},
                                             {"sign", "-key", key("signer"), "-cert", cert("signer")},
                                             {"sign", "-key", key("signer"), "-cert", cert("signer"), "-x", m_dir / "f.vexo"},
                                             {"sign", "-key", key("signer"), "-cert", cert("signer"), "a", "b"}}) {
    const RunResult misused = tool(args);
    EXPECT_EQ(misused.out, usage);
    EXPECT_EQ(misused.status, 1);
  }
  EXPECT_EQ(tool({"verify", "-trust"}).out, "Error: argument -trust is given without value!\n");
  const RunResult no_trust = tool({"verify", "-trust", m_dir / "missing.pem", m_dir / "f.vexo"});
  EXPECT_EQ(no_trust.out, "" + m_dir / "f.vexo" + ": trust file: " + m_dir / "missing.pem" +
                              ": no certificate can be read\n");
  EXPECT_EQ(no_trust.status, 1);
}

}  // namespace
}  // namespace qel::test
