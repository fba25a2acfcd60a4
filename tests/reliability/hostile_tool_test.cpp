// Hostile files through xbmtool, each run in a child process: every one
// must end in exit 0 with the right image or exit 1 with a message naming the
// file, never a signal, a sanitizer report or a hang, and a failed convert
// must leave no output file behind. Time and peak memory of each run are
// printed for the record; only a generous memory bound is checked.
#include <gtest/gtest.h>

#ifdef XBMTOOL_PATH

#  include <signal.h>
#  include <sys/wait.h>
#  include <unistd.h>

#  include <fcntl.h>
#  include <chrono>
#  include <cstdio>
#  include <cstdlib>
#  include <filesystem>
#  include <iostream>
#  include <optional>
#  include <string>
#  include <thread>
#  include <vector>

#  include "support/harness.h"

namespace {

namespace fs = std::filesystem;

#  if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // the shadow memory swamps any bound on memory
#  else
constexpr bool kSanitized = false;
#  endif
constexpr long kMaxRssKb = 64 * 1024;
constexpr int kHangGuardSeconds = 120;

struct ToolRun {
  int exitCode = -1;  // -1 when the child did not exit normally
  int signal = 0;
  bool hung = false;
  std::string out, err;
  double seconds = 0;
  long maxRssKb = 0;
};

ToolRun runTool(const std::vector<std::string> &args, const std::string &scratch) {
  const std::string outPath = scratch + ".stdout", errPath = scratch + ".stderr";
  const std::string peakPath = scratch + ".peak";
  std::vector<std::string> argv = {PEAK_LAUNCH_PATH, peakPath, XBMTOOL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char *> cargv;
  for (std::string &a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  ToolRun run;
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    execv(cargv[0], cargv.data());
    _exit(127);
  }
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() - started > std::chrono::seconds(kHangGuardSeconds)) {
      kill(-pid, SIGKILL);  // the launcher's group: the launcher and the tool
      waitpid(pid, &status, 0);
      run.hung = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  run.maxRssKb = std::atol(xbmtest::readFile(peakPath).c_str());
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  if (run.exitCode > 128) run.signal = run.exitCode - 128;  // as the launcher reports it
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.out = xbmtest::readFile(outPath);
  run.err = xbmtest::readFile(errPath);
  return run;
}

// A picture: width, height and rows of (width + 7) / 8 bytes, first pixel
// in the top bit, as raw PBM holds it.
struct Picture {
  int32_t width = 0, height = 0;
  std::vector<std::vector<uint8_t>> rows;
};

// Reads a raw PBM (P4) as xbmtool writes it.
std::optional<Picture> readPbm(const std::string &bytes) {
  Picture p;
  int consumed = 0;
  if (std::sscanf(bytes.c_str(), "P4 %d %d%n", &p.width, &p.height, &consumed) != 2) return {};
  const size_t rowBytes = (static_cast<size_t>(p.width) + 7) / 8;
  size_t at = static_cast<size_t>(consumed) + 1;  // one white-space byte ends the header
  if (bytes.size() != at + rowBytes * static_cast<size_t>(p.height)) return {};
  for (int32_t y = 0; y < p.height; ++y, at += rowBytes)
    p.rows.emplace_back(bytes.begin() + static_cast<long>(at),
                        bytes.begin() + static_cast<long>(at + rowBytes));
  return p;
}

// Equal pixels; the bits past the width are padding.
bool samePixels(const Picture &a, const Picture &b) {
  if (a.width != b.width || a.height != b.height || a.rows.size() != b.rows.size()) return false;
  for (size_t y = 0; y < a.rows.size(); ++y)
    for (int32_t x = 0; x < a.width; ++x) {
      const uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
      if ((a.rows[y][x / 8] & bit) != (b.rows[y][x / 8] & bit)) return false;
    }
  return true;
}

std::string header(const std::string &width, const std::string &height, const char *type = "char") {
  return "#define h_width " + width + "\n#define h_height " + height + "\nstatic " + type +
         " h_bits[] = {";
}

struct Case {
  std::string name;
  std::string text;
  std::optional<Picture> want;  // the image a convert must give; none: it must fail
};

std::vector<Case> cases() {
  std::vector<Case> list;
  auto fails = [&](const std::string &name, const std::string &text) {
    list.push_back({name, text, std::nullopt});
  };
  auto gives = [&](const std::string &name, const std::string &text, Picture want) {
    list.push_back({name, text, want});
  };
  for (const char *size : {"0", "-5", "2147483647", "-2147483648"}) {
    fails(std::string("width ") + size, header(size, "2") + " 0x01, 0x02 };\n");
    fails(std::string("height ") + size, header("8", size) + " 0x01, 0x02 };\n");
  }
  for (size_t megabytes : {1, 10}) {
    // Valid items on one line with no line end: one row per item.
    const size_t items = megabytes * 1024 * 1024 / 6;
    std::string text = header("8", std::to_string(items));
    text.reserve(text.size() + items * 6);
    for (size_t i = 0; i < items; ++i) text += " 0x01,";
    Picture column{8, static_cast<int32_t>(items),
                   std::vector<std::vector<uint8_t>>(items, {0x80})};
    gives("line of " + std::to_string(megabytes) + " MB of items, no line end", text, column);
    fails("line of " + std::to_string(megabytes) + " MB without a comma or line end",
          header("8", "1") + "\n" + std::string(megabytes << 20, '7'));
  }
  const std::string nul(1, '\0');
  fails("NUL byte in the data", header("8", "2") + " 0x01," + nul + " 0x02 };\n");
  fails("NUL byte in a define", "#define h_wi" + nul + "dth 8\n" + header("8", "1") + "0};\n");
  fails("commas only", std::string(1 << 20, ','));
  std::string defines;
  for (int i = 0; i < 5000; ++i) defines += "#define h_width " + std::to_string(i % 9) + "\n";
  gives("thousands of defines", defines + header("8", "1") + " 0x01 };\n", {8, 1, {{0x80}}});
  fails("bits line without a brace",
        "#define h_width 8\n#define h_height 1\nstatic char h_bits[] =\n 0x01, 0x02\n");
  gives("16-bit elements, width 9", header("9", "2", "short") + " 0x0101, 0x0180 };\n",
        {9, 2, {{0x80, 0x80}, {0x01, 0x80}}});
  gives("16-bit elements, width 17", header("17", "1", "short") + " 0x0201, 0x0403 };\n",
        {17, 1, {{0x80, 0x40, 0xC0}}});
  gives("16-bit elements, width 1", header("1", "3", "short") + " 0x0001, 0x0000, 0xFFFF };\n",
        {1, 3, {{0x80}, {0x00}, {0x80}}});
  return list;
}

const char kSmall[] =
    "#define t_width 12\n#define t_height 3\nstatic unsigned char t_bits[] = {\n"
    " 0x01, 0x08, 0xff, 0x0f, 0x00, 8 };\n";
// The last item is one decimal digit: a cut inside a longer number would
// leave a shorter number, which is still a valid last item.
const Picture kSmallPicture{12, 3, {{0x80, 0x10}, {0xFF, 0xF0}, {0x00, 0x10}}};

class HostileFiles : public ::testing::Test {
 protected:
  // Runs info and convert on the text; checks what every run must hold and
  // answers convert's picture, or none when it failed.
  std::optional<Picture> convert(const std::string &name, const std::string &text,
                                 bool quiet = false, bool infoToo = true) {
    const std::string dir = fs::path(xbmtest::writeTempFile("hostile-root", "")).parent_path() /
                            ("case" + std::to_string(counter_++));
    fs::create_directories(dir);
    const std::string in = dir + "/in.xbm", out = dir + "/out.pbm";
    xbmtest::writeFile(in, text);
    std::optional<Picture> picture;
    for (const bool isConvert : {false, true}) {
      if (!isConvert && !infoToo) continue;
      SCOPED_TRACE(isConvert ? "convert" : "info");
      std::vector<std::string> args = {isConvert ? "convert" : "info", in};
      if (isConvert) args.push_back(out);
      const ToolRun run = runTool(args, dir + "-run");  // beside the case's folder, not in it
      EXPECT_FALSE(run.hung);
      EXPECT_EQ(run.signal, 0);
      EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << "exit " << run.exitCode;
      EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err;
      if (!kSanitized) {
        EXPECT_LT(run.maxRssKb, kMaxRssKb);
      }
      if (!quiet)
        std::cout << "  " << name << ": " << (isConvert ? "convert" : "info   ") << " exit "
                  << run.exitCode << ", " << run.seconds << " s, " << run.maxRssKb << " KB\n";
      if (run.exitCode == 1) {
        EXPECT_EQ(run.err.rfind("xbmtool: " + in, 0), 0u) << "message: " << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
      }
      if (!isConvert) continue;
      if (run.exitCode == 0) {
        picture = readPbm(xbmtest::readFile(out));
        EXPECT_TRUE(picture.has_value()) << "not a PBM";
      }
      size_t left = 0;  // a failed convert leaves no file; a good one leaves just OUT
      for (const auto &entry : fs::directory_iterator(dir)) left += entry.path() != in;
      EXPECT_EQ(left, run.exitCode == 0 ? 1u : 0u);
    }
    fs::remove_all(dir);
    return picture;
  }

 private:
  int counter_ = 0;
};

TEST_F(HostileFiles, EachGivesAnImageOrAClearFailure) {
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    const std::optional<Picture> got = convert(c.name, c.text);
    EXPECT_EQ(got.has_value(), c.want.has_value());
    if (got && c.want) {
      EXPECT_TRUE(samePixels(*got, *c.want));
    }
  }
}

// A cut anywhere fails cleanly, or (once every row is in) gives the whole image.
TEST_F(HostileFiles, TruncatedAtEveryByte) {
  const std::string full = kSmall;
  ASSERT_TRUE(samePixels(*convert("whole", full, true), kSmallPicture));
  size_t complete = 0;
  for (size_t n = 0; n < full.size(); ++n) {
    SCOPED_TRACE("first " + std::to_string(n) + " bytes");
    const std::optional<Picture> got = convert("cut", full.substr(0, n), true, false);
    if (!got) continue;
    ++complete;
    EXPECT_TRUE(samePixels(*got, kSmallPicture));
  }
  EXPECT_EQ(complete, 4u);  // the cuts from after the last digit on: "8", "8 ", "8 }", "8 };"
}

}  // namespace

#endif  // XBMTOOL_PATH
