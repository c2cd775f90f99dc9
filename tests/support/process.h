// Runs a program of the suite as a child process and captures what it did:
// exit status, standard output and standard error, for end-to-end tests.
#ifndef QEL_TESTS_SUPPORT_PROCESS_H
#define QEL_TESTS_SUPPORT_PROCESS_H

#include <string>
#include <vector>

namespace qel_test {

struct ProcessResult {
  int exit_status = -1;  // the exit code, or -1 when the child did not exit normally
  int signal = 0;        // the signal that ended the child, or 0
  std::string out;       // standard output
  std::string err;       // standard error
};

// Runs `argv` (argv[0] a path, or a name found in the build tree by
// program_path) with `stdin_data` on its standard input, inside `cwd` when
// it is not empty.
ProcessResult run_process(const std::vector<std::string> &argv,
                          const std::string &stdin_data = "",
                          const std::string &cwd = "");

// The path of a program built in this tree, found by name below the build
// directory (e.g. "frame_likeness", "qel_clipgen").
std::string program_path(const std::string &name);

// A fresh empty directory for one test's files, removed by the caller or
// left behind under the build tree's test-output directory.
std::string make_temp_dir(const std::string &tag);

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &data);

}  // namespace qel_test

#endif
