// The library as an outside program sees it: installed with its header and
// pkg-config file, used from C, exporting nothing but the qel_ functions.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;

// Checks the built shared library from the outside, with the tools a user of it would have. One
// test installs it under a temporary prefix, asks pkg-config for the flags there, compiles a C
// client with them and runs it against the installed copy. Each step needs the one before, so a
// failed step ends the test and shows both output streams. The other test lists the dynamic
// symbols of the library in the build tree and compares them with a fixed set. Both look their
// tools up on PATH and need the library to be built beforehand.
std::string find_on_path(const std::string &name) {
  const char *path = getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    fs::path candidate = fs::path(dir) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "";
}

// Serves both as the place where the built library is looked for and as the build directory whose
// install rules run.
const fs::path kLibraryDir = fs::path(QEL_BINARY_DIR) / "libqel6";

// Gives an empty string when the library has not been built, which lets a test stop with a hint to
// build it.
std::string shared_library() {
  fs::path library = kLibraryDir / "libqel6.so";
  return fs::exists(library) ? library.string() : "";
}

std::string describe(const qel_test::ProcessResult &r) {
  return "exit " + std::to_string(r.exit_status) + "\nstdout:\n" + r.out + "\nstderr:\n" + r.err;
}

TEST(InstalledLibrary, UsableFromCThroughPkgConfig) {
  ASSERT_NE(shared_library(), "") << "libqel6.so is not built; build the whole tree first";
  std::string cmake = find_on_path("cmake"), pkg_config = find_on_path("pkg-config"),
              cc = find_on_path("cc");
  ASSERT_NE(cmake, "");
  ASSERT_NE(pkg_config, "") << "pkg-config is missing (Debian package pkgconf)";
  ASSERT_NE(cc, "");

  std::string dir = qel_test::make_temp_dir("installed_library");
  std::string prefix = dir + "/prefix";
  // Only the library's own install rules run, so the test does not depend
  // on every program of the tree being built.
  auto install = qel_test::run_process({cmake, "--install", kLibraryDir.string(), "--prefix", prefix});
  ASSERT_EQ(install.exit_status, 0) << describe(install);

  // The pkg-config file names the configured prefix; point it at this one.
  auto flags = qel_test::run_process({"/usr/bin/env", "PKG_CONFIG_PATH=" + prefix + "/lib/pkgconfig",
                                      pkg_config, "--define-variable=prefix=" + prefix,
                                      "--cflags", "--libs", "qel6"});
  ASSERT_EQ(flags.exit_status, 0) << describe(flags);

  // The client is compiled as strict C11 with warnings as errors, so a C++ construct or a warning
  // in the header it includes fails the build step.
  std::vector<std::string> compile = {cc, "-std=c11", "-pedantic", "-Wall", "-Wextra", "-Werror",
                                      std::string(QEL_SOURCE_DIR) + "/tests/api/c_client.c", "-o",
                                      dir + "/c_client"};
#if defined(__SANITIZE_ADDRESS__)
  // The library of a sanitizer build needs the sanitizer runtime in the program.
  compile.push_back("-fsanitize=address,undefined");
#endif
  // No shell splits the flags here, so each word becomes an argument of its own. They go after the
  // source file, because some linkers drop a library that nothing before it has asked for.
  std::stringstream words(flags.out);
  for (std::string word; words >> word;) compile.push_back(word);
  auto build = qel_test::run_process(compile);
  ASSERT_EQ(build.exit_status, 0) << describe(build);

  // The prefix is not on the loader's default path; this variable makes the client load the
  // installed copy.
  auto run = qel_test::run_process(
      {"/usr/bin/env", "LD_LIBRARY_PATH=" + prefix + "/lib", dir + "/c_client"});
  ASSERT_EQ(run.exit_status, 0) << describe(run);
  EXPECT_EQ(run.out,
            "init 8: Invalid parameter: frame width 0 is invalid (1 to 16383 for VP8)\n"
            "control 8: the context is not initialised\n"
            "image 34x18 pitches 64 32\n"
            "QEL6 VP9 Decoder v6.0.0\n"
            "Corrupt or truncated frame\n");
  // A failed assertion returns before this line and leaves the directory for inspection.
  fs::remove_all(dir);
}

TEST(InstalledLibrary, ExportsOnlyThePublicFunctions) {
  ASSERT_NE(shared_library(), "") << "libqel6.so is not built; build the whole tree first";
  std::string nm = find_on_path("nm");
  ASSERT_NE(nm, "");
  // The dynamic table holds what other programs can link to; --defined-only leaves out what the
  // library itself imports.
  auto listing = qel_test::run_process({nm, "-D", "--defined-only", shared_library()});
  ASSERT_EQ(listing.exit_status, 0) << describe(listing);
  std::set<std::string> exported;
  std::stringstream lines(listing.out);
  for (std::string line; std::getline(lines, line);) {
    std::stringstream fields(line);
    std::string address, kind, name;
    if (fields >> address >> kind >> name) exported.insert(name);
  }
  const std::set<std::string> expected = {
      "qel_codec_control_",     "qel_codec_dec_init_ver",      "qel_codec_decode",
      "qel_codec_destroy",      "qel_codec_enc_config_default", "qel_codec_enc_config_set",
      "qel_codec_enc_init_ver", "qel_codec_encode",            "qel_codec_err_to_string",
      "qel_codec_error",        "qel_codec_error_detail",      "qel_codec_get_cx_data",
      "qel_codec_get_frame",    "qel_codec_iface_name",        "qel_codec_vp8_cx",
      "qel_codec_vp8_dx",       "qel_codec_vp9_cx",            "qel_codec_vp9_dx",
      "qel_img_alloc",          "qel_img_free"};
  // Comparing whole sets catches a leaked internal symbol as well as a public function that is no
  // longer exported.
  EXPECT_EQ(exported, expected);
}

}  // namespace
