// Targa writer: its files read back by Pillow (pixels and alpha) and by our
// reader (the Targa fields), at awkward sizes, raw and run-length.
#include <gtest/gtest.h>

#include <chrono>

#include "codecs/bmp/bmp_test_util.h"
#include "codecs/targa/targa.h"

namespace glassmere::testing {
namespace {

namespace fs = std::filesystem;

// Runs of equal pixels next to noise, so that both packet kinds occur.
uint8_t Noise(int x, int y, int k) { return uint8_t((x * 73 + y * 151 + k * 29 + (x * y) % 17) * 2654435761u >> 24); }

// Draws a 24-bit test image, then converts it to the requested format and optionally adds alpha.
// Columns are grouped in bands 6 pixels wide. A band is flat when (x / 6 + y) % 3 == 0 and noise
// otherwise, so run-length packets and literal packets both occur. For example, row 0 has x 0–5
// flat, x 6–17 noise and x 18–23 flat again.
TPxBitmap MakeImage(int w, int h, TPxPixelFormat format, bool alpha) {
  TPxBitmap b(w, h, px24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool flat = (x / 6 + y) % 3 == 0;
      b.SetPixel24(x, y, flat ? MakeTRGB(200, 10, 99) : MakeTRGB(Noise(x, y, 0), Noise(x, y, 1), Noise(x, y, 2)));
    }
  // The format changes only after drawing, so the gray, palette and bilevel cases all start from
  // the same 24-bit pixels.
  if (format != px24RGB) b.SetPixelFormat(format);
  if (alpha)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) b.SetAlpha(x, y, uint8_t((x + y) % 4 == 0 ? 0 : x * 255 / std::max(1, w - 1)));
  return b;
}

struct TRoundCase {
  const char* name;
  TPxPixelFormat format;
  bool alpha;
  // The header depth expected for each case: 8-bit gray stays 8, palette and bilevel images become
  // 24, and alpha makes 32.
  int fileDepth;  // what the writer must choose
};

const TRoundCase kCases[] = {
    {"rgb24", px24RGB, false, 24},
    {"rgba32", px24RGB, true, 32},
    {"gray8", px8g, false, 8},
    {"palette_as_rgb24", px8p, false, 24},
    {"bilevel_as_rgb24", px1g, false, 24},
    {"gray_with_alpha_as_rgba32", px8g, true, 32},
};

// Joins the used bytes of each row, then those of the alpha channel if any. Comparing a snapshot
// taken before saving with one taken after shows whether saving touched the caller's pixels or
// alpha.
std::vector<uint8_t> Snapshot(const TPxBitmap& b) {
  std::vector<uint8_t> out;
  for (int y = 0; y < b.Height(); ++y) out.insert(out.end(), b.ScanLine(y), b.ScanLine(y) + b.UsedRowBytes());
  if (const TPxBitmap* a = b.AlphaChannelIfAny())
    for (int y = 0; y < a->Height(); ++y) out.insert(out.end(), a->ScanLine(y), a->ScanLine(y) + a->UsedRowBytes());
  return out;
}

TEST(TGARoundTrip, PillowReadsOurFiles) {
  GLASSMERE_REQUIRE_PILLOW();
  const auto dir = TempDir("tga_roundtrip");
  std::vector<std::string> items;
  std::vector<TRGBAImage> expected;
  std::vector<std::string> names;
  // 6 cases times 2 sizes times raw and run-length gives 24 files. All of them go to a single
  // PillowDecode call after the loop.
  for (const TRoundCase& c : kCases)
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{39, 41}})
      for (bool rle : {false, true}) {
        const std::string name = std::string(c.name) + "_" + std::to_string(w) + "x" + std::to_string(h) +
                                 (rle ? "_rle" : "_raw");
        SCOPED_TRACE(name);
        TPxBitmap image = MakeImage(w, h, c.format, c.alpha);
        const auto before = Snapshot(image);
        const TPxPixelFormat formatBefore = image.PixelFormat();
        TImageIO io(&image);
        io.Params().fTGA_Compressed = rle;
        const fs::path file = dir / (name + ".tga");
        io.SaveToFile(file);
        ASSERT_FALSE(io.fAborting);
        EXPECT_EQ(Snapshot(image), before) << "the caller's image is not changed";
        EXPECT_EQ(image.PixelFormat(), formatBefore);
        // The header says what the writer chose.
        std::ifstream in(file, std::ios::binary);
        char header[18] = {};
        in.read(header, 18);
        EXPECT_EQ(uint8_t(header[16]), c.fileDepth);
        // Image type 3 means gray and 2 means truecolour, with 8 added for run-length. So gray8
        // with run-length expects 11, and rgba32 raw expects 2.
        EXPECT_EQ(uint8_t(header[2]), (c.fileDepth == 8 ? 3 : 2) + (rle ? 8 : 0));
        items.push_back(file.string());
        // The expected pixels come from the image after saving, which the snapshot check has just
        // shown to be unchanged.
        expected.push_back(ToRGBA(image));
        names.push_back(name);
      }
  const auto pillow = PillowDecode(items);
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const TCompare c = Compare(pillow[i], expected[i], true);
    EXPECT_TRUE(c.Equal()) << Describe(c);
  }
  fs::remove_all(dir);
}

TEST(TGARoundTrip, OurReaderGetsTheFieldsBack) {
  using namespace std::chrono;
  for (bool rle : {false, true}) {
    SCOPED_TRACE(rle ? "run-length" : "raw");
    TPxBitmap image = MakeImage(39, 41, px24RGB, true);
    TImageIO io(&image);
    TIOParamsVals& p = io.Params();
    p.fTGA_Compressed = rle;
    p.fTGA_Author = "A. Writer";
    p.fTGA_ImageName = "job 7";
    p.fTGA_Date = sys_days(2019y / 12 / 31) + hours(23) + minutes(59) + seconds(58);
    p.fTGA_Background = MakeTRGB(10, 20, 30);
    p.fTGA_AspectRatio = 0.75;
    p.fTGA_Gamma = 1.8;
    // Built with an explicit length of 4 so the embedded NUL and the 'x' after it are kept. The
    // read-back check at 683 then shows that all bytes of the id field survive.
    p.fTGA_Descriptor = std::string("id\0x", 4);
    p.fTGA_XPos = 5;
    p.fTGA_YPos = 6;
    TMemoryStream out;
    io.SaveToStreamTGA(out);
    ASSERT_FALSE(io.fAborting);

    TPxBitmap back;
    TImageIO in(&back);
    // Rewinds the stream just written so the reader starts at the header.
    out.SetPosition(0);
    in.LoadFromStreamTGA(out);
    ASSERT_FALSE(in.fAborting);
    const TIOParamsVals& q = in.Params();
    EXPECT_EQ(q.fTGA_Compressed, rle);
    EXPECT_EQ(q.fTGA_Author, "A. Writer");
    EXPECT_EQ(q.fTGA_ImageName, "job 7");
    EXPECT_EQ(q.fTGA_Date, p.fTGA_Date);
    EXPECT_EQ(q.fTGA_Background, MakeTRGB(10, 20, 30));
    EXPECT_DOUBLE_EQ(q.fTGA_AspectRatio, 0.75);
    EXPECT_DOUBLE_EQ(q.fTGA_Gamma, 1.8);
    EXPECT_EQ(q.fTGA_Descriptor, std::string("id\0x", 4));
    EXPECT_EQ(q.fTGA_XPos, 5);
    EXPECT_EQ(q.fTGA_YPos, 6);
    EXPECT_EQ(q.fSamplesPerPixel, 4);
    const TCompare c = Compare(ToRGBA(back), ToRGBA(image), true);
    EXPECT_TRUE(c.Equal()) << Describe(c);
  }
}

// Accepts `room` bytes, then refuses.
class TShortStream : public TMemoryStream {
 public:
  explicit TShortStream(int64_t room) : room_(room) {}
  int64_t Write(const void* buffer, int64_t count) override {
    const int64_t n = std::min(count, room_);
    room_ -= n;
    return TMemoryStream::Write(buffer, n);
  }

 private:
  int64_t room_;
};

// WriteTGA called directly: whether it aborted and the progress it reported.
struct TWriteResult {
  bool aborting = false;
  std::vector<int> progress;
};

// Calls WriteTGA with default parameters and collects the aborting flag and each progress value it
// reports.
TWriteResult Write(TStream& out, const TPxBitmap& image) {
  TWriteResult r;
  TIOParamsVals params;
  TProgressRec progress;
  progress.Aborting = &r.aborting;
  progress.fOnProgress = [&r](void*, int v) { r.progress.push_back(v); };
  WriteTGA(out, image, params, progress);
  return r;
}

TEST(TGAWriter, FailuresSetAborting) {
  TShortStream shortStream(100);
  // The 18 header bytes and 27 pixel bytes of a 3x3 image fit in 100. The expected abort therefore
  // relies on the writer producing more than 100 bytes in total.
  EXPECT_TRUE(Write(shortStream, MakeImage(3, 3, px24RGB, false)).aborting) << "short write";
  TMemoryStream out;
  EXPECT_TRUE(Write(out, TPxBitmap()).aborting) << "empty image";
}

TEST(TGAWriter, ProgressEndsAt100) {
  TMemoryStream out;
  const TWriteResult r = Write(out, MakeImage(2, 4, px24RGB, false));
  EXPECT_FALSE(r.aborting);
  // One progress value per row of the 4: rows 1 to 4 give 25, 50, 75 and 100.
  EXPECT_EQ(r.progress, (std::vector<int>{25, 50, 75, 100}));
}

}  // namespace
}  // namespace glassmere::testing
