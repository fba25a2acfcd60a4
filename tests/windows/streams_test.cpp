// The kernel stand-in's default streams on Windows: files are binary, so
// the line feeds the writer writes reach the file as they are, and a file
// created without the writable mode is read-only.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "imgkernel/imgkernel.h"
#include "support/files.h"

namespace {

TEST(WindowsStreams, BytesReachTheFileUnchanged) {
  const std::string dir = xbmtest::makeTempDir("xbmstreams");
  const std::string path = dir + "\\lines.xbm";
  const std::string text = "a\nb\r\n\x1a tail\n";
  StreamHandle h = kernOpen(path.c_str(), 2 | 256 | 512, 128 | 256, 0);
  ASSERT_GT(h, 0);
  EXPECT_EQ(kernWrite(h, text.data(), static_cast<int32_t>(text.size()), 0),
            static_cast<int32_t>(text.size()));
  EXPECT_EQ(kernClose(h, 0), 0);
  EXPECT_EQ(xbmtest::readFile(path), text);

  h = kernOpen(path.c_str(), 0, 256, 0);
  ASSERT_GT(h, 0);
  char back[64] = {};
  EXPECT_EQ(kernRead(h, back, sizeof back, 0), static_cast<int32_t>(text.size()));
  EXPECT_EQ(std::string(back), text) << "no line end translated, no end-of-file byte obeyed";
  EXPECT_EQ(kernSeek(h, 2, 0, 0), 2);
  EXPECT_EQ(kernClose(h, 0), 0);
  EXPECT_EQ(kernOpen((dir + "\\missing.xbm").c_str(), 0, 256, 0), -1);
  DeleteFileA(path.c_str());

  const std::string readOnly = dir + "\\ro.xbm";
  h = kernOpen(readOnly.c_str(), 2 | 256, 256, 0);
  ASSERT_GT(h, 0);
  EXPECT_EQ(kernClose(h, 0), 0);
  // Checked by its attribute: as root under Wine the file could be opened
  // for writing still.
  EXPECT_TRUE(GetFileAttributesA(readOnly.c_str()) & FILE_ATTRIBUTE_READONLY);
  SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileA(readOnly.c_str());
  RemoveDirectoryA(dir.c_str());
  EXPECT_EQ(kernOpenStreams(), 0);
}

}  // namespace
