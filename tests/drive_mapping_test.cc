// DRV lines: a DOS configuration's drive letters mapped to Linux directories.
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace veskorn {
namespace {

using testing::run_program;
using testing::TempDir;

class DriveMapping : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("dos/BBS/AREA1.DIR", "FOO.ZIP  here\r\nGONE.ZIP  not here\r\n");
    dir_.write("cdrom/files/foo.zip", "x");
  }
  // The program runs inside the temp dir, so relative paths in the configuration, such as cdrom,
  // start there.
  testing::RunResult run(const std::string& config) {
    dir_.write("VESKORN.CFG", config);
    return run_program({VESKORN_BINARY, "VESKORN.CFG"}, dir_.path());
  }
  TempDir dir_;
};

TEST_F(DriveMapping, MappedDrivesResolveInsideTheirDirectories) {
  auto r = run(
      "DRV=C:" + dir_.path() + "/dos\r\n"
      "DRV d:cdrom\r\n"  // relative, lower-case letter, any fourth character
      "MS=c:\\bbs\\area1\r\n"
      "DI=D:\\FILES\\\r\n"
      "OVE\r\nQUIET\r\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir_.read("dos/BBS/AREA1.DIR"), "FOO.ZIP  here\r\n");
  EXPECT_EQ(dir_.read("dos/BBS/AREA1.BAD"), "GONE.ZIP  not here\r\n");
}

TEST_F(DriveMapping, ALaterLineForTheSameLetterReplacesTheEarlier) {
  // SAFE leaves the cleaned list as AREA1.NEW, which can appear under dos only if the second
  // mapping won.
  auto r = run("DRV=C:/nonexistent\r\nDRV=C:" + dir_.path() + "/dos\r\nMS=C:\\BBS\\AREA1\r\nOVE\r\nQUIET\r\nSAFE\r\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(dir_.exists("dos/BBS/AREA1.NEW"));
}

TEST_F(DriveMapping, WithoutAMappingADriveIsRunError68) {
  auto r = run("MS=C:\\BBS\\AREA1\r\nOVE\r\nQUIET\r\n");
  EXPECT_EQ(r.status, 68);
  EXPECT_EQ(r.err, "veskorn: C:\\BBS\\AREA1.DIR: Stopping with error 68: C:\\BBS\\AREA1.DIR: drive not mapped: add a DRV line\n");
}

TEST_F(DriveMapping, AMalformedLineEndsTheRunBeforeAnythingIsTouched) {
  struct Case {
    const char* line;
    int status;
  };
  // No drive letter before the colon gives 68, a letter without a directory 76, and the bare key
  // 5.
  const Case cases[] = {{"DRV=/srv/dos", 68}, {"DRV=1:/srv", 68}, {"DRV=C:", 76}, {"DRV", 5}};
  for (const auto& c : cases) {
    // The bad line comes last, so a log or list started while the configuration was still being
    // read would show up.
    auto r = run(std::string("LOG=run.log\r\nMS=x\r\nOVE\r\n") + c.line + "\r\n");
    EXPECT_EQ(r.status, c.status) << c.line;
    // Only the start is compared, because the position number after it is not fixed here.
    EXPECT_EQ(r.err.rfind("veskorn: Error " + std::to_string(c.status) + " at pgm-ctr: ", 0), 0u) << r.err;
    EXPECT_FALSE(dir_.exists("run.log")) << c.line;
    EXPECT_FALSE(dir_.exists("x.NEW")) << c.line;
  }
}

}  // namespace
}  // namespace veskorn
