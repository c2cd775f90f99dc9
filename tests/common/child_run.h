// Runs a piece of code in a forked child with its standard output and
// standard error captured, for the routines that end the process.
#ifndef TESTS_COMMON_CHILD_RUN_H
#define TESTS_COMMON_CHILD_RUN_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace common_test {

struct child_result {
  int exit_status = -1;  // -1 when the child did not exit normally
  std::string out;
  std::string err;
};

// What the child finds on standard input.
enum class child_stdin { inherited, file, pipe };

inline std::string read_back(FILE *file) {
  std::string text;
  fflush(file);
  rewind(file);
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  fclose(file);
  return text;
}

// `body` runs in the child; if it returns, the child exits with status 0.
// Pipe input must fit the pipe buffer (it is written before the fork).
template <typename Body>
child_result run_in_child(Body body, child_stdin input = child_stdin::inherited,
                          const std::string &input_data = "") {
  child_result result;
  FILE *out = tmpfile();
  FILE *err = tmpfile();
  FILE *in_file = nullptr;
  int in_pipe[2] = {-1, -1};
  if (!out || !err) return result;
  if (input == child_stdin::file) {
    in_file = tmpfile();
    fwrite(input_data.data(), 1, input_data.size(), in_file);
    fflush(in_file);
    rewind(in_file);
  } else if (input == child_stdin::pipe) {
    if (::pipe(in_pipe) != 0) return result;
    if (!input_data.empty() &&
        write(in_pipe[1], input_data.data(), input_data.size()) != (ssize_t)input_data.size())
      return result;
    close(in_pipe[1]);
  }
  // Nothing the parent has buffered may be written a second time by the child.
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (in_file) dup2(fileno(in_file), 0);
    if (in_pipe[0] >= 0) dup2(in_pipe[0], 0);
    dup2(fileno(out), 1);
    dup2(fileno(err), 2);
    body();
    fflush(stdout);
    fflush(stderr);
    _exit(0);
  }
  if (in_pipe[0] >= 0) close(in_pipe[0]);
  if (in_file) fclose(in_file);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    result.exit_status = WEXITSTATUS(status);
  result.out = read_back(out);
  result.err = read_back(err);
  return result;
}

}  // namespace common_test

#endif
