// End-to-end runs of the glassmere-cli binary: exit codes, messages, and
// the conversions a script relies on.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/oracle.h"
#include "support/run_command.h"

namespace {

namespace fs = std::filesystem;

// `status` stays -1 when the process did not exit normally, for instance when killed by a signal.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

class Cli : public ::testing::Test {
 protected:
  // Each test gets its own temporary folder named after the process id and test name; leftovers
  // are removed first.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("glassmere-cli-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Path(const std::string& name) const { return dir_ / name; }

  RunResult Run(const std::string& args) const {
    RunResult result;
    const fs::path errFile = dir_ / "stderr.txt";
    const std::string command = std::string(GLASSMERE_CLI) + " " + args + " 2>" + errFile.string();
    // Standard output is read through the pipe while standard error goes to a file, so the two are
    // kept apart.
    FILE* pipe = ::popen(command.c_str(), "r");
    std::array<char, 4096> buffer{};
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.out.append(buffer.data(), n);
    const int raw = ::pclose(pipe);
    // `pclose` returns a wait status: only a normal exit yields an exit code, any other ending
    // gives -1.
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream err(errFile);
    result.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    return result;
  }

  // A bottom-up 24-bit BMP; pixels[y][x] as 0xRRGGBB, row 0 at the top.
  void WriteBmp(const fs::path& path, const std::vector<std::vector<uint32_t>>& pixels) const {
    // Positive height in the header means bottom-up rows.
    const int h = int(pixels.size()), w = int(pixels[0].size());
    // Rows are padded to a multiple of four bytes: width 3 gives 9 bytes, padded to 12.
    const int stride = (w * 3 + 3) & ~3;
    // A 54-byte header (14 file plus 40 info) precedes the pixels; `kLogo` gives 54 + 12 * 2 = 78
    // bytes.
    const uint32_t size = 54 + uint32_t(stride * h);
    std::vector<uint8_t> bytes(size, 0);
    auto put32 = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put32(2, size);
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(w));
    put32(22, uint32_t(h));
    bytes[26] = 1;
    bytes[28] = 24;
    put32(34, uint32_t(stride * h));
    // 2835 pixels per metre is 72 dots per inch, which `info` reports as DPIX and DPIY.
    put32(38, 2835);
    put32(42, 2835);
    for (int y = 0; y < h; ++y) {
      // Picture row y is stored at file row h-1-y because the file is bottom-up.
      uint8_t* row = &bytes[54 + size_t(stride) * size_t(h - 1 - y)];
      for (int x = 0; x < w; ++x) {
        const uint32_t c = pixels[size_t(y)][size_t(x)];
        // Stored byte order is blue, green, red, the reverse of the 0xRRGGBB value.
        row[x * 3] = uint8_t(c);
        row[x * 3 + 1] = uint8_t(c >> 8);
        row[x * 3 + 2] = uint8_t(c >> 16);
      }
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(size));
  }

  // Reads a PAM written by `decode`: RGBA bytes, row 0 first.
  std::vector<uint8_t> ReadPam(const fs::path& path, int& w, int& h) const {
    // Header lines are read up to ENDHDR, keeping only WIDTH and HEIGHT; the body is then read as
    // four bytes per pixel.
    std::ifstream in(path, std::ios::binary);
    std::string line;
    w = h = 0;
    while (std::getline(in, line) && line != "ENDHDR") {
      if (line.rfind("WIDTH ", 0) == 0) w = std::stoi(line.substr(6));
      if (line.rfind("HEIGHT ", 0) == 0) h = std::stoi(line.substr(7));
    }
    std::vector<uint8_t> data(size_t(w) * size_t(h) * 4);
    in.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size()));
    return data;
  }

  // Three by two pixels: magenta 0xFF00FF at two places is the colour the conversion test clears;
  // white and two dark colours stay opaque.
  const std::vector<std::vector<uint32_t>> kLogo = {
      {0xFF00FF, 0x102030, 0xFF00FF},
      {0x405060, 0xFF00FF, 0xFFFFFF},
  };

 private:
  fs::path dir_;
};

TEST_F(Cli, UsageErrorsExitWithTwo) {
  // None of these files exists, so each case must be rejected as a usage error (2) before any
  // reading, which would exit with 1.
  for (const char* args : {"", "frobnicate x", "convert onlyone", "convert a.bmp b.png --rotate 45",
                           "convert a.bmp b.png --flip x", "convert a.bmp b.png --transparent 1,2",
                           "convert --to png a.bmp", "info a.bmp --bogus"}) {
    EXPECT_EQ(Run(args).status, 2) << args;
  }
  const RunResult help = Run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--transparent R,G,B"), std::string::npos);
}

TEST_F(Cli, UnreadableFilesAreNamedWithTheReason) {
  const RunResult missing = Run("info " + Path("missing.bmp").string());
  EXPECT_EQ(missing.status, 1);
  // Messages name the file by its base name, not by the full path given.
  EXPECT_NE(missing.err.find("glassmere-cli: missing.bmp: cannot read (I/O error): Cannot open file"), std::string::npos)
      << missing.err;

  std::ofstream(Path("logo.gif")) << "this is not a GIF";
  const RunResult bad = Run("info " + Path("logo.gif").string());
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("glassmere-cli: logo.gif: cannot read (corrupt): "), std::string::npos)
      << bad.err;
  EXPECT_EQ(bad.out, "");

  // A file holding only "DICM" must be refused because no reader exists, not called corrupt.
  std::ofstream(Path("scan.dcm")) << "DICM";
  const RunResult noReader = Run("info " + Path("scan.dcm").string());
  EXPECT_EQ(noReader.status, 1);
  EXPECT_NE(noReader.err.find("glassmere-cli: scan.dcm: cannot read (no reader): DICOM Bitmap files cannot be read"),
            std::string::npos)
      << noReader.err;
}

TEST_F(Cli, InfoPrintsTheKeysOfTheLoadedImage) {
  WriteBmp(Path("logo.bmp"), kLogo);
  const RunResult r = Run("info " + Path("logo.bmp").string());
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* line : {"FILETYPE=5\n", "WIDTH=3\n", "HEIGHT=2\n", "BITSPERSAMPLE=8\n", "SAMPLESPERPIXEL=3\n",
                           "DPIX=72\n", "DPIY=72\n", "PIXELFORMAT=px24RGB\n", "HASALPHA=0\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << " in\n" << r.out;
  }
}

TEST_F(Cli, DecodeWritesEveryPixelAndOpaqueAlpha) {
  // A 24-bit bitmap has no alpha, so every decoded pixel must come out opaque.
  WriteBmp(Path("logo.bmp"), kLogo);
  ASSERT_EQ(Run("decode " + Path("logo.bmp").string() + " " + Path("logo.pam").string()).status, 0);
  int w, h;
  const std::vector<uint8_t> pam = ReadPam(Path("logo.pam"), w, h);
  ASSERT_EQ(w, 3);
  ASSERT_EQ(h, 2);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint32_t c = kLogo[size_t(y)][size_t(x)];
      const uint8_t* p = &pam[size_t(y * w + x) * 4];
      EXPECT_EQ(p[0], uint8_t(c >> 16));
      EXPECT_EQ(p[1], uint8_t(c >> 8));
      EXPECT_EQ(p[2], uint8_t(c));
      EXPECT_EQ(p[3], 255);
    }
  }
}

TEST_F(Cli, ConvertAppliesOperationsInOrderAndKeepsTransparency) {
  WriteBmp(Path("logo.bmp"), kLogo);
  // The operations run in the order given: transparency first, then the quarter turn, then the
  // flip.
  const RunResult r = Run("convert " + Path("logo.bmp").string() + " " + Path("out.png").string() +
                          " --transparent 255,0,255 --rotate 90 --flip h");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(Run("decode " + Path("out.png").string() + " " + Path("out.pam").string()).status, 0);
  int w, h;
  const std::vector<uint8_t> pam = ReadPam(Path("out.pam"), w, h);
  // The quarter turn swaps the sides: 3 by 2 becomes 2 by 3.
  ASSERT_EQ(w, 2);
  ASSERT_EQ(h, 3);
  // A counter-clockwise quarter turn puts source (x, y) at (y, W-1-x); the
  // horizontal flip then mirrors the columns: (1-y, 2-x).
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      const uint32_t c = kLogo[size_t(y)][size_t(x)];
      // Source (0, 0), magenta, lands at column 1, row 2: index 2 * 2 + 1.
      const uint8_t* p = &pam[size_t((2 - x) * w + (1 - y)) * 4];
      EXPECT_EQ(p[0], uint8_t(c >> 16));
      EXPECT_EQ(p[1], uint8_t(c >> 8));
      EXPECT_EQ(p[2], uint8_t(c));
      // Only magenta pixels become transparent; white stays opaque.
      EXPECT_EQ(p[3], c == 0xFF00FF ? 0 : 255) << x << "," << y;
    }
  }
}

TEST_F(Cli, BatchGoesOnAfterAFailureAndReportsIt) {
  WriteBmp(Path("a.bmp"), kLogo);
  WriteBmp(Path("b.bmp"), kLogo);
  // Starting with "BM", the broken file is taken for a bitmap and fails while being read.
  std::ofstream(Path("broken.bmp")) << "BMnot really";
  // The output folder (two levels of it) is made on the way.
  const RunResult r = Run("convert --to png --out-dir " + Path("out/new").string() + " " + Path("a.bmp").string() +
                          " " + Path("broken.bmp").string() + " " + Path("b.bmp").string());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("broken.bmp"), std::string::npos);
  EXPECT_TRUE(fs::exists(Path("out/new/a.png")));
  EXPECT_TRUE(fs::exists(Path("out/new/b.png")));
  EXPECT_FALSE(fs::exists(Path("out/new/broken.png")));
}

TEST_F(Cli, SavingToAFormatWithoutAWriterFailsAndWritesNothing) {
  WriteBmp(Path("a.bmp"), kLogo);
  // Formats without a writer fail as run errors (1), not usage errors, and leave no output file.
  for (const char* ext : {"cur", "wmf", "emf"}) {
    const fs::path out = Path(std::string("a.") + ext);
    const RunResult r = Run("convert " + Path("a.bmp").string() + " " + out.string());
    EXPECT_EQ(r.status, 1) << ext;
    EXPECT_FALSE(fs::exists(out)) << ext;
  }
}

TEST_F(Cli, ReadParametersReachTheReader) {
  WriteBmp(Path("a.bmp"), kLogo);
  // An unknown read key is a usage error; a known one must reach the reader and load normally.
  EXPECT_EQ(Run("info " + Path("a.bmp").string() + " --read NO_SUCH_KEY=1").status, 2);
  const RunResult r = Run("info " + Path("a.bmp").string() + " --read ISNATIVEPIXELFORMAT=1");
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace

namespace {

// Fixtures made by Pillow, an independent writer; `script` gets the folder.
void MakeWithPillow(const std::string& script, const fs::path& dir) {
  // The script runs with the folder as its first argument; standard error is merged in so that a
  // failure shows Python's message. A failed ASSERT here ends only this helper.
  int code = -1;
  const std::string out = glassmere::test_support::RunCommand(
      std::string(GLASSMERE_PYTHON) + " -c " + glassmere::test_support::Quote(script) + " " +
          glassmere::test_support::Quote(dir.string()) + " 2>&1",
      code);
  ASSERT_EQ(code, 0) << out;
}

// A truncated, a corrupt and an unsupported file: `decode` fails with a
// different reason for each, naming the value it met.
TEST_F(Cli, DecodeNamesWhyAFileCannotBeRead) {
  GLASSMERE_REQUIRE_PILLOW();
  // An empty name gives the test folder itself.
  const fs::path dir = Path("");
  MakeWithPillow(R"PY(
import sys, zlib
from PIL import Image
d = sys.argv[1]
im = Image.new("RGB", (40, 30), (200, 10, 10))
im.save(d + "/whole.png")
png = open(d + "/whole.png", "rb").read()
open(d + "/truncated.png", "wb").write(png[:60])
bad = bytearray(png)
bad[16:20] = (0x7FFFFFFF).to_bytes(4, "big")  # IHDR width, CRC left as it was
open(d + "/corrupt.png", "wb").write(bytes(bad))
im.save(d + "/whole.bmp")
bmp = bytearray(open(d + "/whole.bmp", "rb").read())
bmp[30:34] = (4).to_bytes(4, "little")  # compression 4: embedded JPEG
open(d + "/unsupported.bmp", "wb").write(bytes(bmp))
)PY",
                 dir);
  struct Case {
    const char* file;
    const char* status;
    const char* value;  // the observed value the message must name
  };
  // Each file is damaged in one way: cut to 60 bytes, an IHDR width changed without fixing its
  // CRC, or bitmap compression 4.
  const Case cases[] = {
      {"truncated.png", "(truncated)", "60 bytes"},
      {"corrupt.png", "(corrupt)", "IHDR"},
      {"unsupported.bmp", "(unsupported)", "compression 4"},
  };
  std::vector<std::string> reasons;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const RunResult r = Run("decode " + Path(c.file).string() + " " + Path("out.pam").string());
    EXPECT_EQ(r.status, 1);
    const std::string prefix = std::string("glassmere-cli: ") + c.file + ": cannot read " + c.status + ": ";
    // `rfind` from position 0 tests that the message begins with the prefix.
    EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.value), std::string::npos) << r.err;
    // `std::min` keeps `substr` from throwing when the message is shorter than the prefix.
    reasons.push_back(r.err.substr(std::min(prefix.size(), r.err.size())));
    // Every case decodes to the same output name, so any case that wrote it would be caught.
    EXPECT_FALSE(fs::exists(Path("out.pam"))) << "a failed decode writes nothing";
  }
  // The three reasons must differ pairwise, not just carry their status words.
  EXPECT_NE(reasons[0], reasons[1]);
  EXPECT_NE(reasons[1], reasons[2]);
  EXPECT_NE(reasons[0], reasons[2]);
}

// --rotate -90 and 180 and --flip v against Pillow's own transposes of a
// Pillow-made picture with a different colour at every pixel.
TEST_F(Cli, RotationsAndVerticalFlipMatchPillow) {
  GLASSMERE_REQUIRE_PILLOW();
  const fs::path dir = Path("");
  MakeWithPillow(R"PY(
import sys
from PIL import Image
d = sys.argv[1]
im = Image.new("RGB", (5, 3))
im.putdata([(40 * x, 60 * y, 10 + x * 3 + y) for y in range(3) for x in range(5)])
im.save(d + "/source.png")
# Pillow's ROTATE_270 turns clockwise, as a rotation by -90 degrees does.
for name, op in (("rot-90", Image.ROTATE_270), ("rot180", Image.ROTATE_180), ("flipv", Image.FLIP_TOP_BOTTOM)):
    t = im.transpose(op)
    open(d + "/" + name + ".rgb", "wb").write(("%d %d\n" % t.size).encode() + t.tobytes())
)PY",
                 dir);
  struct Case {
    const char* options;
    const char* expected;
  };
  for (const Case& c : {Case{"--rotate -90", "rot-90.rgb"}, Case{"--rotate 180", "rot180.rgb"},
                        Case{"--flip v", "flipv.rgb"}}) {
    SCOPED_TRACE(c.options);
    ASSERT_EQ(Run("convert " + Path("source.png").string() + " " + Path("out.png").string() + " " + c.options).status,
              0);
    ASSERT_EQ(Run("decode " + Path("out.png").string() + " " + Path("out.pam").string()).status, 0);
    int w = 0, h = 0;
    const std::vector<uint8_t> pam = ReadPam(Path("out.pam"), w, h);
    std::ifstream want(Path(c.expected), std::ios::binary);
    int ew = 0, eh = 0;
    want >> ew >> eh;
    // Skips the newline after the width and height, before the raw RGB bytes.
    want.get();
    std::vector<uint8_t> rgb(size_t(ew) * size_t(eh) * 3);
    want.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size()));
    ASSERT_EQ(w, ew);
    ASSERT_EQ(h, eh);
    // Only red, green and blue are compared; the Pillow files hold no alpha.
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
      ASSERT_EQ(pam[i * 4], rgb[i * 3]) << "pixel " << i;
      ASSERT_EQ(pam[i * 4 + 1], rgb[i * 3 + 1]) << "pixel " << i;
      ASSERT_EQ(pam[i * 4 + 2], rgb[i * 3 + 2]) << "pixel " << i;
    }
  }
}

}  // namespace
