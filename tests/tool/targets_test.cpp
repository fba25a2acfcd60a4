// Where xbmtool reads and writes: every kind of target, standard input
// and output, FIFOs, signals, file-size limits and the messages of each.
// Each case shows that the data arrives where it should, that nothing else
// is changed and that no temporary file is left behind.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tool_support.h"

using namespace tooltest;

namespace {

namespace fs = std::filesystem;

const std::string kSmiley = std::string(XBM_EXAMPLES) + "/smiley.xbm";

std::string smileyPbm() {
  Bitmap b;
  EXPECT_TRUE(parseXbm(slurp(kSmiley), b));
  return pbmRaw(b);
}

// Runs `script` with sh; $0 is the tool, the arguments follow.
RunResult shell(const std::string &script, const std::vector<std::string> &args,
                const std::string &cwd) {
  std::vector<std::string> all = {"-c", script, toolPath()};
  all.insert(all.end(), args.begin(), args.end());
  return run("sh", all, cwd);
}

// A FIFO's other end, served on a thread: the bytes to write, or what was
// read (once finish has waited for the thread).
struct FifoPeer {
  std::string path;
  bool reading;
  std::thread thread;
  std::string data;
  const std::string &finish() {
    if (thread.joinable()) {
      // Should the tool never have opened its end, this opening of it
      // releases the thread.
      int other = open(path.c_str(), (reading ? O_WRONLY : O_RDONLY) | O_NONBLOCK);
      if (other >= 0) close(other);
      thread.join();
    }
    return data;
  }
  FifoPeer(const std::string &fifo, bool readSide, std::string toWrite = "")
      : path(fifo), reading(readSide), data(std::move(toWrite)) {
    thread = std::thread([this] {
      sigset_t pipe;  // a write without reader fails instead of ending the tests
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      int fd = open(path.c_str(), reading ? O_RDONLY : O_WRONLY);
      if (fd < 0) return;
      if (reading) {
        char buffer[4096];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0)
          data.append(buffer, static_cast<size_t>(n));
      } else if (write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
        data = "short write";
      }
      close(fd);
    });
  }
  ~FifoPeer() { finish(); }
};

std::vector<std::string> names(const std::string &folder) {
  std::vector<std::string> list;
  for (const auto &entry : fs::directory_iterator(folder))
    list.push_back(entry.path().filename().string());
  std::sort(list.begin(), list.end());
  return list;
}

bool isLink(const std::string &path, const std::string &to) {
  std::error_code ec;
  return fs::is_symlink(path, ec) && fs::read_symlink(path, ec) == to;
}

class Targets : public ToolFixture {};

// ---- targets that take the image ----

struct TargetCase {
  const char *name;
  std::function<bool(const TempDir &)> prepare;  // false: the case cannot be made here
  const char *target;
  std::vector<std::string> entries;  // of the folder afterwards
  std::function<void(const TempDir &, const RunResult &)> check;
};

TEST_F(Targets, EveryKindOfTargetGetsTheWholeImage) {
  const std::string pbm = smileyPbm();
  const std::string longName =
      std::string(251, 'n') + ".pbm";  // 255 bytes, the most a name may have
  auto holdsImage = [&](const char *file) {
    return [&, file](const TempDir &d, const RunResult &) { EXPECT_EQ(slurp(d / file), pbm); };
  };
  auto nothing = [](const TempDir &) { return true; };
  std::vector<TargetCase> cases = {
      {"missing file", nothing, "new.pbm", {"new.pbm"}, holdsImage("new.pbm")},
      {"longest name", nothing, longName.c_str(), {longName}, holdsImage(longName.c_str())},
      {"regular file with set-user and set-group bits",
       [](const TempDir &d) {
         spit(d / "old.pbm", std::string(5000, 'x'));
         return chmod((d / "old.pbm").c_str(), 06754) == 0;
       },
       "old.pbm",
       {"old.pbm"},
       [&](const TempDir &d, const RunResult &) {
         EXPECT_EQ(slurp(d / "old.pbm"), pbm);
         struct stat st;
         ASSERT_EQ(stat((d / "old.pbm").c_str(), &st), 0);
         EXPECT_EQ(st.st_mode & 07777, 0754u);
       }},
      {"symbolic link",
       [](const TempDir &d) {
         mkdir((d / "sub").c_str(), 0755);
         spit(d / "sub/real.pbm", "old");
         return symlink("sub/real.pbm", (d / "link.pbm").c_str()) == 0;
       },
       "link.pbm",
       {"link.pbm", "sub"},
       [&](const TempDir &d, const RunResult &) {
         EXPECT_TRUE(isLink(d / "link.pbm", "sub/real.pbm"));
         EXPECT_EQ(slurp(d / "sub/real.pbm"), pbm);
         EXPECT_EQ(names(d / "sub"), std::vector<std::string>{"real.pbm"});
       }},
      {"dangling symbolic link",
       [](const TempDir &d) { return symlink("made.pbm", (d / "link.pbm").c_str()) == 0; },
       "link.pbm",
       {"link.pbm", "made.pbm"},
       [&](const TempDir &d, const RunResult &) {
         EXPECT_TRUE(isLink(d / "link.pbm", "made.pbm"));
         EXPECT_EQ(slurp(d / "made.pbm"), pbm);
       }},
      {"device node",
       [](const TempDir &d) {
         // As root only, and only where device nodes work in the folder.
         if (mknod((d / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) return false;
         int fd = open((d / "null").c_str(), O_WRONLY);
         if (fd >= 0) close(fd);
         return fd >= 0;
       },
       "null",
       {"null"},
       [](const TempDir &d, const RunResult &) {
         struct stat st;
         ASSERT_EQ(lstat((d / "null").c_str(), &st), 0);
         EXPECT_TRUE(S_ISCHR(st.st_mode));
       }},
      {"standard output",
       nothing,
       "-",
       {},
       [&](const TempDir &, const RunResult &r) { EXPECT_EQ(r.out, pbm); }},
  };
  for (const TargetCase &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    if (!c.prepare(d)) {
      std::cout << "  skipped: " << c.name << " cannot be made here\n";
      continue;
    }
    RunResult r = runTool({"convert", kSmiley, c.target, "--to", "pbm"}, d.path);
    EXPECT_EQ(r.exitCode, 0) << outcome(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(d.entries(), c.entries);
    c.check(d, r);
  }
}

TEST_F(Targets, FifoGetsEveryByteInOnePass) {
  ASSERT_EQ(mkfifo((dir / "out.pbm").c_str(), 0600), 0);
  FifoPeer reader(dir / "out.pbm", true);
  RunResult r = tool({"convert", kSmiley, "out.pbm"});
  EXPECT_EQ(r.exitCode, 0) << outcome(r);
  EXPECT_EQ(reader.finish(), smileyPbm());
  struct stat st;
  ASSERT_EQ(lstat((dir / "out.pbm").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.pbm"});
}

TEST_F(Targets, SocketGetsEveryByte) {
  int server = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = dir / "out.pbm";
  ASSERT_LT(path.size(), sizeof address.sun_path);
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(listen(server, 1), 0);
  std::string got;
  std::thread peer([&] {
    pollfd waiting = {server, POLLIN, 0};  // a tool that never connects ends the wait
    int client = poll(&waiting, 1, 10000) == 1 ? accept(server, nullptr, nullptr) : -1;
    char buffer[4096];
    ssize_t n;
    while (client >= 0 && (n = read(client, buffer, sizeof buffer)) > 0)
      got.append(buffer, static_cast<size_t>(n));
    if (client >= 0) close(client);
  });
  RunResult r = tool({"convert", kSmiley, "out.pbm"});
  peer.join();
  close(server);
  EXPECT_EQ(r.exitCode, 0) << outcome(r);
  EXPECT_EQ(got, smileyPbm());
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.pbm"});
}

// Names of descriptors the tool was given are written where the
// descriptor stands: appended after ">>", never replaced or cut.
TEST_F(Targets, DescriptorNamesAreWrittenWhereTheyStand) {
  const std::string pbm = smileyPbm();
  spit(dir / "appended.pbm", "head\n");
  spit(dir / "input.txt", "keep");
  struct Case {
    const char *script;
    int exitCode;
    std::string err;
    const char *file;
    std::string contents;  // of file afterwards
  } cases[] = {
      {"\"$0\" convert \"$1\" /dev/stdout --to pbm >> appended.pbm", 0, "", "appended.pbm",
       "head\n" + pbm},
      {"\"$0\" convert \"$1\" /dev/fd/3 --to pbm 3> three.pbm", 0, "", "three.pbm", pbm},
      {"\"$0\" convert \"$1\" /proc/self/fd/1 --to pbm > self.pbm", 0, "", "self.pbm", pbm},
      {"ln -s /dev/stdout link.pbm && \"$0\" convert \"$1\" link.pbm > linked.pbm", 0, "",
       "linked.pbm", pbm},
      {"\"$0\" convert \"$1\" /dev/stdin --to pbm < input.txt", 1,
       "xbmtool: /dev/stdin: cannot write to it: Bad file descriptor\n", "input.txt", "keep"},
      {"\"$0\" convert \"$1\" - --to pbm >&-", 1,
       "xbmtool: standard output: cannot write to it: Bad file descriptor\n", "input.txt", "keep"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.script);
    RunResult r = shell(c.script, {kSmiley}, dir.path);
    EXPECT_EQ(r.exitCode, c.exitCode) << outcome(r);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(slurp(dir / c.file), c.contents);
  }
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"appended.pbm", "input.txt", "link.pbm",
                                                     "linked.pbm", "self.pbm", "three.pbm"}));
}

// A replaced file is a new file: another hard link to the old one keeps
// the old bytes, as after a move.
TEST_F(Targets, HardLinkKeepsTheOldBytes) {
  spit(dir / "out.pbm", "old");
  ASSERT_EQ(link((dir / "out.pbm").c_str(), (dir / "other.pbm").c_str()), 0);
  RunResult r = tool({"convert", kSmiley, "out.pbm"});
  ASSERT_EQ(r.exitCode, 0) << outcome(r);
  EXPECT_EQ(slurp(dir / "out.pbm"), smileyPbm());
  EXPECT_EQ(slurp(dir / "other.pbm"), "old");
}

// ---- targets that are refused ----

struct RefusalCase {
  const char *name;
  std::function<void(const TempDir &)> prepare;
  std::string target;
  std::string err;
};

TEST_F(Targets, RefusalsSayWhyAndChangeNothing) {
  std::vector<RefusalCase> cases = {
      {"directory", [](const TempDir &d) { mkdir((d / "out.pbm").c_str(), 0755); }, "out.pbm",
       "xbmtool: out.pbm: is a directory\n"},
      {"symbolic link to a directory",
       [](const TempDir &d) {
         mkdir((d / "sub").c_str(), 0755);
         EXPECT_EQ(symlink("sub", (d / "out.pbm").c_str()), 0);
       },
       "out.pbm", "xbmtool: out.pbm: is a directory\n"},
      {"missing folder", [](const TempDir &) {}, "nowhere/out.pbm",
       "xbmtool: nowhere/out.pbm: the folder nowhere does not exist\n"},
      {"file as folder", [](const TempDir &d) { spit(d / "plain", "x"); }, "plain/out.pbm",
       "xbmtool: plain/out.pbm: cannot examine it: Not a directory\n"},
      {"loop of symbolic links",
       [](const TempDir &d) {
         EXPECT_EQ(symlink("b.pbm", (d / "a.pbm").c_str()), 0);
         EXPECT_EQ(symlink("a.pbm", (d / "b.pbm").c_str()), 0);
       },
       "a.pbm", "xbmtool: a.pbm: cannot examine it: Too many levels of symbolic links\n"},
  };
  for (const RefusalCase &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    c.prepare(d);
    std::vector<std::string> before = d.entries();
    RunResult r = runTool({"convert", kSmiley, c.target, "--to", "pbm"}, d.path);
    EXPECT_EQ(r.exitCode, 1) << outcome(r);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(d.entries(), before);
  }
}

// What the user may not write is refused, as cp refuses it. Root may
// write anything, so as root the tool runs as nobody.
TEST_F(Targets, PermissionsAreThoseOfTheUser) {
  std::vector<std::string> as;
  if (geteuid() == 0) {
    if (!haveProgram("setpriv"))
      GTEST_SKIP() << "root without setpriv cannot run the tool as another user";
    as = {"--reuid=65534", "--regid=65534", "--clear-groups", toolPath()};
    chmod(dir.path.c_str(), 0755);
    if (run("setpriv",
            {"--reuid=65534", "--regid=65534", "--clear-groups", toolPath(), "--version"})
            .exitCode != 0)
      GTEST_SKIP() << "nobody may not run the built tool from here";
  }
  auto tool = [&](const std::vector<std::string> &args) {
    std::vector<std::string> all = as;
    all.insert(all.end(), args.begin(), args.end());
    return as.empty() ? runTool(args, dir.path) : run("setpriv", all, dir.path);
  };
  spit(dir / "in.xbm", slurp(kSmiley));
  chmod((dir / "in.xbm").c_str(), 0644);
  // The folder lets nobody create files; the file itself does not.
  mkdir((dir / "open").c_str(), 0777);
  chmod((dir / "open").c_str(), 0777);
  spit(dir / "open/locked.pbm", "old");
  chmod((dir / "open/locked.pbm").c_str(), 0444);
  mkdir((dir / "shut").c_str(), 0555);
  spit(dir / "secret.xbm", slurp(kSmiley));
  chmod((dir / "secret.xbm").c_str(), 0);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"convert", "in.xbm", "open/locked.pbm"},
       "xbmtool: open/locked.pbm: cannot write to it: Permission denied\n"},
      {{"convert", "in.xbm", "shut/new.pbm"},
       "xbmtool: shut/new.pbm: cannot write in the folder shut: Permission denied\n"},
      {{"convert", "secret.xbm", "open/new.pbm"},
       "xbmtool: secret.xbm: the file cannot be opened: Permission denied (status -10)\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[2]);
    RunResult r = tool(c.args);
    EXPECT_EQ(r.exitCode, 1) << outcome(r);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(slurp(dir / "open/locked.pbm"), "old");
  EXPECT_EQ(names(dir / "open"), std::vector<std::string>{"locked.pbm"});
  EXPECT_TRUE(fs::is_empty(dir / "shut"));
  // Where the user may write, the file is written, by a user without root's
  // right to link any file by its descriptor: the tool then links it the
  // way the system allows the user (by descriptor on newer kernels, else
  // through /proc).
  RunResult r = tool({"convert", "in.xbm", "open/new.pbm"});
  EXPECT_EQ(r.exitCode, 0) << outcome(r);
  EXPECT_EQ(slurp(dir / "open/new.pbm"), smileyPbm());
  EXPECT_EQ(names(dir / "open"), (std::vector<std::string>{"locked.pbm", "new.pbm"}));
}

// ---- standard input and FIFOs ----

TEST_F(Targets, ReadsStandardInputAndFifos) {
  spit(dir / "smiley.pbm", smileyPbm());
  const std::string xbm = slurp(kSmiley);
  std::string noname = xbm;
  for (size_t at; (at = noname.find("smiley")) != std::string::npos;)
    noname.replace(at, 6, "noname");
  struct Case {
    const char *name;
    std::string script;
    std::string input;  // piped in on standard input
    const char *output;
    std::string expected;
  } cases[] = {
      {"XBM from -", "\"$0\" convert - out.pbm --from xbm", kSmiley, "out.pbm", smileyPbm()},
      {"XBM from /dev/stdin", "\"$0\" convert /dev/stdin out.pbm --from xbm", kSmiley, "out.pbm",
       smileyPbm()},
      {"PBM from -", "\"$0\" convert - out.xbm --from pbm --name smiley", dir / "smiley.pbm",
       "out.xbm", xbm},
      {"XBM from - to -", "\"$0\" convert - - --from xbm --to pbm > out.pbm", kSmiley, "out.pbm",
       smileyPbm()},
      // Standard output has no name to make an identifier from.
      {"XBM to -", "\"$0\" convert - - --from pbm --to xbm > out.xbm", dir / "smiley.pbm",
       "out.xbm", noname},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = shell("cat \"$1\" | " + c.script, {c.input}, dir.path);
    EXPECT_EQ(r.exitCode, 0) << outcome(r);
    EXPECT_EQ(slurp(dir / c.output), c.expected);
    fs::remove(dir / c.output);
  }
  // A regular file behind standard input is read by position, as a file.
  RunResult redirected = shell("\"$0\" convert - out.pbm --from xbm < \"$1\"", {kSmiley}, dir.path);
  EXPECT_EQ(redirected.exitCode, 0) << outcome(redirected);
  EXPECT_EQ(slurp(dir / "out.pbm"), smileyPbm());
  // A FIFO named as XBM input: read once, served from memory.
  ASSERT_EQ(mkfifo((dir / "in.xbm").c_str(), 0600), 0);
  {
    FifoPeer writer(dir / "in.xbm", false, xbm);
    RunResult r = tool({"convert", "in.xbm", "fifo.pbm"});
    EXPECT_EQ(r.exitCode, 0) << outcome(r);
  }
  EXPECT_EQ(slurp(dir / "fifo.pbm"), smileyPbm());
  RunResult r = shell("head -c 200 \"$1\" | \"$0\" info -", {kSmiley}, dir.path);
  EXPECT_EQ(r.exitCode, 0) << outcome(r);
  EXPECT_EQ(r.out, "-: 16 x 16, 1 bit per pixel, 64 bytes\n");
  r = shell("head -c 200 \"$1\" | \"$0\" convert - out.pbm --from xbm", {kSmiley}, dir.path);
  EXPECT_EQ(r.err,
            "xbmtool: standard input: the text ends before the image is complete (status -37)\n");
}

// XBM text of `rows` rows of 8192 pixels, about 6 KiB of text a row.
std::string wideXbm(int rows) {
  std::string text = "#define w_width 8192\n#define w_height " + std::to_string(rows) +
                     "\nstatic unsigned char w_bits[] = {\n";
  std::string row;
  for (int i = 0; i < 1024; i++) row += "0x5a, ";
  row += "\n";
  for (int y = 0; y < rows; y++) text += row;
  return text + "0 };\n";
}

// XBM from a FIFO is held whole, as the module reads by position: it is
// let go once its last use ends, so a batch holds one per thread at most.
TEST_F(Targets, StreamInputsAreLetGoAfterTheirLastUse) {
#ifdef XBM_SANITIZED
  GTEST_SKIP() << "a sanitizer keeps freed memory in quarantine";
#endif
  const std::string text = wideXbm(4000);  // 24 MiB
  const long textKb = static_cast<long>(text.size() / 1024);
  const int kInputs = 5;
  std::vector<std::string> inputs;
  for (int i = 0; i < kInputs; i++) {
    inputs.push_back("in" + std::to_string(i) + ".xbm");
    ASSERT_EQ(mkfifo((dir / inputs.back()).c_str(), 0600), 0);
  }
  struct Run {
    const char *name;
    std::vector<std::string> args;
    long held;  // inputs held at once at most
  } runs[] = {
      {"info", {"info"}, 1},
      {"convert -j 1", {"convert", "-j", "1", "--to", "pbm", "-o", "out"}, 1},
      {"convert -j 2", {"convert", "-j", "2", "--to", "pbm", "-o", "out"}, 2},
  };
  for (Run &run : runs) {
    SCOPED_TRACE(run.name);
    std::vector<std::unique_ptr<FifoPeer>> writers;
    for (const std::string &in : inputs)
      writers.push_back(std::make_unique<FifoPeer>(dir / in, false, text));
    run.args.insert(run.args.end(), inputs.begin(), inputs.end());
    RunResult r = measuredTool(run.args);
    writers.clear();
    EXPECT_EQ(r.exitCode, 0) << outcome(r);
    // The tool's own base is a few megabytes; each held input its text.
    EXPECT_LT(r.maxRssKb, run.held * textKb + textKb / 2 + 16 * 1024)
        << "peak " << r.maxRssKb << " KB for inputs of " << textKb << " KB";
    std::cout << "  " << run.name << ": " << kInputs << " FIFO inputs of " << textKb << " KB, peak "
              << r.maxRssKb << " KB\n";
  }
}

TEST_F(Targets, UnpositionedXbmIsHeldUpToALimit) {
  RunResult r = tool({"info", "/dev/zero"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "xbmtool: /dev/zero: XBM text that cannot be read by position (a pipe, FIFO or device) "
            "is held in "
            "memory, and this holds more than the limit of 268435456 bytes; give a regular file "
            "instead\n");
}

// ---- signals and limits ----

// The pid's descriptor open on a file in folder, if any.
bool writesInto(pid_t pid, const std::string &folderGiven) {
  std::error_code ec;
  const std::string folder = fs::canonical(folderGiven, ec).string();
  for (const auto &entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::string to = fs::read_symlink(entry.path(), ec).string();
    if (to.rfind(folder + "/", 0) == 0 && to.find("in.pbm") == std::string::npos) return true;
  }
  return false;
}

std::vector<int> fatalSignals() {
  std::vector<int> list = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                           SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                           SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS,  SIGSTKFLT};
  for (int s = SIGRTMIN; s <= SIGRTMAX; s++) list.push_back(s);
  return list;
}

// The conversion is held mid-way: the tool reads its PBM from a FIFO that
// has given the header, and it has opened its output. Then the signal.
void interruptConversions(const TempDir &dir, const std::vector<int> &signals,
                          const std::vector<std::string> &env, bool killToo) {
  ASSERT_EQ(mkfifo((dir / "in.pbm").c_str(), 0600), 0);
  std::vector<int> all = signals;
  if (killToo) all.push_back(SIGKILL);
  for (int signo : all) {
    SCOPED_TRACE("signal " + std::to_string(signo));
    pid_t pid = fork();
    if (pid == 0) {
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      // A signal the test's own starter ignores (a background job ignores
      // SIGINT and SIGQUIT) would stay ignored in the tool.
      for (int s : all) signal(s, SIG_DFL);
      if (chdir(dir.path.c_str()) != 0) _exit(126);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      for (const std::string &e : env) putenv(const_cast<char *>(e.c_str()));
      execl(toolPath().c_str(), toolPath().c_str(), "convert", "in.pbm", "out.xbm", nullptr);
      _exit(127);
    }
    // Opened without waiting, so that a tool that never gets there cannot
    // hold the tests up.
    int fifo = -1;
    for (int i = 0; i < 5000 && (fifo = open((dir / "in.pbm").c_str(), O_WRONLY | O_NONBLOCK)) < 0;
         i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const char header[] = "P4\n64 64\n";
    bool started = fifo >= 0 && write(fifo, header, sizeof header - 1) ==
                                    static_cast<ssize_t>(sizeof header - 1);
    for (int i = 0; started && i < 5000 && !writesInto(pid, dir.path); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(started && writesInto(pid, dir.path));
    kill(pid, signo);
    // Closed first: a tool the signal did not end then sees the end of its
    // input and exits, failing the checks below instead of hanging.
    close(fifo);
    int status = 0;
    waitpid(pid, &status, 0);
#ifndef XBM_SANITIZED
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signo) << "status " << status;
#else
    // A sanitizer's own handler may end the tool with a report instead.
    EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) != 0) << "status " << status;
#endif
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.pbm"});
  }
}

// SIGPIPE is blocked while the tests write into a FIFO whose reader may
// have gone; the tool starts with no signal blocked.
struct PipeSignalBlocked {
  sigset_t old;
  PipeSignalBlocked() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigprocmask(SIG_BLOCK, &pipe, &old);
  }
  ~PipeSignalBlocked() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};

TEST_F(Targets, FatalSignalsLeaveNoTemporaryFile) {
  PipeSignalBlocked blocked;
  // An unnamed temporary file, where the file system has them: not even
  // SIGKILL leaves one behind.
  interruptConversions(dir, fatalSignals(), {}, true);
}

TEST_F(Targets, FatalSignalsRemoveANamedTemporaryFile) {
  PipeSignalBlocked blocked;
  std::string sanitizerOptions = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  TempDir other;
  interruptConversions(other, fatalSignals(),
                       {"LD_PRELOAD=" NO_TMPFILE_PATH,
                        "ASAN_OPTIONS=" + sanitizerOptions + ":verify_asan_link_order=0"},
                       false);
  // The named way still writes the file.
  RunResult r = run("env",
                    {"LD_PRELOAD=" NO_TMPFILE_PATH,
                     "ASAN_OPTIONS=" + sanitizerOptions + ":verify_asan_link_order=0", toolPath(),
                     "convert", kSmiley, "out.pbm"},
                    dir.path);
  EXPECT_EQ(r.exitCode, 0) << outcome(r);
  EXPECT_EQ(slurp(dir / "out.pbm"), smileyPbm());
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.pbm"});
}

// Where the unnamed file can be linked neither way, its bytes are copied
// into a named temporary file that takes the target's place: a new file
// gets the umask's mode, a replaced one keeps its own, and no temporary
// file is left.
TEST_F(Targets, AnUnnamedFileThatCannotBeLinkedIsCopiedIntoPlace) {
  std::string sanitizerOptions = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  spit(dir / "old.pbm", "old");
  chmod((dir / "old.pbm").c_str(), 0604);
  for (const auto &[target, mode] : {std::pair<std::string, unsigned>{"new.pbm", 0640},
                                     std::pair<std::string, unsigned>{"old.pbm", 0604}}) {
    SCOPED_TRACE(target);
    RunResult r = run("sh",
                      {"-c", "umask 027 && exec env \"$@\"", "sh", "LD_PRELOAD=" NO_LINK_PATH,
                       "ASAN_OPTIONS=" + sanitizerOptions + ":verify_asan_link_order=0", toolPath(),
                       "convert", kSmiley, target},
                      dir.path);
    EXPECT_EQ(r.exitCode, 0) << outcome(r);
    EXPECT_EQ(slurp(dir / target), smileyPbm());
    struct stat st;
    ASSERT_EQ(stat((dir / target).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode);
  }
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"new.pbm", "old.pbm"}));
}

TEST_F(Targets, FileSizeLimitIsAFailedWrite) {
  Bitmap big = randomBitmap(512, 512, 7);
  spit(dir / "in.pbm", pbmRaw(big));
  spit(dir / "in.xbm", asXbmText("in", big));
  spit(dir / "old.xbm", "old");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"in.pbm", "old.xbm"},
       "xbmtool: old.xbm: the file cannot be written: File too large (status -5)\n"},
      {{"in.xbm", "out.pbm"}, "xbmtool: out.pbm: cannot write the file: File too large\n"},
      {{"in.xbm", "-", "--to", "pbm"},
       "xbmtool: standard output: cannot write the file: File too large\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[1]);
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = shell("ulimit -f 8 && exec \"$0\" \"$@\" > big.out", args, dir.path);
    EXPECT_EQ(r.exitCode, 1) << outcome(r);
    EXPECT_EQ(r.err, c.err);
    fs::remove(dir / "big.out");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.pbm", "in.xbm", "old.xbm"}));
  }
  EXPECT_EQ(slurp(dir / "old.xbm"), "old");
}

TEST_F(Targets, LostOutputIsAFailure) {
  struct Case {
    const char *script;
    std::string err;
  } cases[] = {
      {"\"$0\" info \"$1\" > /dev/full",
       "xbmtool: standard output: cannot write: No space left on device\n"},
      {"\"$0\" show \"$1\" > /dev/full",
       "xbmtool: standard output: cannot write: No space left on device\n"},
      {"\"$0\" --help >&-", "xbmtool: standard output: cannot write: Bad file descriptor\n"},
      {"\"$0\" convert \"$1\" - --to pbm > /dev/full",
       "xbmtool: standard output: cannot write the file: No space left on device\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.script);
    RunResult r = shell(c.script, {kSmiley}, dir.path);
    EXPECT_EQ(r.exitCode, 1) << outcome(r);
    EXPECT_EQ(r.err, c.err);
  }
  // With standard output closed, a file the tool opens does not take its
  // place, so nothing meant for standard output lands in it.
  RunResult r =
      shell("\"$0\" convert \"$1\" out.pbm >&- && \"$0\" info \"$1\" >&-", {kSmiley}, dir.path);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(slurp(dir / "out.pbm"), smileyPbm());
}

// ---- messages ----

TEST_F(Targets, MessagesAreOneLineNamingTheFile) {
  mkdir((dir / "d.pbm").c_str(), 0755);
  mkdir((dir / "d.png").c_str(), 0755);
  spit(dir / "in.pbm", smileyPbm());
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string err;
  } cases[] = {
      {{"convert", "a\nb\x01.xbm", "out.pbm"},
       1,
       "xbmtool: a\\nb\\x01.xbm: the file cannot be opened: No such file or directory (status "
       "-10)\n"},
      {{"convert", "d.pbm", "out.xbm"}, 1, "xbmtool: d.pbm: is a directory\n"},
      {{"convert", "d.png", "out.xbm"}, 1, "xbmtool: d.png: is a directory\n"},
      {{"convert", "in.pbm", "out.xbm", "--name", std::string(222, 'a')},
       2,
       "xbmtool: --name must be a C identifier of at most 221 characters (see xbmtool convert "
       "--help)\n"},
      {{"convert", "in.png", "out.xbm", "--max-pixels", "0"},
       2,
       "xbmtool: --max-pixels must be a positive number (see xbmtool convert --help)\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[1]);
    RunResult r = tool(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << outcome(r);
    EXPECT_EQ(r.err, c.err);
  }
  RunResult r = tool({"convert", "in.pbm", "out.xbm", "--name", std::string(221, 'a')});
  EXPECT_EQ(r.exitCode, 0) << outcome(r);
  EXPECT_EQ(slurp(dir / "out.xbm").rfind("#define " + std::string(221, 'a') + "_width 16 \n", 0),
            0u);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"d.pbm", "d.png", "in.pbm", "out.xbm"}));
}

}  // namespace

namespace {

// No byte of a message can steer a terminal: no control byte but the final
// line end, no C1 control (raw or encoded), only valid UTF-8. No line at
// all is safe too.
bool safeForATerminal(const std::string &line) {
  if (line.empty()) return true;
  if (line.back() != '\n') return false;
  for (size_t i = 0; i + 1 < line.size(); i++) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c < 0x20 || c == 0x7f) return false;
    if (c < 0x80) continue;
    size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
    if (length == 0 || i + length > line.size() - 1) return false;
    for (size_t k = 1; k < length; k++)
      if ((static_cast<unsigned char>(line[i + k]) & 0xc0) != 0x80) return false;
    if (c == 0xc2 && static_cast<unsigned char>(line[i + 1]) < 0xa0) return false;
    i += length - 1;
  }
  return true;
}

TEST_F(Targets, BytesFromFilesAndNamesReachNoTerminal) {
  const std::string pam = "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n";
  struct Case {
    const char *name;
    std::string key;   // an unknown header line of a PAM
    std::string want;  // its key as the message shows it
  } cases[] = {
      {"NUL", std::string("AB\0CD", 5), "AB\\x00CD"},
      {"title and clear", "\x1b]0;owned\x07\x1b[2J", "\\x1b]0;owned\\x07\\x1b[2J"},
      {"C1 byte",
       "A\x9b"
       "2J",
       "A\\x9b2J"},
      {"C1 as UTF-8",
       "A\xc2\x9b"
       "2J",
       "A\\xc2\\x9b2J"},
      {"not UTF-8", "A\xff\xc3(", "A\\xff\\xc3("},
      {"UTF-8 kept", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"long", std::string(300, 'K'), std::string(64, 'K') + "..."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    spit(dir / "in.pam", pam + c.key + " 1\nENDHDR\nab");
    RunResult r = tool({"convert", "in.pam", "out.xbm"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "xbmtool: in.pam: malformed PAM: unknown header line " + c.want + "\n");
    EXPECT_TRUE(safeForATerminal(r.err)) << r.err;
  }
  // Names: C1 bytes and bytes that are not UTF-8 are escaped too, in
  // messages and in what info and show print.
  for (const std::string name : {"a\x9b"
                                 "2J.xbm",
                                 "a\xc2\x9b.xbm", "b\xff.xbm", "c\n.xbm"}) {
    SCOPED_TRACE(name);
    spit(dir / name, slurp(kSmiley));
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"info", name, "missing\x9b"},
          std::vector<std::string>{"show", name, "--width", "4", name}}) {
      RunResult r = tool(args);
      EXPECT_TRUE(safeForATerminal(r.err)) << r.err;
      size_t from = 0;
      for (size_t end; (end = r.out.find('\n', from)) != std::string::npos; from = end + 1)
        EXPECT_TRUE(safeForATerminal(r.out.substr(from, end - from + 1))) << r.out;
    }
    fs::remove(dir / name);
  }
}

}  // namespace
