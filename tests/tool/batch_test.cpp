// xbmtool convert over many files: into a folder, by content, on threads,
// with failures reported per file; and the habits of its command line.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tool_support.h"

using namespace tooltest;

namespace {

const std::string kExamples = XBM_EXAMPLES;
// Not present on every system; the test that reads it skips when it finds nothing there.
const std::string kX11Bitmaps = "/usr/include/X11/bitmaps";

class Batch : public ToolFixture {
 protected:
  // The files of a folder below the test's, without hidden ones.
  std::vector<std::string> filesIn(const std::string &sub) {
    // A missing folder throws here, so a test that expects the tool to have made it fails instead
    // of seeing an empty list.
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir / sub))
      names.push_back(e.path().filename().string());
    // The system lists a folder in no fixed order; the expected lists in the tests are written
    // sorted.
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Inputs of every format the tool reads, none named by its format.
std::vector<std::string> writeMixedInputs(const TempDir &dir, int count) {
  mkdir((dir / "in").c_str(), 0755);
  std::vector<std::string> names;
  for (int i = 0; i < count; i++) {
    // The size and seed depend only on i, so each run makes the same images. Input 30 is 12 x 5
    // (30 % 23 is 7, 30 % 7 is 2). Widths run from 5 to 27, so many rows end inside a byte.
    Bitmap image = randomBitmap(5 + i % 23, 3 + i % 7, static_cast<uint32_t>(i));
    std::string name = "in/icon" + std::to_string(i);
    // Every fourth input, from 0 on, is XBM. The tests below count on this when they work out
    // which conversions must fail.
    switch (i % 4) {
      case 0: spit(dir / name, asXbmText("icon", image)); break;
      case 1: spit(dir / name, pbmRaw(image)); break;
      case 2: spit(dir / name, pbmPlain(image)); break;
      default: {
        PngLayout gray{};
        gray.colorType = 0;  // PNG_COLOR_TYPE_GRAY
        gray.bitDepth = 8;
        gray.grayTransparent = -1;
        // Set pixels are drawn dark and clear ones light, far apart, so turning the gray back into
        // one bit gives the same image.
        writePng(dir / name, image.width, image.height, gray,
                 [&](int32_t x, int32_t y, uint16_t *c) { c[0] = image.at(x, y) ? 20 : 230; });
      }
    }
    names.push_back(name);
  }
  return names;
}

TEST_F(Batch, X11BitmapsByContentMatchXbmtopbm) {
  if (!haveProgram("xbmtopbm")) GTEST_SKIP() << "netpbm is not installed";
  std::vector<std::string> inputs;
  std::error_code ec;
  // The error code turns a missing folder into an empty range instead of an exception, which leads
  // to the skip below.
  for (const auto &e : std::filesystem::directory_iterator(kX11Bitmaps, ec))
    inputs.push_back(e.path().string());
  if (inputs.empty()) GTEST_SKIP() << kX11Bitmaps << " is not installed (package xbitmaps)";
  std::sort(inputs.begin(), inputs.end());
  std::vector<std::string> args = {"convert", "--to", "pbm", "-j", "8", "-o", "out"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  RunResult r = tool(args);
  ASSERT_EQ(r.exitCode, 0) << outcome(r);
  EXPECT_EQ(r.err, "");  // no progress or summary when standard error is no terminal
  // Equal counts show that no two inputs ended up in one output.
  EXPECT_EQ(filesIn("out").size(), inputs.size());
  for (const std::string &input : inputs) {
    std::string base = input.substr(input.rfind('/') + 1);
    SCOPED_TRACE(base);
    RunResult reference = run("xbmtopbm", {input});
    ASSERT_EQ(reference.exitCode, 0) << reference.err;
    // Both results are parsed and compared as pixels, so a different but valid way of writing the
    // same PBM doesn't matter.
    Bitmap want, got;
    ASSERT_TRUE(parsePbm(reference.out, want));
    ASSERT_TRUE(parsePbm(slurp(dir / ("out/" + base + ".pbm")), got));
    EXPECT_EQ(got, want) << "have " << describe(got) << "want " << describe(want);
  }
}

TEST_F(Batch, ThreadsChangeNoByte) {
  // 48 inputs are 12 of each kind. To XBM all convert and the tool exits 0; to PBM or PNG the 12
  // XBM inputs convert, the other 36 fail and it exits 1.
  std::vector<std::string> inputs = writeMixedInputs(dir, 48);
  for (const char *to : {"xbm", "pbm", "png"}) {
    SCOPED_TRACE(to);
    std::vector<std::string> files;
    for (const char *jobs : {"1", "8"}) {
      std::vector<std::string> args = {
          "convert", "--to", to, "--jobs", jobs, "--out-dir", std::string("j") + jobs};
      args.insert(args.end(), inputs.begin(), inputs.end());
      RunResult r = tool(args);
      // One side must be XBM: the XBM inputs fail to become PBM or PNG the same way each time.
      EXPECT_EQ(r.exitCode, std::string(to) == "xbm" ? 0 : 1) << outcome(r);
      // Holds the list of the last run, j8, when the loop ends. The check that both lists are
      // equal makes it good for j1 as well.
      files = filesIn(std::string("j") + jobs);
    }
    EXPECT_EQ(filesIn("j1"), filesIn("j8"));
    // Without this, two empty folders would pass as equal.
    EXPECT_FALSE(files.empty());
    for (const std::string &name : files)
      EXPECT_EQ(slurp(dir / ("j1/" + name)), slurp(dir / ("j8/" + name))) << name;
    // The next format uses the same two folders, and files left in them would be listed with its
    // own.
    std::filesystem::remove_all(dir / "j1");
    std::filesystem::remove_all(dir / "j8");
  }
  // XBM inputs become PBM; the others cannot, and are named in order.
  std::vector<std::string> xbmInputs;
  for (size_t i = 0; i < inputs.size(); i += 4) xbmInputs.push_back(inputs[i]);
  for (const char *jobs : {"1", "8"}) {
    std::vector<std::string> args = {"convert", "-j", jobs, "-o", "x", "--to", "pbm"};
    // Of the first 8 inputs, 0 and 4 are XBM, so six lines are expected, for 1, 2, 3, 5, 6 and 7.
    // They must come in input order even when eight threads finish in another.
    args.insert(args.end(), inputs.begin(), inputs.begin() + 8);
    RunResult r = tool(args);
    EXPECT_EQ(r.exitCode, 1);
    std::string want;
    for (int i = 0; i < 8; i++)
      if (i % 4)
        want += "xbmtool: " + inputs[static_cast<size_t>(i)] +
                ": one side of a conversion must be XBM\n";
    EXPECT_EQ(r.err, want) << jobs;
  }
}

// Run under ThreadSanitizer too (the name says so): eight threads create,
// fill and rename outputs at once, and a second run replaces them all.
class BatchThreaded : public Batch {};

TEST_F(BatchThreaded, EightThreadsWriteAndReplaceOutputs) {
  std::vector<std::string> inputs = writeMixedInputs(dir, 64);
  // Round 0 creates the outputs and round 1 finds them all in place. The count after each round
  // would also show a temporary file left behind in the folder.
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    std::vector<std::string> args = {"convert", "--to", "xbm", "-j", "8", "-q", "-o", "out"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    RunResult r = tool(args);
    EXPECT_EQ(r.exitCode, 0) << outcome(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(filesIn("out").size(), inputs.size());
  }
}

TEST_F(Batch, EveryThreadsOutputTakesTheUmask) {
  // A new file's mode comes from the umask. An unnamed temporary file is
  // made with it; a named one is given it at the end, and the tool can only
  // read it by setting it: threads must not see each other's moment in
  // between.
  std::vector<std::string> inputs = writeMixedInputs(dir, 64);
  // The second round preloads a library into the tool. AddressSanitizer refuses to start when its
  // runtime isn't loaded first, so that check is turned off while the options already set are
  // kept.
  for (const std::string env : {"", "LD_PRELOAD=" NO_TMPFILE_PATH
                                    " ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" "}) {
    SCOPED_TRACE(env);
    // The umask is set in a shell, so it reaches the tool but not the test process. The shell gets
    // the tool's path as $0, and exec puts the tool in the shell's place.
    std::string line = "umask 027 && " + env + "exec \"$0\" convert -j 8 --to xbm -o out";
    // The names go in unquoted, which works because writeMixedInputs makes none with blanks.
    for (const std::string &in : inputs) line += " " + in;
    RunResult r = run("/bin/sh", {"-c", line, toolPath()}, dir.path);
    ASSERT_EQ(r.exitCode, 0) << outcome(r);
    std::vector<std::string> files = filesIn("out");
    ASSERT_EQ(files.size(), inputs.size());
    for (const std::string &name : files) {
      struct stat st;
      ASSERT_EQ(stat((dir / ("out/" + name)).c_str(), &st), 0);
      // A file asked for with 0666 under umask 027 gets 0640: the group loses write and others
      // lose everything.
      EXPECT_EQ(st.st_mode & 0777, 0640u) << name;
    }
    // The next round must create its outputs anew rather than replace these.
    std::filesystem::remove_all(dir / "out");
  }
}

TEST_F(Batch, ABrokenFileInTheMiddleStopsOnlyItself) {
  mkdir((dir / "icons").c_str(), 0755);
  mkdir((dir / "out").c_str(), 0755);
  spit(dir / "icons/first.xbm", slurp(kExamples + "/smiley.xbm"));
  // Cut after 200 characters, so the header can be read but the data runs out.
  spit(dir / "icons/broken.xbm", slurp(kExamples + "/smiley.xbm").substr(0, 200));
  spit(dir / "icons/misnamed.gif", pbmRaw(randomBitmap(9, 4, 2)));  // a PBM, whatever the name says
  spit(dir / "icons/last.png", slurp(kExamples + "/smiley.xbm"));   // an XBM named .png
  // icons/missing.xbm is never written. The two bad inputs stand between good ones, so the files
  // after them show that the batch went on.
  std::vector<std::string> inputs = {"icons/first.xbm", "icons/broken.xbm", "icons/missing.xbm",
                                     "icons/misnamed.gif", "icons/last.png"};
  // The folder named last after more than one file is where the outputs go.
  std::vector<std::string> args = {"convert"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  args.insert(args.end(), {"out", "--to", "xbm"});
  RunResult r = tool(args);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "xbmtool: icons/broken.xbm: the text ends before the image is complete (status -37)\n"
            "xbmtool: icons/missing.xbm: the file cannot be opened: No such file or directory "
            "(status -10)\n");
  // last.png gives up its ending for .xbm, while misnamed.gif keeps its own and gets .xbm added.
  // The two bad inputs leave no output, not even a partial one.
  EXPECT_EQ(filesIn("out"),
            (std::vector<std::string>{"first.xbm", "last.xbm", "misnamed.gif.xbm"}));
  Bitmap got;
  ASSERT_TRUE(parseXbm(slurp(dir / "out/misnamed.gif.xbm"), got));
  // randomBitmap gives the same image for the same arguments, so the input needn't be kept.
  EXPECT_EQ(got, randomBitmap(9, 4, 2));
  // Each output is what the single conversion writes.
  ASSERT_EQ(tool({"convert", "icons/first.xbm", "first.xbm"}).exitCode, 0);
  // The first 16 characters are left out here; for the batch's file the next check covers them
  // with the whole first line.
  EXPECT_EQ(slurp(dir / "out/first.xbm").substr(16), slurp(dir / "first.xbm").substr(16));
  EXPECT_EQ(slurp(dir / "out/first.xbm").rfind("#define first_xbm_width 16 \n", 0), 0u);

  // Two inputs that would write one output: the second fails, the first
  // converts, whatever the threads do.
  mkdir((dir / "other").c_str(), 0755);
  // Both inputs are called first without their endings, so both would become made/first.xbm.
  spit(dir / "other/first.pbm", pbmRaw(randomBitmap(3, 3, 3)));
  r = tool(
      {"convert", "-j", "4", "icons/first.xbm", "other/first.pbm", "-o", "made", "--to", "xbm"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "xbmtool: other/first.pbm: made/first.xbm is the output of icons/first.xbm already\n");
  EXPECT_EQ(filesIn("made"), (std::vector<std::string>{"first.xbm"}));
  // The file holds the smiley, not the 3 x 3 image, so the refused input wrote nothing over it.
  EXPECT_EQ(slurp(dir / "made/first.xbm"), slurp(dir / "out/first.xbm"));
}

// ---- the command line ----

struct UsageCase {
  // Becomes part of the test's name, where GoogleTest accepts only letters, digits and
  // underscores, and it must differ from the other cases.
  const char *name;
  std::vector<std::string> args;
  // The whole of standard error, compared exactly, so a second message would fail the case too.
  std::string err;
};

// GoogleTest finds this by its argument's namespace and prints the case's name in a failure;
// without it the report would show raw bytes.
void PrintTo(const UsageCase &c, std::ostream *os) { *os << c.name; }

class Usage : public Batch, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(Usage, IsRefusedBeforeAnyFileIsWritten) {
  // The inputs are real and readable, so a refusal comes from the command line and not from a
  // missing file.
  spit(dir / "a.xbm", slurp(kExamples + "/smiley.xbm"));
  spit(dir / "b.xbm", slurp(kExamples + "/smiley.xbm"));
  mkdir((dir / "out").c_str(), 0755);
  RunResult r = tool(GetParam().args);
  // A bad command line exits with 2, apart from the 1 that means some file failed.
  EXPECT_EQ(r.exitCode, 2) << outcome(r);
  EXPECT_EQ(r.err, GetParam().err);
  // The folder must hold just what was put there, which catches an output written under an
  // unexpected name as well.
  EXPECT_EQ(filesIn("."), (std::vector<std::string>{"a.xbm", "b.xbm", "out"}));
  EXPECT_TRUE(filesIn("out").empty());
}

// Each message ends by naming the help to read. That is the help of convert once that command is
// known, and the general help when the trouble lies before the command or in its name.
INSTANTIATE_TEST_SUITE_P(
    Cases, Usage,
    ::testing::Values(
        UsageCase{
            "folder_without_to",
            {"convert", "a.xbm", "b.xbm", "out"},
            "xbmtool: converting into a folder needs --to FMT (see xbmtool convert --help)\n"},
        UsageCase{"name_in_a_batch",
                  {"convert", "a.xbm", "-o", "out", "--to", "xbm", "--name", "x"},
                  "xbmtool: --name applies to a single output only (see xbmtool convert --help)\n"},
        UsageCase{"jobs_zero",
                  {"convert", "a.xbm", "b.xbm", "out", "--to", "pbm", "-j", "0"},
                  "xbmtool: --jobs must be a number of threads from 1 to 1024 (see xbmtool convert "
                  "--help)\n"},
        UsageCase{
            "extension_against_to",
            {"convert", "a.xbm", "out/a.gif", "--to", "png"},
            "xbmtool: out/a.gif is named as GIF but --to says png (see xbmtool convert --help)\n"},
        UsageCase{
            "extension_of_another_format",
            {"convert", "a.xbm", "out/a.pbm", "--to", "xbm"},
            "xbmtool: out/a.pbm is named as PBM but --to says xbm (see xbmtool convert --help)\n"},
        UsageCase{"format_not_written",
                  {"convert", "a.xbm", "out/a.jpg"},
                  "xbmtool: xbmtool does not write JPEG (out/a.jpg); it writes xbm, pbm or png "
                  "(see xbmtool "
                  "convert --help)\n"},
        UsageCase{"two_files_no_folder",
                  {"convert", "a.xbm", "b.xbm", "c.xbm"},
                  "xbmtool: convert needs IN and OUT, or IN... and a folder (-o DIR) (see xbmtool "
                  "convert "
                  "--help)\n"},
        UsageCase{"short_option_unknown",
                  {"convert", "a.xbm", "out/a.pbm", "-x"},
                  "xbmtool: unknown option -x for convert (see xbmtool convert --help)\n"},
        UsageCase{"value_missing",
                  {"convert", "a.xbm", "out/a.pbm", "-j"},
                  "xbmtool: --jobs needs a value (see xbmtool convert --help)\n"},
        UsageCase{"standard_input_in_a_batch",
                  {"convert", "a.xbm", "-", "-o", "out", "--to", "pbm"},
                  "xbmtool: standard input (-) cannot be one of the files of a folder (see xbmtool "
                  "convert --help)\n"},
        UsageCase{"module_value_missing",
                  {"--module"},
                  "xbmtool: --module needs a value (see xbmtool --help)\n"},
        UsageCase{"mistyped_command",
                  {"covnert", "a.xbm", "out/a.pbm"},
                  "xbmtool: unknown command covnert; did you mean convert? (see xbmtool --help)\n"},
        UsageCase{"mistyped_option",
                  {"convert", "a.xbm", "out/a.pbm", "--treshold=40"},
                  "xbmtool: unknown option --treshold for convert; did you mean --threshold? (see "
                  "xbmtool convert --help)\n"},
        UsageCase{"mistyped_option_before_the_command",
                  {"--modul", "x", "info", "a.xbm"},
                  "xbmtool: unknown option --modul; did you mean --module? (see xbmtool --help)\n"},
        UsageCase{"help_of_nothing",
                  {"help", "paint"},
                  "xbmtool: unknown command paint (see xbmtool --help)\n"}),
    [](const ::testing::TestParamInfo<UsageCase> &param) { return std::string(param.param.name); });

TEST_F(Batch, OptionsStandAnywhereAndDashDashEndsThem) {
  // A name that starts with a dash would be taken for options unless it comes after the double
  // dash.
  spit(dir / "-odd.xbm", slurp(kExamples + "/smiley.xbm"));
  spit(dir / "a.xbm", slurp(kExamples + "/smiley.xbm"));
  // Options after the files, short forms with their values attached.
  RunResult r = tool({"convert", "a.xbm", "a.pbm", "--invert"});
  ASSERT_EQ(r.exitCode, 0) << outcome(r);
  // -oout is -o with the value out, and -j2 is -j with 2. a.xbm stands before the options and
  // -odd.xbm after the double dash, and both must be converted.
  r = tool({"convert", "a.xbm", "-oout", "-j2", "-q", "--to=pbm", "--", "-odd.xbm"});
  ASSERT_EQ(r.exitCode, 0) << outcome(r);
  EXPECT_EQ(filesIn("out"), (std::vector<std::string>{"-odd.pbm", "a.pbm"}));
  Bitmap plain, negative;
  ASSERT_TRUE(parsePbm(slurp(dir / "out/a.pbm"), plain));
  ASSERT_TRUE(parsePbm(slurp(dir / "a.pbm"), negative));
  EXPECT_EQ(negative, inverted(plain));
  // After the double dash --json is a file name. No such file exists, hence exit code 1, and the
  // first file is still described in plain text.
  r = tool({"info", "--", "-odd.xbm", "--json"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "-odd.xbm: 16 x 16, 1 bit per pixel, 64 bytes\n");

  // help COMMAND, COMMAND --help and COMMAND -h print the same text.
  for (const char *command : {"info", "convert", "show"}) {
    SCOPED_TRACE(command);
    RunResult help = tool({"help", command});
    EXPECT_EQ(help.exitCode, 0);
    // rfind with position 0 can only match at the start, so this tests that the help begins with
    // the usage line.
    EXPECT_EQ(help.out.rfind(std::string("usage: xbmtool ") + command, 0), 0u);
    EXPECT_EQ(tool({command, "--help"}).out, help.out);
    // -h asks for help even after a file name that could have been processed.
    EXPECT_EQ(tool({command, "a.xbm", "-h"}).out, help.out);
  }
  EXPECT_EQ(tool({"help"}).out, tool({"-h"}).out);
  EXPECT_NE(tool({"help"}).out.find("\ncommands:\n"), std::string::npos);
}

TEST_F(Batch, APipeIsToldByItsContent) {
  // Its first bytes are read ahead and handed to its reader.
  const Bitmap image = randomBitmap(9, 3, 4);
  // Each string starts as the header of one netpbm kind, and the loop appends the same 27 pixels
  // to all of them in that kind's own form.
  std::string gray = "P5\n9 3\n255\n", plainGray = "P2\n9 3\n255\n";
  std::string rgb = "P6\n9 3\n255\n", plainRgb = "P3\n9 3\n255\n";
  std::string pam = "P7\nWIDTH 9\nHEIGHT 3\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n";
  for (uint8_t p : image.pixels) {
    // A set pixel becomes 10 and a clear one 240. The value is cast back to unsigned before it is
    // written as text, since 240 in a signed char would come out as -16.
    char v = static_cast<char>(p ? 10 : 240);
    gray += v;
    pam += v;
    rgb += std::string(3, v);
    plainGray += std::to_string(static_cast<unsigned char>(v)) + "\n";
    for (int k = 0; k < 3; k++) plainRgb += std::to_string(static_cast<unsigned char>(v)) + " ";
  }
  spit(dir / "in.pbm", pbmRaw(image));
  spit(dir / "in.plain", pbmPlain(image));
  spit(dir / "in.pgm", gray);
  spit(dir / "in.p2", plainGray);
  spit(dir / "in.ppm", rgb);
  spit(dir / "in.p3", plainRgb);
  spit(dir / "in.pam", pam);
  spit(dir / "in.xbm", asXbmText("in", image));
  PngLayout layout{};
  layout.colorType = 0;  // PNG_COLOR_TYPE_GRAY
  layout.bitDepth = 8;
  writePng(dir / "in.png", image.width, image.height, layout,
           [&](int32_t x, int32_t y, uint16_t *c) { c[0] = image.at(x, y) ? 10 : 240; });
  for (const char *in :
       {"in.pbm", "in.plain", "in.pgm", "in.p2", "in.ppm", "in.p3", "in.pam", "in.png", "in.xbm"}) {
    // Every netpbm kind from a pipe also goes through --from pnm.
    bool netpbm = std::string(in) != "in.png" && std::string(in) != "in.xbm";
    // A netpbm input runs once by its content alone and once with --from pnm. For the PNG and XBM
    // inputs both entries are the same, so they run twice without the option.
    for (const std::string &from : {std::string(), std::string(netpbm ? "pnm" : "")}) {
      SCOPED_TRACE(std::string(in) + " --from " + from);
      // cat makes the tool's input a true pipe, which can't be rewound. Standard input has no file
      // name to take the image's name from, so --name gives one. The pipeline's exit code is the
      // tool's, as its last command.
      std::string line = "cat " + std::string(in) + " | \"$0\" convert - out.xbm --name in" +
                         (from.empty() ? "" : " --from " + from);
      RunResult r = run("/bin/sh", {"-c", line, toolPath()}, dir.path);
      ASSERT_EQ(r.exitCode, 0) << outcome(r);
      EXPECT_EQ(xbmPixels("out.xbm"), image);
    }
  }
  // A pipe named twice is read once and served twice.
  RunResult r =
      run("/bin/sh", {"-c", "cat in.png | \"$0\" show - - --width 9", toolPath()}, dir.path);
  ASSERT_EQ(r.exitCode, 0) << outcome(r);
  // in.pbm holds the same image as in.png, so showing it once gives the picture expected for both.
  // With two inputs each picture gets a heading, and a blank line parts them.
  RunResult once = tool({"show", "in.pbm", "--width", "9"});
  EXPECT_EQ(r.out, "-: 9 x 3\n" + once.out + "\n-: 9 x 3\n" + once.out);
  r = run("/bin/sh", {"-c", "cat in.xbm | \"$0\" info - -", toolPath()}, dir.path);
  // 12 bytes are 3 rows of 4 bytes, although 9 pixels would fit in 2.
  const std::string line = "-: 9 x 3, 1 bit per pixel, 12 bytes\n";
  EXPECT_EQ(r.out, line + line) << outcome(r);
}

TEST_F(Batch, CompletionOffersWhatTheHelpLists) {
  if (!haveProgram("bash")) GTEST_SKIP() << "bash is not installed";
  const std::string script = kExamples + "/../tools/xbmtool/xbmtool.bash";
  mkdir((dir / "icons").c_str(), 0755);
  spit(dir / "icons/a.xbm", "");
  // The words typed, the last one being completed; the candidates printed
  // by `print`: joined by blanks, or each in <>.
  auto completeAs = [&](const std::string &words, const std::string &print) {
    RunResult r =
        run("bash",
            {"-c", "source '" + script + "' && COMP_WORDS=('" + toolPath() + "' " + words +
                       ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && _xbmtool && " + print},
            dir.path);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  };
  auto complete = [&](const std::string &words) {
    return completeAs(words, "echo \"${COMPREPLY[*]}\"");
  };
  // Brackets show where each candidate begins and ends, which blanks can't do for names that
  // contain them. With no candidates printf still prints <> once.
  auto lines = [&](const std::string &words) {
    return completeAs(words, "printf '<%s>' \"${COMPREPLY[@]}\"");
  };
  EXPECT_EQ(complete("''"), "info convert show help\n");
  EXPECT_EQ(complete("convert --t"), "--to --threshold\n");
  std::string options = complete("convert a.xbm -");
  EXPECT_EQ(
      options.rfind(
          "-o --out-dir -j --jobs -q --quiet --to --from --invert --threshold --dither --name ", 0),
      0u)
      << options;
  // The expected ending is 10 characters long, newline included.
  EXPECT_EQ(options.substr(options.size() - 10), "-h --help\n") << options;
  EXPECT_EQ(complete("show --h"), "--height --help\n");
  EXPECT_EQ(complete("convert --to ''"), "xbm pbm png\n");
  EXPECT_EQ(complete("show --from p"), "pbm pgm ppm pnm pam png\n");
  EXPECT_EQ(complete("convert -j ''"), "\n");  // a number: nothing to offer
  EXPECT_EQ(complete("convert -o ic"), "icons\n");
  EXPECT_EQ(complete("info icons/"), "icons/a.xbm\n");
  EXPECT_EQ(complete("help co"), "convert\n");
  // Names with blanks come whole; glob characters are not expanded.
  mkdir((dir / "my icons").c_str(), 0755);
  spit(dir / "my icon.xbm", "");
  spit(dir / "[ab].xbm", "");
  spit(dir / "b.xbm", "");
  EXPECT_EQ(lines("info 'my'"), "<my icons><my icon.xbm>");
  // The file my icon.xbm also fits what was typed, but -o takes a folder, so only the folder is
  // offered.
  EXPECT_EQ(lines("convert -o 'my'"), "<my icons>");
  // Read as a pattern, [ab].xbm would match b.xbm, which is there to expose such an expansion.
  EXPECT_EQ(lines("info '['"), "<[ab].xbm>");
  EXPECT_EQ(lines("info '*'"), "<>");
}

TEST_F(Batch, ProgressOnATerminalIsAToolLine) {
  if (!haveProgram("script")) GTEST_SKIP() << "script (util-linux) is not installed";
  // The second input holds the batch up past the moment progress shows.
  for (const char *name : {"a.xbm", "b.xbm", "c.xbm"})
    spit(dir / name, slurp(kExamples + "/smiley.xbm"));
  // Opening a named pipe for reading waits for a writer, so the tool stops at its second input
  // until cat starts 0.8 seconds later. With one thread a.xbm is finished before that and b.xbm
  // hasn't begun.
  ASSERT_EQ(mkfifo((dir / "slow.xbm").c_str(), 0600), 0);
  // script runs the tool on a pseudo-terminal, so its standard error is a terminal and arrives in
  // r.out with the rest. -e passes on the tool's exit code.
  RunResult r =
      run("sh",
          {"-c",
           "(sleep 0.8; cat a.xbm > slow.xbm) & script -qec \"'$0' convert a.xbm slow.xbm "
           "b.xbm c.xbm -o out --to pbm -j 1\" /dev/null",
           toolPath()},
          dir.path);
  EXPECT_EQ(r.exitCode, 0) << outcome(r);
  // The line starts with a carriage return and clears to its end, so each update overwrites the
  // one before. Two files are done once the slow one has been read.
  EXPECT_NE(r.out.find("\rxbmtool: converted 2 of 4 files\033[K"), std::string::npos) << r.out;
  // The terminal turns the final newline into a carriage return and a newline.
  EXPECT_NE(r.out.find("xbmtool: converted 4 of 4 files into out\r\n"), std::string::npos) << r.out;
}

TEST_F(Batch, MakesAMissingOutputFolder) {
  spit(dir / "a.xbm", slurp(kExamples + "/smiley.xbm"));
  RunResult r = tool({"convert", "a.xbm", "-o", "new", "--to", "png"});
  ASSERT_EQ(r.exitCode, 0) << outcome(r);
  EXPECT_EQ(filesIn("new"), (std::vector<std::string>{"a.png"}));
  // Only the last folder of a path is made; when its parents are missing the run fails.
  r = tool({"convert", "a.xbm", "-o", "no/such/folder", "--to", "png"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "xbmtool: no/such/folder: cannot make the folder: No such file or directory\n");
  r = tool({"convert", "a.xbm", "-o", "a.xbm", "--to", "png"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "xbmtool: a.xbm: is not a folder\n");
  // The link itself exists but its target doesn't, which gets a message of its own.
  ASSERT_EQ(symlink("gone", (dir / "dangling").c_str()), 0);
  r = tool({"convert", "a.xbm", "-o", "dangling", "--to", "png"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "xbmtool: dangling: is a symbolic link to gone, which does not exist\n");
  // One of the refused runs named a.xbm as its output folder; the file must come through
  // unchanged.
  EXPECT_EQ(slurp(dir / "a.xbm"), slurp(kExamples + "/smiley.xbm"));
}

}  // namespace
