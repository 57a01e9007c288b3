// Metafiles as sources of a conversion run: peer-written WMF and EMF files
// become BMPs of their natural size; a damaged one is logged and skipped.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/app/cli/cli_support.h"
#include "tests/support/testhelpers.h"

namespace fs = std::filesystem;
using testsupport::Get32;

TEST(KorvelCli, ConvertsMetafiles) {
  TPeerTempDir dir;
  const std::string data = std::string(KORVEL_TEST_DATA) + "/metafile/";
  fs::create_directory(dir.File("in"));
  fs::copy_file(data + "shapes-inkscape.wmf", dir.File("in/a.wmf"));
  fs::copy_file(data + "shapes-pstoedit.emf", dir.File("in/b.emf"));
  std::string bad = ReadFileBytes(data + "shapes-inkscape.emf");
  bad.resize(bad.size() - 30);
  WriteFileBytes(dir.File("in/c.emf"), bad);
  TPeerResult r = Korvel({"convert", "--type", "bmp", "-o", dir.File("out"), dir.File("in")});
  EXPECT_EQ(r.ExitCode, 1) << r.Errors;
  EXPECT_NE(r.Output.find("Error reading c.emf ..."), std::string::npos) << r.Output;
  EXPECT_FALSE(fs::exists(dir.File("out/c.bmp")));
  const std::string a = ReadFileBytes(dir.File("out/a.bmp")), b = ReadFileBytes(dir.File("out/b.bmp"));
  ASSERT_GE(a.size(), 26u);
  ASSERT_GE(b.size(), 26u);
  EXPECT_EQ(Get32(a, 18), 160u);
  EXPECT_EQ(Get32(a, 22), 120u);
  EXPECT_EQ(Get32(b, 18), 170u);
  EXPECT_EQ(Get32(b, 22), 126u);
}
