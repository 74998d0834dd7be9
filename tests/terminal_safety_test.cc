// Descriptions are written by strangers who upload files. The real program
// runs on a pseudo-terminal on lists that hold every byte from 0x00 to 0xFF
// and real escape sequences (screen clearing, cursor moves, window title,
// clipboard, bells); every byte it sends to the terminal is captured, and the
// only control bytes there must be its own sequences, with one bell for each
// beep.
#include <gtest/gtest.h>

#include <string>

#include "support/area.h"
#include "support/pty_run.h"
#include "support/temp_dir.h"

namespace veskorn {
namespace {

// Continuation lines that together hold every byte except the line ends and
// the end mark, at most 60 bytes each so that the screen shows all of them.
std::string every_byte_lines() {
  std::string text, line = " ";
  for (int b = 0; b < 256; ++b) {
    if (b == '\r' || b == '\n' || b == 0x1a) continue;
    line += static_cast<char>(b);
    if (line.size() == 61) {
      text += line + "\r\n";
      line = " ";
    }
  }
  return text + line + "\r\n";
}

const char* const kEscapes =
    " \x1b[2J\x1b[H\x1b[10;10H cursor moves and a clear\r\n"
    " \x1b]0;a title of the uploader's\x07 window title\r\n"
    " \x1b]52;c;ZWNobyBvd25lZA==\x07 clipboard\r\n"
    " \x07\x07\x07 three bells\r\n"
    " \x1b[31m\x1b[5m colours \x1b(0 line drawing\r\n"
    " \x9b" "2J C1 CSI, \x9d" "0;t\x9c C1 OSC\r\n"
    " \x1bP+q544e\x1b\\ a device request\r\n"
    " \x1b[6n\x1b[c reports asked for\r\n";

TEST(TerminalSafety, OnlyTheProgramsOwnSequencesReachTheTerminal) {
  testing::TempDir tmp;
  const std::string odd_list = "odd\x1b]0;t\x07name";
  const std::string cfg = "cfg\x1b[5m.cfg";
  testing::AreaFiles area = {
      {cfg, "MS=EVIL1\r\nFM=EVIL2\r\nFM=" + odd_list + "\r\nDI=files/\r\nAPPEND\r\nLOG=run.log\r\n"},
      {"files/GOOD1.ZIP", "x"},
      {"files/GOOD2.ZIP", "x"},
      {"files/GOOD3.ZIP", "x"},
      // A found entry group is shown: it holds every byte and the escapes.
      {"EVIL1.DIR", every_byte_lines() + kEscapes + "GOOD1.ZIP  found\r\n" +
                        "\x1b]0;evil\x07.ZIP  missing, its name an escape\r\n"},
      // Every line of an FMS list is shown.
      {"EVIL2.DIR", "GOOD2.ZIP  found\r\n" + every_byte_lines() + kEscapes +
                        "\x1b[2J\x07GONE.ZIP  missing\r\n \x1b[H more\r\n\x1a\x1b]0;after the mark\x07\r\n"},
      {odd_list + ".DIR", "GOOD3.ZIP  found\r\n"},
  };
  const std::string dir = tmp / "area";
  testing::lay_out_area(dir, area);

  testing::PtyRun run = testing::run_in_pty({VESKORN_BINARY, cfg}, dir);
  ASSERT_TRUE(run.ran);
  EXPECT_EQ(run.status, 0);
  testing::TerminalBytes bytes = testing::classify_terminal_output(run.output);
  for (const std::string& s : bytes.stray) ADD_FAILURE() << "stray " << s;
  // One beep before each list opening and one for each missing file.
  EXPECT_EQ(bytes.bells, 3 + 2);
  EXPECT_TRUE(bytes.ends_with_cursor_shown);
  // Something was drawn: the banner's title at least.
  EXPECT_NE(run.output.find("VESKORN"), std::string::npos);
}

// What the terminal shows of a byte is its code page 437 glyph: a tab (0x09)
// is the circle, a line feed cannot occur in a line, ESC is the arrow.
TEST(TerminalSafety, ControlBytesAreShownAsTheirGlyphs) {
  testing::TempDir tmp;
  testing::AreaFiles area = {
      {"veskorn.cfg", "FM=TABS\r\nDI=files/\r\nAPPEND\r\nQUIET\r\n"},
      {"files/A.ZIP", "x"},
      {"TABS.DIR", "A.ZIP  x\r\n \tTAB\x1b" "ESC\x7f" "DEL\r\n"},
  };
  const std::string dir = tmp / "area";
  testing::lay_out_area(dir, area);
  testing::PtyRun run = testing::run_in_pty({VESKORN_BINARY, "veskorn.cfg"}, dir);
  ASSERT_TRUE(run.ran);
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.output.find("\xe2\x97\x8bTAB\xe2\x86\x90" "ESC\xe2\x8c\x82" "DEL"), std::string::npos);
  EXPECT_TRUE(testing::classify_terminal_output(run.output).stray.empty());
}

}  // namespace
}  // namespace veskorn
