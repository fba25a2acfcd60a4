// Signals that end a batch on several threads while it replaces existing
// outputs: whichever thread takes the signal, no temporary file of any
// output stays behind, and every output is a complete image.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tool_support.h"

using namespace tooltest;

namespace {

// The outputs of a batch; a file left under the temporary prefix is named
// in `leftovers`.
struct Folder {
  size_t outputs = 0;
  std::vector<std::string> leftovers;
};

Folder look(const std::string &path) {
  Folder f;
  for (const auto &e : std::filesystem::directory_iterator(path)) {
    std::string name = e.path().filename().string();
    if (name.rfind(".xbmtool-", 0) == 0)
      f.leftovers.push_back(name);
    else
      f.outputs++;
  }
  return f;
}

// With `named`, the tool runs as on a file system without unnamed files:
// every output has a temporary name while it is written.
pid_t start(const std::string &cwd, const std::vector<std::string> &args, bool named) {
  std::string sanitizer = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  std::string preload = "LD_PRELOAD=" NO_TMPFILE_PATH;
  std::string asan = "ASAN_OPTIONS=" + sanitizer + ":verify_asan_link_order=0";
  pid_t pid = fork();
  if (pid == 0) {
    if (named) {
      putenv(preload.data());
      putenv(asan.data());
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGPIPE, SIGALRM}) signal(s, SIG_DFL);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<std::string> store = {toolPath()};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Run under ThreadSanitizer too (the name says so).
class SignalsThreaded : public ToolFixture {};

TEST_F(SignalsThreaded, NoThreadLeavesATemporaryFile) {
  // Many small outputs, so that at any moment some thread is putting one in place.
  const int kInputs = 400;
  Bitmap image = randomBitmap(16, 16, 3);
  std::vector<std::string> args = {"convert", "--to", "xbm", "-j", "8", "-q", "-o", "out"};
  std::filesystem::create_directory(dir / "in");
  for (int i = 0; i < kInputs; i++) {
    std::string name = "in/icon" + std::to_string(i) + ".pbm";
    spit(dir / name, pbmRaw(image));
    args.push_back(name);
  }
  auto began = std::chrono::steady_clock::now();
  RunResult first = tool(args);
  ASSERT_EQ(first.exitCode, 0) << outcome(first);
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - began);

  // Odd runs take the named way; each signal meets both ways.
  const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGUSR1, SIGPIPE, SIGALRM};
  std::mt19937 random(12345);
  int runs = std::getenv("XBM_SIGNAL_RUNS") ? std::atoi(std::getenv("XBM_SIGNAL_RUNS")) : 24;
  int ended = 0, dirty = 0;
  for (int i = 0; i < runs; i++) {
    int signo = kSignals[i % 8];
    pid_t pid = start(dir.path, args, i % 2 == 1);
    // Somewhere within the batch, past the loading of the tool.
    std::this_thread::sleep_for(std::chrono::microseconds(
        took.count() / 5 + static_cast<long>(random() % static_cast<unsigned>(took.count()))));
    kill(pid, signo);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) ended++;
    Folder f = look(dir / "out");
    if (!f.leftovers.empty()) {
      dirty++;
      ADD_FAILURE() << "signal " << signo << " left " << f.leftovers.size() << " files, such as "
                    << f.leftovers[0];
      for (const std::string &name : f.leftovers) std::filesystem::remove(dir / ("out/" + name));
    }
    EXPECT_EQ(f.outputs, static_cast<size_t>(kInputs));
  }
  for (int i = 0; i < kInputs; i += 37)
    EXPECT_EQ(xbmPixels("out/icon" + std::to_string(i) + ".xbm"), image) << i;
  std::cout << "  " << runs << " runs, " << ended << " ended by the signal, " << dirty
            << " left temporary files\n";
  EXPECT_GT(ended, 0);
}

}  // namespace
