#include "download_name.h"

#include <gtest/gtest.h>

#include <string>

namespace skarvo::host {
namespace {

TEST(CleanDownloadName, PartnerNamesBecomeSafeFileNames) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"Årsrapport 2026 – ferdig.pdf", "Årsrapport 2026 – ferdig.pdf"},
      {"../../x", "x"},
      {"..\\..\\windows\\x.dll", "windows_x.dll"},
      {"a/b", "a_b"},
      {"/etc/passwd", "etc_passwd"},
      {"./a/./b/../c", "a_b_c"},
      {".bashrc", "bashrc"},
      {"...hidden", "hidden"},
      {"name. . ", "name"},
      {"CON", "_CON"},
      {"con.txt", "_con.txt"},
      {"LPT1", "_LPT1"},
      {"COM9.log", "_COM9.log"},
      {"COM0", "COM0"},
      {"CONSOLE", "CONSOLE"},
      {std::string("a\x01"
                   "b\x1f"
                   "c\x7f"
                   "d\nx"),
       "a_b_c_d_x"},
      {std::string("nul\0byte", 8), "nul_byte"},
      {"a\xc2\x85"
       "b",
       "a_b"},  // C1 control NEL
      {"bad\xff\xfeutf8", "bad__utf8"},
      {"a<b>c:d\"e|f?g*h", "a_b_c_d_e_f_g_h"},
      {"Faktura-2027-\u202Efdp.exe", "Faktura-2027-fdp.exe"},  // right-to-left override
      {"a\u2066b\u2069\u202Ac\u202C.txt", "abc.txt"},          // isolates and embeddings
      {"in\u200Bvoice\u200D\uFEFF\u2060.pdf", "invoice.pdf"},  // zero-width characters
      {"\u200F\u061C.txt", "txt"},                             // marks only, then the leading dot goes
      {"", "mottatt-fil"},
      {"..", "mottatt-fil"},
      {"/", "mottatt-fil"},
      {"...", "mottatt-fil"},
      {" ", "mottatt-fil"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_download_name(c.in), c.out) << c.in;
}

// The extension's 4 bytes come out of the cap, so the stem shrinks to the cap minus 4. Without a
// dot the whole cap goes to the name.
TEST(CleanDownloadName, LongNamesAreCappedAtACharacterBoundaryKeepingTheExtension) {
  const std::string long_stem(300, 'a');
  const std::string capped = clean_download_name(long_stem + ".tar");
  EXPECT_EQ(capped.size(), kMaxDownloadNameBytes);
  EXPECT_EQ(capped, std::string(kMaxDownloadNameBytes - 4, 'a') + ".tar");

  EXPECT_EQ(clean_download_name(long_stem), std::string(kMaxDownloadNameBytes, 'a'));

  std::string letters;
  for (int i = 0; i < 150; ++i) letters += "ø";  // two bytes each
  // The leading one-byte x puts every ø at an odd offset. Whole letters plus ".txt" then make an
  // odd total, which may end one byte under the cap.
  const std::string cut = clean_download_name("x" + letters + ".txt");
  EXPECT_LE(cut.size(), kMaxDownloadNameBytes);
  EXPECT_EQ(cut.substr(cut.size() - 4), ".txt");
  // Half a character would be replaced by an underscore on a second pass, so an unchanged result
  // proves the cut fell between characters.
  EXPECT_EQ(clean_download_name(cut), cut) << "the cut must leave valid UTF-8";
}

// Zero means the name as it is. Only the last dot starts the extension, and a name without one
// gets the number at its end.
TEST(NumberedDownloadName, GoesBeforeTheExtension) {
  EXPECT_EQ(numbered_download_name("a.txt", 0), "a.txt");
  EXPECT_EQ(numbered_download_name("a.txt", 1), "a (1).txt");
  EXPECT_EQ(numbered_download_name("a.tar.gz", 2), "a.tar (2).gz");
  EXPECT_EQ(numbered_download_name("README", 3), "README (3)");
}

}  // namespace
}  // namespace skarvo::host
