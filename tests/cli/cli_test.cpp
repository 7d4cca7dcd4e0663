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

namespace {

namespace fs = std::filesystem;

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

class Cli : public ::testing::Test {
 protected:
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
    FILE* pipe = ::popen(command.c_str(), "r");
    std::array<char, 4096> buffer{};
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.out.append(buffer.data(), n);
    const int raw = ::pclose(pipe);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream err(errFile);
    result.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    return result;
  }

  // A bottom-up 24-bit BMP; pixels[y][x] as 0xRRGGBB, row 0 at the top.
  void WriteBmp(const fs::path& path, const std::vector<std::vector<uint32_t>>& pixels) const {
    const int h = int(pixels.size()), w = int(pixels[0].size());
    const int stride = (w * 3 + 3) & ~3;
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
    put32(38, 2835);
    put32(42, 2835);
    for (int y = 0; y < h; ++y) {
      uint8_t* row = &bytes[54 + size_t(stride) * size_t(h - 1 - y)];
      for (int x = 0; x < w; ++x) {
        const uint32_t c = pixels[size_t(y)][size_t(x)];
        row[x * 3] = uint8_t(c);
        row[x * 3 + 1] = uint8_t(c >> 8);
        row[x * 3 + 2] = uint8_t(c >> 16);
      }
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(size));
  }

  // Reads a PAM written by `decode`: RGBA bytes, row 0 first.
  std::vector<uint8_t> ReadPam(const fs::path& path, int& w, int& h) const {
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

  const std::vector<std::vector<uint32_t>> kLogo = {
      {0xFF00FF, 0x102030, 0xFF00FF},
      {0x405060, 0xFF00FF, 0xFFFFFF},
  };

 private:
  fs::path dir_;
};

TEST_F(Cli, UsageErrorsExitWithTwo) {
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
  EXPECT_NE(missing.err.find("glassmere-cli: missing.bmp: cannot read: Cannot open file"), std::string::npos)
      << missing.err;

  std::ofstream(Path("logo.gif")) << "this is not a GIF";
  const RunResult bad = Run("info " + Path("logo.gif").string());
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("glassmere-cli: logo.gif: cannot read (corrupt): "), std::string::npos)
      << bad.err;
  EXPECT_EQ(bad.out, "");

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
  const RunResult r = Run("convert " + Path("logo.bmp").string() + " " + Path("out.png").string() +
                          " --transparent 255,0,255 --rotate 90 --flip h");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(Run("decode " + Path("out.png").string() + " " + Path("out.pam").string()).status, 0);
  int w, h;
  const std::vector<uint8_t> pam = ReadPam(Path("out.pam"), w, h);
  ASSERT_EQ(w, 2);
  ASSERT_EQ(h, 3);
  // A counter-clockwise quarter turn puts source (x, y) at (y, W-1-x); the
  // horizontal flip then mirrors the columns: (1-y, 2-x).
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      const uint32_t c = kLogo[size_t(y)][size_t(x)];
      const uint8_t* p = &pam[size_t((2 - x) * w + (1 - y)) * 4];
      EXPECT_EQ(p[0], uint8_t(c >> 16));
      EXPECT_EQ(p[1], uint8_t(c >> 8));
      EXPECT_EQ(p[2], uint8_t(c));
      EXPECT_EQ(p[3], c == 0xFF00FF ? 0 : 255) << x << "," << y;
    }
  }
}

TEST_F(Cli, BatchGoesOnAfterAFailureAndReportsIt) {
  WriteBmp(Path("a.bmp"), kLogo);
  WriteBmp(Path("b.bmp"), kLogo);
  std::ofstream(Path("broken.bmp")) << "BMnot really";
  fs::create_directories(Path("out"));
  const RunResult r = Run("convert --to png --out-dir " + Path("out").string() + " " + Path("a.bmp").string() + " " +
                          Path("broken.bmp").string() + " " + Path("b.bmp").string());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("broken.bmp"), std::string::npos);
  EXPECT_TRUE(fs::exists(Path("out/a.png")));
  EXPECT_TRUE(fs::exists(Path("out/b.png")));
  EXPECT_FALSE(fs::exists(Path("out/broken.png")));
}

TEST_F(Cli, SavingToAFormatWithoutAWriterFailsAndWritesNothing) {
  WriteBmp(Path("a.bmp"), kLogo);
  for (const char* ext : {"cur", "wmf", "emf"}) {
    const fs::path out = Path(std::string("a.") + ext);
    const RunResult r = Run("convert " + Path("a.bmp").string() + " " + out.string());
    EXPECT_EQ(r.status, 1) << ext;
    EXPECT_FALSE(fs::exists(out)) << ext;
  }
}

TEST_F(Cli, ReadParametersReachTheReader) {
  WriteBmp(Path("a.bmp"), kLogo);
  EXPECT_EQ(Run("info " + Path("a.bmp").string() + " --read NO_SUCH_KEY=1").status, 2);
  const RunResult r = Run("info " + Path("a.bmp").string() + " --read ISNATIVEPIXELFORMAT=1");
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
