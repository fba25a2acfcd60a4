// Runs a program and reports its peak resident memory. A child forked from
// a large process counts that process's pages until it execs, so the hostile
// -input tests start programs through this small launcher, whose own child
// begins small.
//   peak_launch REPORT PROGRAM ARGS...   REPORT receives "maxrss KB"
// Exits as the program did; a program killed by a signal gives 128 + signal.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char **argv) {
  if (argc < 3) return 125;
  const pid_t pid = fork();
  if (pid < 0) return 125;
  if (pid == 0) {
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return 125;
  if (FILE *report = std::fopen(argv[1], "w")) {
    std::fprintf(report, "%ld\n", usage.ru_maxrss);
    std::fclose(report);
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
