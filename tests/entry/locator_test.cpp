// The install-tree locator on throw-away SDK and design-suite trees.
#include "entry/qel_holt_entry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "entry_test_util.h"
#include "test_support.h"

using qel::entry_test::canonical;
using qel::entry_test::expected_arch;
using qel::entry_test::make_dir_of_length;
using qel::entry_test::ScopedCwd;
using qel::entry_test::ScopedEnv;
using qel::test::make_dirs;
using qel::test::TempDir;
using qel::test::write_file;

namespace {

// The size the locator demands of a caller's buffer: RefusesBadArguments checks that one byte less
// is refused.
constexpr size_t kBuffer = QEL_HOLT_ENTRY_PATH_MAX;

// The full message is this head, the executable's path and the tail below. The path is the one
// before links are resolved when the name came from PATH.
const char kMorvaleNotFoundHead[] =
    "Could not determine where Morvale is installed. Tried looking at:\n"
    "  - MORVALE_ROOTDIR_OVERRIDE environment variable,\n"
    "  - Directories near executable ";
const char kMorvaleNotFoundTail[] =
    "\n  - MORVALE_ROOTDIR environment variable,\n"
    "  - PATH environment variable.\n"
    "To fix the problem, add morvale bin directory to the PATH.";

// Notification callback for qel_holt_entry_find. `user` must point to a vector of strings; the
// text is copied into it, so it need not outlive the call.
void collect(const char* text, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(text); }

// Gives each test a fresh directory tree, an environment without the locator's variables, and a
// buffer with the messages of the latest query. Tests build a tree under `root`, call find(), then
// compare buffer and messages.
class Locator : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("PATH", "/usr/bin:/bin");
    // Each of these can change what a query finds, so a value from the shell that started the
    // tests would alter the results.
    for (const char* name : {"MORVALE_ROOTDIR_OVERRIDE", "MORVALE_ROOTDIR", "MORVALE_BINDIR", "QEL_TARVO_ROOT_OVERRIDE"})
      env.unset(name);
    root = canonical(tmp.path());
  }
  // A forced machine name stays in force after the query, so it must be dropped here or the next
  // test would inherit it.
  void TearDown() override { qel_holt_entry_force_arch(nullptr); }

  // Runs one query with a buffer full of 'X' and records the messages.
  const char* find(const std::string& exe, int query) {
    // Messages belong to one query only; without this, a check for an empty list would fail after
    // an earlier failure.
    messages.clear();
    // The filling shows what a failed query did to the buffer: a first character of '\0' means it
    // was emptied, 'X' that it was not touched.
    std::memset(buffer, 'X', sizeof buffer - 1);
    buffer[sizeof buffer - 1] = '\0';
    return qel_holt_entry_find(exe.c_str(), query, buffer, sizeof buffer, collect, &messages);
  }

  // An SDK at `sdk` with the front end in bin/ and the given sub-directories.
  std::string make_sdk(const std::string& sdk, const std::vector<std::string>& subdirs = {}) {
    // The root is recognised by its "share" directory, so both directories are needed: bin/ holds
    // the start of the search and share/ ends it.
    make_dirs(sdk + "/bin");
    make_dirs(sdk + "/share");
    for (const auto& subdir : subdirs) make_dirs(sdk + "/" + subdir);
    write_file(sdk + "/bin/vexl", "");
    return sdk + "/bin/vexl";
  }

  // A design suite beside the SDK at root/suite.
  void make_design_suite(const std::string& morvale) {
    for (const char* dir : {"/bin", "/linux64/perl/bin", "/linux64/jre64/bin", "/tevo_builder/bin"})
      make_dirs(morvale + dir);
    // This must be a file, since a directory of that name is not accepted as the Perl command.
    write_file(morvale + "/linux64/perl/bin/perl", "");
  }

  ScopedEnv env;
  TempDir tmp;
  std::string root;
  // A successful query returns this very address, so tests compare the returned pointer with it
  // and the text separately.
  char buffer[kBuffer];
  std::vector<std::string> messages;
};

// Only exact machine names are mapped and the rest fall back to linux64. That is why "arm32", an
// architecture but not a machine name here, and the upper-case "ARMV7L" both give linux64.
TEST(LocatorArch, MapsMachineNames) {
  struct Case {
    const char* machine;
    const char* arch;
  } cases[] = {
      {"x86_64", "linux64"}, {"windows64", "windows64"}, {"ppc64", "ppc64"},   {"ppc64le", "ppc64le"},
      {"armv7l", "arm32"},   {"arm32", "linux64"},       {"aarch64", "linux64"}, {"i686", "linux64"},
      {"", "linux64"},       {"ARMV7L", "linux64"},
  };
  for (const auto& c : cases) {
    qel_holt_entry_force_arch(c.machine);
    EXPECT_STREQ(qel_holt_entry_current_arch(), c.arch) << c.machine;
  }
  // Plain TESTs have no Locator fixture to undo the forced name, so it is dropped by hand.
  qel_holt_entry_force_arch(nullptr);
}

// The ARM build runs under qemu-arm, whose machine name is armv7l.
TEST(LocatorArch, RunningMachineGivesTheBuildsArchitecture) {
  // One side is a std::string, so this compares the text and not the pointers.
  EXPECT_EQ(qel_holt_entry_current_arch(), expected_arch());
}

TEST_F(Locator, SdkDirectoriesFollowTheArchitecture) {
  const std::string arch = expected_arch();
  const std::string sdk = root + "/opt/suite/sdk";
  const std::string exe = make_sdk(sdk, {arch + "/bin", "host/" + arch + "/bin", arch + "/lib", "host/" + arch + "/lib",
                                         "share/lib/perl/5.8.8"});
  struct Case {
    int query;
    std::string expected;
  } cases[] = {
      {QEL_HOLT_ENTRY_SELF, exe},
      {QEL_HOLT_ENTRY_SDK, sdk},
      {QEL_HOLT_ENTRY_SDK_BIN, sdk + "/" + arch + "/bin"},
      {QEL_HOLT_ENTRY_SDK_HOST_BIN, sdk + "/host/" + arch + "/bin"},
      {QEL_HOLT_ENTRY_SDK_LIB, sdk + "/" + arch + "/lib"},
      {QEL_HOLT_ENTRY_SDK_HOST_LIB, sdk + "/host/" + arch + "/lib"},
      {QEL_HOLT_ENTRY_SDK_PERL_LIB, sdk + "/share/lib/perl"},
      {QEL_HOLT_ENTRY_SDK_PERL_STDLIB, sdk + "/share/lib/perl/5.8.8"},
  };
  for (const auto& c : cases) {
    // Compares addresses: success must return the caller's buffer. The next line checks the text
    // in it.
    EXPECT_EQ(find(exe, c.query), buffer) << c.query;
    EXPECT_EQ(std::string(buffer), c.expected) << c.query;
    EXPECT_TRUE(messages.empty()) << c.query;
  }
}

TEST_F(Locator, ForcedArmMachineLooksInArm32) {
  const std::string sdk = root + "/opt/suite/sdk";
  // Both directories exist, so the answer can depend on nothing but the forced machine name.
  const std::string exe = make_sdk(sdk, {"arm32/bin", "linux64/bin"});
  qel_holt_entry_force_arch("armv7l");
  ASSERT_TRUE(find(exe, QEL_HOLT_ENTRY_SDK_BIN));
  EXPECT_EQ(std::string(buffer), sdk + "/arm32/bin");
  // A second forced name simply replaces the first; no reset is needed in between.
  qel_holt_entry_force_arch("x86_64");
  ASSERT_TRUE(find(exe, QEL_HOLT_ENTRY_SDK_BIN));
  EXPECT_EQ(std::string(buffer), sdk + "/linux64/bin");
}

TEST_F(Locator, SdkRootIsSearchedOverSixLevels) {
  // The front end six directories below the root: "share" beside the root's
  // children is the sixth candidate, one level higher is too far.
  const std::string exe_dir = root + "/r/a/b/c/d/e";
  // From e/vexl the candidates are e/share, d/share, c/share, b/share, a/share and r/share. The
  // share directly under the temporary root would be the seventh, so it is not reached.
  make_dirs(exe_dir);
  write_file(exe_dir + "/vexl", "");
  make_dirs(root + "/share");
  EXPECT_EQ(find(exe_dir + "/vexl", QEL_HOLT_ENTRY_SDK), nullptr);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(messages, std::vector<std::string>{
                          "Could not find root directory for the SDK:  could not find the 'share' directory"});

  // Now the sixth candidate exists, and the answer is the directory that holds "share", not
  // "share" itself.
  make_dirs(root + "/r/share");
  ASSERT_TRUE(find(exe_dir + "/vexl", QEL_HOLT_ENTRY_SDK));
  EXPECT_EQ(std::string(buffer), root + "/r");
}

TEST_F(Locator, FailedSdkSubdirectoryQueriesReportEveryLevel) {
  const std::string arch = expected_arch();
  const std::string sdk = root + "/sdk";
  // No sub-directories are made, so the root is found and each query fails only at its last step.
  const std::string exe = make_sdk(sdk);
  struct Case {
    int query;
    std::string description_and_path;
    std::string failure;
  } cases[] = {
      {QEL_HOLT_ENTRY_SDK_BIN, "executables directory " + sdk + "/" + arch + "/bin",
       "Could not determine the path to SDK internal executables"},
      {QEL_HOLT_ENTRY_SDK_HOST_BIN, "runtime executables directory " + sdk + "/host/" + arch + "/bin",
       "Could not determine the path to SDK or RTE internal executables"},
      {QEL_HOLT_ENTRY_SDK_LIB, "libraries directory " + sdk + "/" + arch + "/lib",
       "Could not determine the path to SDK internal libraries"},
      {QEL_HOLT_ENTRY_SDK_HOST_LIB, "runtime libraries directory " + sdk + "/host/" + arch + "/lib",
       "Could not determine the path to SDK internal libraries"},
      {QEL_HOLT_ENTRY_SDK_PERL_LIB, "Perl library directory " + sdk + "/share/lib/perl",
       "Could not determine the path to SDK internal Perl libraries"},
      {QEL_HOLT_ENTRY_SDK_PERL_STDLIB, "Perl library directory " + sdk + "/share/lib/perl/5.8.8",
       "Could not determine the path to SDK internal Perl libraries"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find(exe, c.query), nullptr);
    EXPECT_EQ(buffer[0], '\0');
    // Two messages in a fixed order: first the exact path that was missing, then what the query as
    // a whole could not determine.
    EXPECT_EQ(messages, (std::vector<std::string>{"Could not find SDK internal " + c.description_and_path, c.failure}));
  }

  // Without an SDK root the inner query's message comes first.
  const std::string lone = root + "/x/y/z/w/v/u/t/vexl";
  // Seven directories deep, so the six candidates, under t, u, v, w, z and y, all lie inside this
  // tree and nothing above it can supply a "share".
  make_dirs(root + "/x/y/z/w/v/u/t");
  write_file(lone, "");
  // The root lookup fails first and reports twice, then the outer query adds its own line, so
  // messages run from the cause to the consequence.
  EXPECT_EQ(find(lone, QEL_HOLT_ENTRY_SDK_BIN), nullptr);
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "Could not find root directory for the SDK:  could not find the 'share' directory",
                          "Could not determine the path to SDK", "Could not determine the path to SDK internal executables"}));
}

TEST_F(Locator, RefusesBadArguments) {
  const std::string exe = make_sdk(root + "/sdk");
  std::vector<std::string> seen;

  std::memset(buffer, 'X', 8);
  // Even without an executable name the buffer is emptied, so a caller that ignores the null
  // result reads an empty string and no stale path.
  EXPECT_EQ(qel_holt_entry_find(nullptr, QEL_HOLT_ENTRY_SELF, buffer, kBuffer, collect, &seen), nullptr);
  EXPECT_EQ(buffer[0], '\0');
  // With both the name and the buffer missing, the name is reported, which fixes the order of the
  // checks.
  EXPECT_EQ(qel_holt_entry_find(nullptr, QEL_HOLT_ENTRY_SELF, nullptr, 0, collect, &seen), nullptr);
  EXPECT_EQ(qel_holt_entry_find(exe.c_str(), QEL_HOLT_ENTRY_SELF, nullptr, kBuffer, collect, &seen), nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"Internal error: executable name is not supplied",
                                            "Internal error: executable name is not supplied",
                                            "Internal error: path buffer is NULL"}));

  seen.clear();
  std::memset(buffer, 'X', 8);
  // The stated size is what counts, not the real one: the array is large enough, yet kBuffer - 1
  // is refused.
  EXPECT_EQ(qel_holt_entry_find(exe.c_str(), QEL_HOLT_ENTRY_SELF, buffer, kBuffer - 1, collect, &seen), nullptr);
  EXPECT_EQ(buffer[0], '\0');
  // A buffer said to hold nothing is not written at all.
  std::memset(buffer, 'X', 8);
  EXPECT_EQ(qel_holt_entry_find(exe.c_str(), QEL_HOLT_ENTRY_SELF, buffer, 0, collect, &seen), nullptr);
  EXPECT_EQ(buffer[0], 'X');
  EXPECT_EQ(seen, (std::vector<std::string>{"Internal error: path buffer is too short",
                                            "Internal error: path buffer is too short"}));

  // Numbers that stand for no query: 16, a negative one and a far larger one. Each empties the
  // buffer and gives the same message.
  for (int query : {16, -1, 1000}) {
    EXPECT_EQ(find(exe, query), nullptr) << query;
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(messages, std::vector<std::string>{"Internal error: Bad HOLT entry query request"}) << query;
  }

  // The reserved query fails without a word and leaves the buffer alone.
  EXPECT_EQ(find(exe, QEL_HOLT_ENTRY_SDK_PERL), nullptr);
  // The 'X' written by find() is still there, unlike after a bad query number, where the buffer is
  // emptied.
  EXPECT_EQ(buffer[0], 'X');
  EXPECT_TRUE(messages.empty());

  // No notification callback: failures are silent.
  EXPECT_EQ(qel_holt_entry_find(exe.c_str(), 16, buffer, kBuffer, nullptr, nullptr), nullptr);
}

TEST_F(Locator, ExecutableNameLimit) {
  // 4090 characters pass the check (and name nothing); 4091 do not.
  EXPECT_EQ(find("/" + std::string(4089, 'n'), QEL_HOLT_ENTRY_SELF), nullptr);
  // The slash and 4089 letters make 4090 characters. They get past the length check and fail only
  // later, because no such file exists.
  EXPECT_EQ(messages, std::vector<std::string>{"Could not resolve absolute path to command"});
  // One letter more gives 4091 characters, and now the length itself is reported instead of the
  // failed lookup.
  EXPECT_EQ(find("/" + std::string(4090, 'n'), QEL_HOLT_ENTRY_SELF), nullptr);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(messages, std::vector<std::string>{"Path to executable is too long"});
}

TEST_F(Locator, SelfIsTheCanonicalExecutable) {
  const std::string exe = make_sdk(root + "/sdk");
  ASSERT_EQ(symlink(exe.c_str(), (root + "/link").c_str()), 0);
  // The link is followed, so the answer is the program's real place in the SDK and not the link's.
  ASSERT_TRUE(find(root + "/link", QEL_HOLT_ENTRY_SELF));
  EXPECT_EQ(std::string(buffer), exe);

  // A local, so the old working directory is restored before the fixture's members, the temporary
  // tree among them, are destroyed.
  ScopedCwd cwd(root + "/sdk");
  // Contains a slash, so it is taken relative to the working directory and not looked up along
  // PATH; "." and ".." are gone from the result.
  ASSERT_TRUE(find("./bin/../bin/vexl", QEL_HOLT_ENTRY_SELF));
  EXPECT_EQ(std::string(buffer), exe);

  // A path to something that is not a regular file resolves to nothing.
  make_dirs(root + "/sdk/bin/dir");
  // An existing directory is resolved and returned like a file; it is the missing entry below that
  // fails.
  ASSERT_TRUE(find(root + "/sdk/bin/dir", QEL_HOLT_ENTRY_SELF));
  EXPECT_EQ(std::string(buffer), root + "/sdk/bin/dir");
  EXPECT_EQ(find(root + "/sdk/bin/missing", QEL_HOLT_ENTRY_SELF), nullptr);
  EXPECT_EQ(messages, std::vector<std::string>{"Could not resolve absolute path to command"});
}

TEST_F(Locator, BareNameIsFoundAlongPath) {
  const std::string exe = make_sdk(root + "/sdk");
  make_dirs(root + "/empty");
  // A component too long to hold the name is skipped, as are empty ones and
  // directories without the program.
  std::string long_component = "/" + std::string(kBuffer - 6, 'p');
  // The long component has kBuffer - 5 characters; with "/vexl" that makes kBuffer, leaving no
  // room for the terminator. The "::" adds an empty component, and the search must get past these
  // and the directory without the program to reach sdk/bin.
  env.set("PATH", long_component + "::" + root + "/empty:" + root + "/sdk/bin:/usr/bin");
  ASSERT_TRUE(find("vexl", QEL_HOLT_ENTRY_SELF));
  EXPECT_EQ(std::string(buffer), exe);
  // Other queries resolve a bare name in the same way before they search upwards, so this one ends
  // at the same SDK.
  ASSERT_TRUE(find("vexl", QEL_HOLT_ENTRY_SDK));
  EXPECT_EQ(std::string(buffer), root + "/sdk");

  // The first match wins.
  make_sdk(root + "/other");
  // Both directories now hold a vexl, so only the order in PATH decides.
  env.set("PATH", root + "/other/bin:" + root + "/sdk/bin");
  ASSERT_TRUE(find("vexl", QEL_HOLT_ENTRY_SELF));
  EXPECT_EQ(std::string(buffer), root + "/other/bin/vexl");
}

TEST_F(Locator, BareNameIsNotTakenFromTheCurrentDirectory) {
  make_sdk(root + "/sdk");
  ScopedCwd cwd(root + "/sdk/bin");
  // The only place PATH names does not hold the program while the working directory does, so a
  // fallback to the latter would show here.
  env.set("PATH", root + "/empty");
  EXPECT_EQ(find("vexl", QEL_HOLT_ENTRY_SELF), nullptr);
  EXPECT_EQ(messages, std::vector<std::string>{"Could not resolve absolute path to command"});
  EXPECT_EQ(find("vexl", QEL_HOLT_ENTRY_SDK), nullptr);
  // A missing PATH must not bring the working directory into play either.
  env.unset("PATH");
  EXPECT_EQ(find("vexl", QEL_HOLT_ENTRY_SELF), nullptr);
  // Given as a path, the same file is found.
  ASSERT_TRUE(find("./vexl", QEL_HOLT_ENTRY_SELF));
  EXPECT_EQ(std::string(buffer), root + "/sdk/bin/vexl");
}

TEST(LocatorPeerDir, SearchesAncestorsNearestFirst) {
  TempDir tmp;
  const std::string root = canonical(tmp.path());
  make_dirs(root + "/a/b/c");
  make_dirs(root + "/a/share");
  char path[kBuffer];

  // The search shortens the text in place, so the starting path is written anew before a call that
  // depends on it. The strings copied here must stay shorter than kBuffer, as strcpy does not
  // check.
  auto start = [&](const std::string& text) { std::strcpy(path, text.c_str()); };
  start(root + "/a/b/c/file");
  // Three levels try a/b/c/share, a/b/share and a/share in turn; the third exists, and the result
  // is written over the starting path.
  ASSERT_EQ(qel_holt_entry_find_peer_dir(path, "share", 3), path);
  EXPECT_EQ(std::string(path), root + "/a/share");

  // Two levels are not enough; the text is left shortened.
  start(root + "/a/b/c/file");
  // Only a/b/c/share and a/b/share are tried. What remains is the parent of the last candidate, so
  // callers cannot count on their path after a failure.
  EXPECT_EQ(qel_holt_entry_find_peer_dir(path, "share", 2), nullptr);
  EXPECT_EQ(std::string(path), root + "/a/b");

  // The first candidate replaces the last component itself.
  start(root + "/a/b/file");
  // With "file" replaced by "c", the single candidate is a/b/c, which exists.
  ASSERT_EQ(qel_holt_entry_find_peer_dir(path, "c", 1), path);
  EXPECT_EQ(std::string(path), root + "/a/b/c");

  start(root + "/a/b/c/file");
  // With no levels allowed nothing is tried, and the path keeps its full text.
  EXPECT_EQ(qel_holt_entry_find_peer_dir(path, "share", 0), nullptr);
  EXPECT_EQ(std::string(path), root + "/a/b/c/file");
  // A negative count and null arguments are refused with a null result.
  EXPECT_EQ(qel_holt_entry_find_peer_dir(path, "share", -1), nullptr);
  EXPECT_EQ(qel_holt_entry_find_peer_dir(nullptr, "share", 3), nullptr);
  EXPECT_EQ(qel_holt_entry_find_peer_dir(path, nullptr, 3), nullptr);

  // Running out of slashes ends the search however many levels are allowed.
  start("relative");
  // There is no slash to cut at, so the large count does not keep the search going.
  EXPECT_EQ(qel_holt_entry_find_peer_dir(path, "share", 1000), nullptr);

  // A name that would not fit in the buffer is never written.
  start(root + "/a/b/c/file");
  // The first candidate would be root, "/a/b/c/" and this name: 7 characters more than kBuffer.
  // The call gives up before it cuts the path, so the full starting text is still there.
  std::string huge(kBuffer - root.size(), 'n');
  EXPECT_EQ(qel_holt_entry_find_peer_dir(path, huge.c_str(), 3), nullptr);
  EXPECT_EQ(std::string(path), root + "/a/b/c/file");
}

TEST_F(Locator, MorvaleSearchOrder) {
  // From sdk/bin/vexl the search tries sdk/bin/morvale, sdk/morvale and suite/morvale. The
  // opt/morvale made below would be the fourth candidate, so its presence must change nothing.
  const std::string exe = make_sdk(root + "/opt/suite/sdk");
  const std::string peer = root + "/opt/suite/morvale";
  const std::string other = root + "/elsewhere/morvale";
  const std::string third = root + "/third/morvale";
  make_dirs(other);
  make_dirs(third);
  // A fourth level up is too far.
  make_dirs(root + "/opt/morvale");

  // Nothing found: one message naming the places tried.
  EXPECT_EQ(find(exe, QEL_HOLT_ENTRY_MORVALE), nullptr);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(messages, std::vector<std::string>{kMorvaleNotFoundHead + exe + kMorvaleNotFoundTail});

  env.set("MORVALE_ROOTDIR", third);
  // With no override and nothing near the executable, the variable is used; the next step shows
  // that it ranks below both.
  ASSERT_TRUE(find(exe, QEL_HOLT_ENTRY_MORVALE));
  EXPECT_EQ(std::string(buffer), third);

  // Beside the executable, three levels up, wins over MORVALE_ROOTDIR.
  make_dirs(peer);
  ASSERT_TRUE(find(exe, QEL_HOLT_ENTRY_MORVALE));
  EXPECT_EQ(std::string(buffer), peer);

  // A missing override is skipped; an existing one wins, trailing
  // separators and all, and is made canonical.
  env.set("MORVALE_ROOTDIR_OVERRIDE", root + "/missing");
  ASSERT_TRUE(find(exe, QEL_HOLT_ENTRY_MORVALE));
  EXPECT_EQ(std::string(buffer), peer);
  ASSERT_EQ(symlink(other.c_str(), (root + "/link").c_str()), 0);
  // The slashes and the backslash after "link" are dropped first; then the link is followed, so
  // the result is its target.
  env.set("MORVALE_ROOTDIR_OVERRIDE", root + "/link//\\");
  ASSERT_TRUE(find(exe, QEL_HOLT_ENTRY_MORVALE));
  EXPECT_EQ(std::string(buffer), other);
  // Covers the last query only: a successful search leaves no messages about the places it passed
  // over.
  EXPECT_TRUE(messages.empty());
}

TEST_F(Locator, MorvaleFoundThroughItsShellOnPath) {
  const std::string exe = make_sdk(root + "/sdk");
  const std::string morvale = root + "/tools/morvale";
  make_dirs(morvale + "/bin");
  write_file(morvale + "/bin/morvale_sh", "");
  ASSERT_EQ(symlink((morvale + "/bin").c_str(), (root + "/linkbin").c_str()), 0);
  // The shell sits in tools/morvale/bin and is reached through the link. The link has to be
  // resolved before going up, since the parent of linkbin as written is the temporary root.
  env.set("PATH", "/usr/bin:" + root + "/linkbin");
  ASSERT_TRUE(find(exe, QEL_HOLT_ENTRY_MORVALE));
  EXPECT_EQ(std::string(buffer), morvale);

  // A morvale_sh in the current directory does not count.
  env.set("PATH", "/usr/bin");
  // The working directory now holds morvale_sh, but PATH does not lead there, so the query must
  // fail.
  ScopedCwd cwd(morvale + "/bin");
  EXPECT_EQ(find(exe, QEL_HOLT_ENTRY_MORVALE), nullptr);
}

TEST_F(Locator, NotFoundMessageNamesTheExecutableAsFoundAlongPath) {
  make_sdk(root + "/sdk");
  ASSERT_EQ(symlink((root + "/sdk/bin").c_str(), (root + "/via").c_str()), 0);
  env.set("PATH", root + "/via");
  // SELF would give the resolved sdk/bin/vexl, but the message keeps root/via/vexl, the spelling
  // PATH led to.
  EXPECT_EQ(find("vexl", QEL_HOLT_ENTRY_MORVALE), nullptr);
  EXPECT_EQ(messages, std::vector<std::string>{kMorvaleNotFoundHead + root + "/via/vexl" + kMorvaleNotFoundTail});
}

TEST_F(Locator, DesignSuiteDirectories) {
  // These paths name linux64 outright instead of using expected_arch(). The back end lies in the
  // SDK's own tree, while the other results lie in the suite beside it.
  const std::string exe = make_sdk(root + "/suite/sdk", {"linux64/lib/tarvo/linux64"});
  const std::string morvale = root + "/suite/morvale";
  make_design_suite(morvale);
  struct Case {
    int query;
    std::string expected;
  } cases[] = {
      {QEL_HOLT_ENTRY_MORVALE, morvale},
      {QEL_HOLT_ENTRY_MORVALE_BINDIR, morvale + "/bin"},
      {QEL_HOLT_ENTRY_MORVALE_PERL, morvale + "/linux64/perl/bin/perl"},
      {QEL_HOLT_ENTRY_MORVALE_JAVA, morvale + "/linux64/jre64/bin"},
      {QEL_HOLT_ENTRY_TEVO_BUILDER, morvale + "/tevo_builder/bin"},
      {QEL_HOLT_ENTRY_MORVALE_TARVO_BACKEND_DIR, root + "/suite/sdk/linux64/lib/tarvo/linux64"},
  };
  for (const auto& c : cases) {
    // The returned pointer must be the caller's buffer, as in the SDK queries.
    EXPECT_EQ(find(exe, c.query), buffer) << c.query;
    EXPECT_EQ(std::string(buffer), c.expected) << c.query;
    EXPECT_TRUE(messages.empty()) << c.query;
  }

  // The program directory is not required to exist; MORVALE_BINDIR overrides it.
  ASSERT_EQ(rmdir((morvale + "/bin").c_str()), 0);
  ASSERT_TRUE(find(exe, QEL_HOLT_ENTRY_MORVALE_BINDIR));
  EXPECT_EQ(std::string(buffer), morvale + "/bin");
  make_dirs(root + "/bindir");
  // The variable replaces the program directory itself, not the suite's root, and its trailing
  // slash is dropped from the result.
  env.set("MORVALE_BINDIR", root + "/bindir/");
  ASSERT_TRUE(find(exe, QEL_HOLT_ENTRY_MORVALE_BINDIR));
  EXPECT_EQ(std::string(buffer), root + "/bindir");
}

TEST_F(Locator, DesignSuiteDirectoryFailures) {
  const std::string exe = make_sdk(root + "/suite/sdk");
  const std::string not_found = kMorvaleNotFoundHead + exe + kMorvaleNotFoundTail;
  struct Case {
    int query;
    std::vector<std::string> without_root;
    // An empty list marks the queries that do not fail when the suite's root exists but their
    // directory does not; the second loop passes over them.
    std::vector<std::string> without_dir;
  } cases[] = {
      {QEL_HOLT_ENTRY_MORVALE_BINDIR, {not_found, "Could not find Morvale program directory"}, {}},
      {QEL_HOLT_ENTRY_MORVALE_PERL,
       {not_found, "Could not find the Perl command inside Morvale"},
       {"Could not find the Perl command inside Morvale"}},
      {QEL_HOLT_ENTRY_MORVALE_JAVA,
       {not_found, "Could not find the java command inside Morvale"},
       {"Internal error: Path to Morvale java directory is not found!"}},
      {QEL_HOLT_ENTRY_TEVO_BUILDER,
       {not_found, "Could not find the Tevo Builder command inside Morvale"},
       {"Internal error: Path to Tevo Builder directory is not found!"}},
      {QEL_HOLT_ENTRY_WIRX_BIN, {not_found, "Could not find the Wirx commands inside Morvale"}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find(exe, c.query), nullptr) << c.query;
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(messages, c.without_root) << c.query;
  }
  // From here on the root is found but holds nothing, so the "not found" text disappears and only
  // the query's own message is left.
  make_dirs(root + "/suite/morvale");
  for (const auto& c : cases) {
    if (c.without_dir.empty()) continue;
    EXPECT_EQ(find(exe, c.query), nullptr) << c.query;
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(messages, c.without_dir) << c.query;
  }
  // A Perl that is a directory is no Perl.
  make_dirs(root + "/suite/morvale/linux64/perl/bin/perl");
  // The path exists, so this failure shows that the query asks for a file and not just for
  // something of that name.
  EXPECT_EQ(find(exe, QEL_HOLT_ENTRY_MORVALE_PERL), nullptr);
}

TEST_F(Locator, WirxIsOptional) {
  const std::string exe = make_sdk(root + "/suite/sdk");
  const std::string morvale = root + "/suite/morvale";
  make_dirs(morvale);
  const char* result = find(exe, QEL_HOLT_ENTRY_WIRX_BIN);
  ASSERT_NE(result, nullptr);
  // The result has three forms: the buffer when the directory exists, an empty string elsewhere
  // when only the suite was found, and null when the suite is missing too. A caller must therefore
  // test for emptiness as well as null.
  EXPECT_NE(result, buffer);
  EXPECT_STREQ(result, "");
  // The buffer still holds the place that was looked at, with its ".." left in.
  EXPECT_EQ(std::string(buffer), morvale + "/../wirx/bin");
  EXPECT_TRUE(messages.empty());

  make_dirs(root + "/suite/wirx/bin");
  EXPECT_EQ(find(exe, QEL_HOLT_ENTRY_WIRX_BIN), buffer);
  EXPECT_EQ(std::string(buffer), morvale + "/../wirx/bin");
}

TEST_F(Locator, TarvoOverrideIsFinal) {
  // The SDK has a working back end of its own, so falling back from a bad override would make the
  // first query succeed.
  const std::string exe = make_sdk(root + "/sdk", {"linux64/lib/tarvo/linux64"});
  make_dirs(root + "/tarvo");
  env.set("QEL_TARVO_ROOT_OVERRIDE", root + "/tarvo");
  // The override directory exists but has no linux64 inside, and that alone makes the query fail.
  EXPECT_EQ(find(exe, QEL_HOLT_ENTRY_MORVALE_TARVO_BACKEND_DIR), nullptr);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(messages, std::vector<std::string>{"Could not find the TARVO backend directory inside Morvale"});

  // The value is used as it stands, not normalised.
  make_dirs(root + "/tarvo/linux64");
  env.set("QEL_TARVO_ROOT_OVERRIDE", root + "/tarvo/");
  ASSERT_TRUE(find(exe, QEL_HOLT_ENTRY_MORVALE_TARVO_BACKEND_DIR));
  // The trailing slash and the added "/linux64" give a double slash, unlike the Morvale overrides,
  // whose trailing separators are removed.
  EXPECT_EQ(std::string(buffer), root + "/tarvo//linux64");

  // kBuffer - 8 characters and the 8 of "/linux64" make exactly kBuffer, one too many once the
  // terminator is counted.
  env.set("QEL_TARVO_ROOT_OVERRIDE", std::string(kBuffer - 8, 't'));
  EXPECT_EQ(find(exe, QEL_HOLT_ENTRY_MORVALE_TARVO_BACKEND_DIR), nullptr);
  EXPECT_EQ(messages, std::vector<std::string>{"Internal error: Path to TARVO override directory is too long"});

  // Without the override the SDK's own back end is used, or nothing.
  env.unset("QEL_TARVO_ROOT_OVERRIDE");
  // This SDK has no back end, so with the override gone there is nothing left to find.
  const std::string bare = make_sdk(root + "/bare");
  EXPECT_EQ(find(bare, QEL_HOLT_ENTRY_MORVALE_TARVO_BACKEND_DIR), nullptr);
  EXPECT_EQ(messages, std::vector<std::string>{"Could not find the TARVO backend directory inside Morvale"});
}

// Roots near the buffer size: every composed path is checked before it is
// written, never cut.
TEST_F(Locator, LongRootsAreRefusedNotCut) {
  // 4085 characters: the front end fits beside it (4090), "/bin" after it
  // too, but none of the longer sub-directories.
  const std::string deep = make_dir_of_length(root, 4085);
  // 4085 + 6 = 4091 characters, still within Linux's limit of 4096 bytes with the terminator, so
  // the directory can be made by its full path.
  make_dirs(deep + "/share");
  write_file(deep + "/vexl", "");
  const std::string exe = deep + "/vexl";
  env.set("MORVALE_ROOTDIR_OVERRIDE", deep);
  const std::string too_long = "Internal error: Path to Morvale program directory is too long";
  // The shortest addition here, "/../wirx/bin", has 12 characters and gives 4097. The root itself
  // is found through the override, so the only message is the one about length.
  for (int query : {QEL_HOLT_ENTRY_MORVALE_PERL, QEL_HOLT_ENTRY_MORVALE_JAVA, QEL_HOLT_ENTRY_TEVO_BUILDER,
                    QEL_HOLT_ENTRY_WIRX_BIN}) {
    EXPECT_EQ(find(exe, query), nullptr) << query;
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(messages, std::vector<std::string>{too_long}) << query;
  }
  ASSERT_TRUE(find(exe, QEL_HOLT_ENTRY_MORVALE_BINDIR));
  // 4085 + 4 = 4089 characters, so this one fits and comes back whole.
  EXPECT_EQ(std::string(buffer), deep + "/bin");

  ASSERT_TRUE(find(exe, QEL_HOLT_ENTRY_SDK));
  EXPECT_EQ(std::string(buffer), deep);
  // The SDK root fits, but not with the sub-directory after it; the length message is followed by
  // the outer query's own, as with other failures.
  EXPECT_EQ(find(exe, QEL_HOLT_ENTRY_SDK_BIN), nullptr);
  EXPECT_EQ(messages, (std::vector<std::string>{"Internal error: Path to SDK is too long",
                                                "Could not determine the path to SDK internal executables"}));
}

// Backslashes turn into slashes and trailing separators are dropped, but the first character is
// kept as it is, so a lone "\" stays. Doubled separators inside the text are not merged. `len`
// counts the terminator: "abcdef" with 4 gives "abc".
TEST(LocatorText, NormalisesSeparators) {
  struct Case {
    const char* src;
    size_t len;
    const char* expected;
  } cases[] = {
      {"C:\\tools\\suite\\", kBuffer, "C:/tools/suite"},
      {"/opt/suite//", kBuffer, "/opt/suite"},
      {"/opt\\/suite", kBuffer, "/opt//suite"},
      {"/", kBuffer, "/"},
      {"\\", kBuffer, "\\"},
      {"//", kBuffer, "/"},
      {"\\\\server\\share\\", kBuffer, "\\/server/share"},
      {"plain", kBuffer, "plain"},
      {"", kBuffer, ""},
      {"abcdef", 4, "abc"},
      {"ab\\\\cd", 4, "ab"},
      {"abc", 1, ""},
  };
  for (const auto& c : cases) {
    char dst[kBuffer];
    // The filling reveals a write past the stated length: dst[len] must still be 'X' after the
    // call.
    std::memset(dst, 'X', sizeof dst);
    EXPECT_EQ(qel_holt_entry_copy_as_file_slashes(dst, c.src, c.len), dst);
    EXPECT_STREQ(dst, c.expected) << c.src << " " << c.len;
    if (c.len < kBuffer) {
      EXPECT_EQ(dst[c.len], 'X') << "wrote past " << c.len;
    }
  }
  char dst[8] = "keep";
  // With a length of 0 not even a terminator is written, so the old text survives. A null source
  // with room to write gives an empty string.
  qel_holt_entry_copy_as_file_slashes(dst, "other", 0);
  EXPECT_STREQ(dst, "keep");
  qel_holt_entry_copy_as_file_slashes(dst, nullptr, sizeof dst);
  EXPECT_STREQ(dst, "");
}

// The allocator receives nothing but a size, so its call count and last size have to be kept in
// globals.
int g_alloc_calls = 0;
size_t g_alloc_size = 0;
void* counting_alloc(size_t size) {
  ++g_alloc_calls;
  g_alloc_size = size;
  return std::malloc(size);
}
void* failing_alloc(size_t) { return nullptr; }

// Backslashes are doubled only before a quote or at the end, where they would otherwise escape the
// quote that follows. Two backslashes and a quote become five backslashes and a quote: four for
// the pair and one for the quote itself. Quotes are put round every argument, even an empty one.
TEST(LocatorText, QuotesForWindowsCommandLines) {
  struct Case {
    const char* arg;
    const char* quoted;
  } cases[] = {
      {"a\"b", "\"a\\\"b\""},
      {"ab\\", "\"ab\\\\\""},
      {"a\\b", "\"a\\b\""},
      {"a\\\\b", "\"a\\\\b\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"\\\\", "\"\\\\\\\\\""},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"\"", "\"\\\"\""},
  };
  for (const auto& c : cases) {
    g_alloc_calls = 0;
    char* quoted = qel_holt_entry_quote_cmd_arg_for_windows(c.arg, counting_alloc);
    ASSERT_NE(quoted, nullptr);
    EXPECT_STREQ(quoted, c.quoted) << c.arg;
    EXPECT_EQ(g_alloc_calls, 1);
    // The size is worked out before the single allocation and is exact, with one byte for the
    // terminator.
    EXPECT_EQ(g_alloc_size, std::strlen(c.quoted) + 1) << c.arg;
    // The block comes from the allocator passed in, here malloc, and the caller has to free it.
    std::free(quoted);
  }
  EXPECT_EQ(qel_holt_entry_quote_cmd_arg_for_windows("a", failing_alloc), nullptr);
  EXPECT_EQ(qel_holt_entry_quote_cmd_arg_for_windows(nullptr, counting_alloc), nullptr);
  EXPECT_EQ(qel_holt_entry_quote_cmd_arg_for_windows("a", nullptr), nullptr);
}

TEST(LocatorFiles, TellsFilesFromDirectories) {
  TempDir tmp;
  write_file(tmp / "file", "x");
  make_dirs(tmp / "dir");
  ASSERT_EQ(symlink((tmp / "file").c_str(), (tmp / "file-link").c_str()), 0);
  ASSERT_EQ(symlink((tmp / "dir").c_str(), (tmp / "dir-link").c_str()), 0);
  EXPECT_TRUE(qel_holt_entry_is_file((tmp / "file").c_str()));
  // Links are followed by both checks, so what counts is the target's kind. A null or missing path
  // is simply false.
  EXPECT_TRUE(qel_holt_entry_is_file((tmp / "file-link").c_str()));
  EXPECT_FALSE(qel_holt_entry_is_file((tmp / "dir").c_str()));
  EXPECT_FALSE(qel_holt_entry_is_file(nullptr));
  EXPECT_TRUE(qel_holt_entry_is_dir((tmp / "dir-link").c_str()));
  EXPECT_FALSE(qel_holt_entry_is_dir((tmp / "file").c_str()));
  EXPECT_FALSE(qel_holt_entry_is_dir((tmp / "missing").c_str()));
  EXPECT_FALSE(qel_holt_entry_is_dir(nullptr));

  char buf[kBuffer];
  // dir-link leads to dir, ".." goes back to the temporary directory, and file-link leads to file,
  // so all three steps vanish from the result.
  EXPECT_EQ(qel_holt_entry_realpath_existing((tmp / "dir-link/../file-link").c_str(), buf), buf);
  EXPECT_EQ(std::string(buf), canonical(tmp / "file"));
  EXPECT_EQ(qel_holt_entry_realpath_existing((tmp / "missing").c_str(), buf), nullptr);
  EXPECT_EQ(qel_holt_entry_realpath_existing(nullptr, buf), nullptr);
  EXPECT_EQ(qel_holt_entry_realpath_existing((tmp / "file").c_str(), nullptr), nullptr);
}

TEST_F(Locator, DebugTraceOnStandardOutput) {
  const std::string exe = make_sdk(root + "/sdk");
  // The level is shared by the whole process, so this test needs the others to have left it at 0
  // and must return it to 0 itself.
  ASSERT_EQ(qel_holt_entry_debug(), 0);
  qel_holt_entry_debug_more();
  qel_holt_entry_debug_more();
  qel_holt_entry_debug_less();
  // The level is a count and not a switch: two steps up and one down leave 1, which is enough for
  // tracing.
  EXPECT_EQ(qel_holt_entry_debug(), 1);
  ::testing::internal::CaptureStdout();
  find(exe, QEL_HOLT_ENTRY_SDK);
  std::string traced = ::testing::internal::GetCapturedStdout();
  qel_holt_entry_debug_less();
  EXPECT_EQ(qel_holt_entry_debug(), 0);
  char address[32];
  // The trace contains the buffer's address, which differs between runs, so the expected text is
  // built with the same "%p" form.
  std::snprintf(address, sizeof address, "%p", static_cast<void*>(buffer));
  // The executable is resolved before the query announces itself, so the resolution lines come
  // first.
  EXPECT_EQ(traced, "found it right away\nresolved: " + exe + "\nfinding: SDK " + address + "\nfinding: SDK --> " +
                        address + " " + root + "/sdk\n");

  ::testing::internal::CaptureStdout();
  // Back at level 0 the same query must print nothing.
  find(exe, QEL_HOLT_ENTRY_SDK);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// A query that needs another one (SDK_BIN needs SDK) traces the executable's
// resolution once for each, as two queries in a row would, whichever way the
// executable was found.
TEST_F(Locator, InnerQueryTracesTheResolutionAgain) {
  const std::string exe = make_sdk(root + "/sdk", {expected_arch() + "/bin"});
  const std::string sdk_bin = root + "/sdk/" + expected_arch() + "/bin";
  // root/empty is never created, but the trace still lists it as a component and as a place looked
  // at.
  env.set("PATH", root + "/empty:" + root + "/sdk/bin");
  const std::string by_path = " PATH is '" + root + "/empty:" + root + "/sdk/bin'\n component '" + root +
                              "/empty'\n looking at '" + root + "/empty/vexl'\n component '" + root +
                              "/sdk/bin'\n looking at '" + exe + "'\n";
  const struct {
    const char* name;
    std::string exe;
    std::string resolution;  // what resolving it traces
    std::string resolved;
  } cases[] = {
      {"a path", exe, "found it right away\n", exe},
      {"a name along PATH", "vexl", by_path, exe},
  };
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<void*>(buffer));
  for (const auto& c : cases) {
    // Raised and lowered within each pass, so only this one query is traced and the next case
    // starts from the same level.
    qel_holt_entry_debug_more();
    ::testing::internal::CaptureStdout();
    const char* found = find(c.exe, QEL_HOLT_ENTRY_SDK_BIN);
    const std::string traced = ::testing::internal::GetCapturedStdout();
    qel_holt_entry_debug_less();
    // A std::string must not be built from a null pointer; an empty one makes a failed query show
    // up as a plain mismatch.
    EXPECT_EQ(found ? std::string(found) : "", sdk_bin) << c.name;
    const std::string once = c.resolution + "resolved: " + c.resolved + "\n";
    // The inner SDK query runs wholly between the start and end lines of SDK_BIN, with its own
    // copy of the resolution lines. Both show the same address because the inner query writes into
    // the caller's buffer, which the outer one then extends.
    EXPECT_EQ(traced, once + "finding: SDK_BIN " + address + "\n" + once + "finding: SDK " + address +
                          "\nfinding: SDK --> " + address + " " + root + "/sdk\nfinding: SDK_BIN --> " + address +
                          " " + sdk_bin + "\n")
        << c.name;
  }
}

}  // namespace
