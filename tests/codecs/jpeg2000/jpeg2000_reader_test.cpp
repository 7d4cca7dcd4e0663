// The reader on fixtures encoded losslessly from known samples: component
// layouts, precisions, colour spaces, geometry, refusals, preview, progress
// and the content tests.
#include <cmath>

#include "codecs/jpeg2000/jpeg2000.h"
#include "io/image_io.h"
#include "jpeg2000_test_util.h"

namespace glassmere {
namespace {

using namespace j2k_test;

// ---- the expected pixel, from the samples and the documented rules ----------------

int ToByte(int s, const TFixtureComp& c) {
  // Moves a signed sample into the unsigned range by adding 2^(prec-1): for 8 bits, -128 becomes 0
  // and 127 becomes 255.
  const uint32_t u = uint32_t(s) + (c.sgnd ? uint32_t(1) << (c.prec - 1) : 0);
  // Shifts the sample's top bit up to bit 31 and keeps bits 31..24, so only the high 8 bits
  // survive and shorter samples get zero low bits: 12-bit 0xABC gives 0xAB, 4-bit 0xA gives 0xA0
  // (160), and 1-bit 1 gives 0x80.
  return int((uint64_t(u) << (32 - c.prec) >> 24) & 0xFF);
}

// A component sample covers `dx` reference-grid positions from its own on;
// positions left of or above the component's first sample take that sample.
int SampleAt(const TFixture& f, const TFixtureComp& c, int x, int y) {
  // Grid column x0+x divided by dx, minus the index of the component's first sample, ceil(x0/dx);
  // for x0=3, dx=2 the first sample is 2, and x=0 gives 1-2=-1 (clamped to 0), x=1 and x=2 give 0,
  // and x=3 gives 1.
  const int i = std::max(0, (f.x0 + x) / c.dx - (f.x0 + c.dx - 1) / c.dx);
  const int j = std::max(0, (f.y0 + y) / c.dy - (f.y0 + c.dy - 1) / c.dy);
  return ToByte(c.sample(i, j), c);
}

// Turns full-range YCbCr bytes into one RGB channel with the 0.299/0.587/0.114 weights; each term
// is rounded on its own before adding, then clamped. For example, Y=100, Cr=200 gives red
// 100+round(1.402*72)=201.
int YccChannel(int yy, int cb, int cr, int channel) {
  const float kr = 0.299f, kg = 0.587f, kb = 0.114f;
  const float r = 2 - 2 * kr, b = 2 - 2 * kb;
  auto rnd = [](float v) { return int(std::lround(v)); };
  int v = 0;
  if (channel == 0) v = yy + rnd(r * float(cr - 128));
  if (channel == 1) v = yy - rnd(kb * b / kg * float(cb - 128)) - rnd(kr * r / kg * float(cr - 128));
  if (channel == 2) v = yy + rnd(b * float(cb - 128));
  return std::clamp(v, 0, 255);
}

// How the reader must present the colour components: one gray sample, three RGB samples, or YCbCr
// converted to RGB.
enum class TOut : uint8_t { Gray, RGB, YCbCr };

// `colour` lists only the components that carry colour, so alpha and extra components never reach
// the expectation; for gray the channel is ignored and all three channels must equal the one
// sample.
int Expected(const TFixture& f, TOut out, const std::vector<int>& colour, int x, int y, int channel) {
  if (out == TOut::Gray) return SampleAt(f, f.comps[colour[0]], x, y);
  const int a = SampleAt(f, f.comps[colour[0]], x, y), b = SampleAt(f, f.comps[colour[1]], x, y),
            c = SampleAt(f, f.comps[colour[2]], x, y);
  if (out == TOut::RGB) return channel == 0 ? a : channel == 1 ? b : c;
  return YccChannel(a, b, c, channel);
}

// ---- fixtures ---------------------------------------------------------------------------

TFixtureComp Comp(int prec, std::function<int(int, int)> sample, int dx = 1, int dy = 1) {
  TFixtureComp c;
  c.prec = prec, c.dx = dx, c.dy = dy, c.sample = std::move(sample);
  return c;
}

// Samples that use the whole range of p bits.
std::function<int(int, int)> Ramp(int prec, int seed) {
  // Multiplies a position-and-seed mix by a large odd constant and keeps the top `prec` bits, so
  // values spread over 0..2^prec-1. Different seeds give each component its own pattern.
  return [prec, seed](int i, int j) { return int((uint32_t(i * 37 + j * 101 + seed * 53) * 2654435761u) >> (32 - prec)); };
}

// Pillow cross-check mode: None skips it, Exact needs equal bytes, Rounded accepts the looser
// match tested at the Pillow comparison below.
enum class TPillow : uint8_t { None, Exact, Rounded };

struct TLayoutCase {
  const char* name;
  TFixture fixture;
  TOut out;
  std::vector<int> colour;  // fixture components that carry the colours
  // Precision the reader must report in the parameters (e.g. 12 or 16), not the depth of the 8-bit
  // buffer.
  int bitsPerSample;
  TPillow pillow;
};

std::vector<TLayoutCase> LayoutCases() {
  auto fx = [](int w, int h, OPJ_COLOR_SPACE space, bool jp2, std::vector<TFixtureComp> comps) {
    TFixture f;
    f.width = w, f.height = h, f.space = space, f.jp2 = jp2, f.comps = std::move(comps);
    return f;
  };
  // Flagged as alpha in the encoded file; the cases using it expect the reader to leave it out.
  TFixtureComp alpha = Comp(8, Ramp(8, 9));
  alpha.alpha = true;
  TFixtureComp signedGray = Comp(8, [](int i, int j) { return (i * 7 + j * 3) % 256 - 128; });
  signedGray.sgnd = true;
  // Origin (3,5) with chroma halved across, so the left column exercises SampleAt's clamp to the
  // first chroma sample.
  TFixture shifted = fx(13, 9, OPJ_CLRSPC_UNSPECIFIED, false,
                        {Comp(8, Ramp(8, 1)), Comp(8, Ramp(8, 2), 2, 1), Comp(8, Ramp(8, 3), 2, 1)});
  shifted.x0 = 3, shifted.y0 = 5;
  TFixture shiftedRgb = fx(11, 7, OPJ_CLRSPC_SRGB, true, {Comp(8, Ramp(8, 1)), Comp(8, Ramp(8, 2)), Comp(8, Ramp(8, 3))});
  shiftedRgb.x0 = 5, shiftedRgb.y0 = 2;
  return {
      {"rgb8_codestream", fx(17, 11, OPJ_CLRSPC_UNSPECIFIED, false, {Comp(8, Ramp(8, 1)), Comp(8, Ramp(8, 2)), Comp(8, Ramp(8, 3))}), TOut::RGB, {0, 1, 2}, 8, TPillow::Exact},
      {"rgb8_jp2", fx(17, 11, OPJ_CLRSPC_SRGB, true, {Comp(8, Ramp(8, 4)), Comp(8, Ramp(8, 5)), Comp(8, Ramp(8, 6))}), TOut::RGB, {0, 1, 2}, 8, TPillow::Exact},
      {"rgb12_keeps_high_bits", fx(9, 8, OPJ_CLRSPC_SRGB, true, {Comp(12, Ramp(12, 1)), Comp(12, Ramp(12, 2)), Comp(12, Ramp(12, 3))}), TOut::RGB, {0, 1, 2}, 12, TPillow::Rounded},
      {"gray8_jp2", fx(10, 6, OPJ_CLRSPC_GRAY, true, {Comp(8, Ramp(8, 7))}), TOut::Gray, {0}, 8, TPillow::Exact},
      {"gray16", fx(10, 6, OPJ_CLRSPC_GRAY, true, {Comp(16, Ramp(16, 7))}), TOut::Gray, {0}, 16, TPillow::Exact},
      {"gray4_scaled_up", fx(10, 6, OPJ_CLRSPC_UNSPECIFIED, false, {Comp(4, Ramp(4, 2))}), TOut::Gray, {0}, 4, TPillow::Exact},
      {"gray1_bilevel", fx(21, 5, OPJ_CLRSPC_UNSPECIFIED, false, {Comp(1, Ramp(1, 3))}), TOut::Gray, {0}, 1, TPillow::Exact},
      {"gray_signed_offset", fx(12, 4, OPJ_CLRSPC_GRAY, true, {signedGray}), TOut::Gray, {0}, 8, TPillow::Exact},
      {"gray_alpha_ignored", fx(8, 8, OPJ_CLRSPC_GRAY, true, {Comp(8, Ramp(8, 1)), alpha}), TOut::Gray, {0}, 8, TPillow::Exact},
      {"two_components_codestream", fx(8, 8, OPJ_CLRSPC_UNSPECIFIED, false, {Comp(8, Ramp(8, 1)), Comp(8, Ramp(8, 2))}), TOut::Gray, {0}, 8, TPillow::Exact},
      {"rgba_alpha_ignored", fx(8, 8, OPJ_CLRSPC_SRGB, true, {Comp(8, Ramp(8, 1)), Comp(8, Ramp(8, 2)), Comp(8, Ramp(8, 3)), alpha}), TOut::RGB, {0, 1, 2}, 8, TPillow::Exact},
      {"ycc_jp2", fx(9, 7, OPJ_CLRSPC_SYCC, true, {Comp(8, Ramp(8, 1)), Comp(8, Ramp(8, 2)), Comp(8, Ramp(8, 3))}), TOut::YCbCr, {0, 1, 2}, 8, TPillow::None},
      {"ycc422_codestream", fx(15, 6, OPJ_CLRSPC_UNSPECIFIED, false, {Comp(8, Ramp(8, 1)), Comp(8, Ramp(8, 2), 2, 1), Comp(8, Ramp(8, 3), 2, 1)}), TOut::YCbCr, {0, 1, 2}, 8, TPillow::None},
      {"ycc420_jp2", fx(15, 9, OPJ_CLRSPC_SYCC, true, {Comp(8, Ramp(8, 4)), Comp(8, Ramp(8, 5), 2, 2), Comp(8, Ramp(8, 6), 2, 2)}), TOut::YCbCr, {0, 1, 2}, 8, TPillow::None},
      {"ycc422_origin_moved", shifted, TOut::YCbCr, {0, 1, 2}, 8, TPillow::None},
      {"rgb_origin_moved", shiftedRgb, TOut::RGB, {0, 1, 2}, 8, TPillow::Exact},
  };
}

// Lets gtest print a case by its name instead of a byte dump.
void PrintTo(const TLayoutCase& tc, std::ostream* os) { *os << tc.name; }

class J2000Layout : public ::testing::TestWithParam<TLayoutCase> {};

TEST_P(J2000Layout, PixelsFollowTheSamples) {
  const TLayoutCase& tc = GetParam();
  // Encode returns an empty vector when OpenJPEG fails, after recording the failure.
  const auto bytes = Encode(tc.fixture);
  ASSERT_FALSE(bytes.empty());
  TPxBitmap b;
  TIOParamsVals params;
  // Set to a value the check below must still find, showing reading does not touch this option.
  params.fJ2000_ColorSpace = ioJ2000_YCbCr;  // a writer option: the reader leaves it alone
  ASSERT_TRUE(ReadJ2000Bytes(bytes, b, params));
  const int w = tc.fixture.width, h = tc.fixture.height;
  EXPECT_EQ(params.fWidth, w);
  EXPECT_EQ(params.fHeight, h);
  EXPECT_EQ(params.fOriginalWidth, w);
  EXPECT_EQ(params.fBitsPerSample, tc.bitsPerSample);
  EXPECT_EQ(params.fSamplesPerPixel, tc.out == TOut::Gray ? 1 : 3);
  EXPECT_EQ(params.fImageCount, 1);
  EXPECT_EQ(params.fDpiX, DefaultDpi());
  EXPECT_EQ(params.fColorMapCount, 0);
  EXPECT_EQ(params.fJ2000_ColorSpace, ioJ2000_YCbCr);
  ASSERT_EQ(b.Width(), w);
  ASSERT_EQ(b.Height(), h);
  // Only 1-bit gray gets a bilevel buffer; every other layout, gray included, is read into
  // px24RGB.
  EXPECT_EQ(b.PixelFormat(), tc.bitsPerSample == 1 && tc.out == TOut::Gray ? px1g : px24RGB);
  EXPECT_EQ(b.AlphaChannelIfAny(), nullptr);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        int want = Expected(tc.fixture, tc.out, tc.colour, x, y, c);
        // ToByte maps a set 1-bit sample to 128, while Channel reports bilevel pixels as 0 or 255.
        if (b.PixelFormat() == px1g) want = want != 0 ? 255 : 0;
        ASSERT_EQ(Channel(b, x, y, c), want) << "pixel " << x << "," << y << " channel " << c;
      }

  // YCbCr cases and runs without Pillow stop after the checks against the samples.
  if (tc.pillow == TPillow::None || !test_support::OracleAvailable(test_support::MissingPillow())) return;
  TScratch scratch;
  const auto file = scratch / (std::string("f") + (tc.fixture.jp2 ? ".jp2" : ".j2k"));
  WriteFileBytes(file, bytes);
  const TPillowImage pil = PillowDecode(file);
  ASSERT_FALSE(pil.pixels.empty()) << "Pillow did not decode the fixture";
  ASSERT_EQ(pil.width, w);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        // Pillow gray images have one channel, so channel 0 stands for all three of ours.
        const int p = pil.At(x, y, pil.channels == 3 ? c : 0), o = Channel(b, x, y, c);
        if (b.PixelFormat() == px1g) {
          ASSERT_EQ(p != 0, o != 0) << x << "," << y;
        } else if (tc.pillow == TPillow::Rounded) {
          // For 12-bit cases Pillow rounds to 8 bits where our reader keeps the high byte, so
          // Pillow may be one higher, or 0 where ours is 255.
          ASSERT_TRUE(p == o || p - o == 1 || (p == 0 && o == 255)) << x << "," << y << ": " << p << " vs " << o;
        } else {
          ASSERT_EQ(p, o) << x << "," << y << " channel " << c;
        }
      }
}

// Test names come from the case names.
INSTANTIATE_TEST_SUITE_P(Layouts, J2000Layout, ::testing::ValuesIn(LayoutCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- refusals ---------------------------------------------------------------------------

TFixture SmallRgbJp2() {
  TFixture f;
  f.width = 8, f.height = 8, f.space = OPJ_CLRSPC_SRGB, f.jp2 = true;
  // Four unflagged 8-bit components; the refusal cases start from this file.
  f.comps = {Comp(8, Ramp(8, 1)), Comp(8, Ramp(8, 2)), Comp(8, Ramp(8, 3)), Comp(8, Ramp(8, 4))};
  return f;
}

// Offset of the image and tile size marker's fields in a code stream.
size_t SizOffset(const std::vector<uint8_t>& data) {
  // Finds the first 0xFF51 marker, which directly follows the 0xFF4F start marker, and returns the
  // offset of its length field; Xsiz is then at +4, Ysiz at +8, and the tile sizes at +20 and +24.
  for (size_t i = 0; i + 1 < data.size(); ++i)
    if (data[i] == 0xFF && data[i + 1] == 0x51) return i + 2;
  return 0;
}
void Put32(std::vector<uint8_t>& d, size_t at, uint32_t v) {
  // Big-endian, as code stream fields are.
  for (int k = 0; k < 4; ++k) d[at + k] = uint8_t(v >> (24 - 8 * k));
}

// A small code stream whose header declares another image and tile size.
std::vector<uint8_t> WithDeclaredSize(uint32_t width, uint32_t height, uint32_t tile) {
  TFixture f = SmallRgbJp2();
  // A bare code stream, so the patched header is the only size declaration the reader sees.
  f.jp2 = false;
  auto d = Encode(f);
  const size_t siz = SizOffset(d);
  Put32(d, siz + 4, width), Put32(d, siz + 8, height), Put32(d, siz + 20, tile), Put32(d, siz + 24, tile);
  return d;
}

struct TRefusal {
  const char* name;
  std::function<std::vector<uint8_t>()> make;
};

TEST(J2000Reader, RefusesAndLeavesTheBufferAlone) {
  const std::vector<TRefusal> cases = {
      {"cmyk", [] {
         auto d = Encode(SmallRgbJp2());
         // Declares the enumerated space the case name gives while the components stay three
         // colours plus one.
         SetJP2EnumeratedSpace(d, 12);
         return d;
       }},
      {"rgb_space_with_one_component", [] {
         TFixture f;
         f.width = 8, f.height = 8, f.space = OPJ_CLRSPC_GRAY, f.jp2 = true, f.comps = {Comp(8, Ramp(8, 1))};
         auto d = Encode(f);
         SetJP2EnumeratedSpace(d, 16);
         return d;
       }},
      {"unknown_enumerated_space", [] {
         auto d = Encode(SmallRgbJp2());
         SetJP2EnumeratedSpace(d, 99);
         return d;
       }},
      {"not_jpeg2000", [] { return std::vector<uint8_t>{0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 0}; }},
      {"empty", [] { return std::vector<uint8_t>{}; }},
      {"signature_only", [] { return std::vector<uint8_t>{0, 0, 0, 12, 'j', 'P', ' ', ' ', 13, 10, 0x87, 10}; }},
      // 12000 x 12000 x 4 samples declared by a file of a few hundred bytes.
      {"size_beyond_the_file", [] { return WithDeclaredSize(12000, 12000, 12000); }},
      // 4096 x 4096 cut into 1 x 1 tiles.
      {"tiles_beyond_limit", [] { return WithDeclaredSize(4096, 4096, 1); }},
      // A JP2 box whose length points back into itself.
      {"box_length_too_small", [] {
         auto d = Encode(SmallRgbJp2());
         // Offset 12 is the length field of the box after the 12-byte signature box; a length of 4
         // is shorter than the box's own 8-byte header.
         Put32(d, 12, 4);
         return d;
       }},
  };
  for (const auto& rc : cases) {
    SCOPED_TRACE(rc.name);
    TPxBitmap b(3, 2, px8g);
    // The 0x5A fill and the width of 77 are markers: any write by a refusing reader would change
    // them.
    std::memset(b.ScanLine(0), 0x5A, size_t(b.RowLen()));
    TIOParamsVals params;
    params.fWidth = 77;
    // ReadJ2000Bytes returns false when the reader set its aborting flag.
    EXPECT_FALSE(ReadJ2000Bytes(rc.make(), b, params));
    EXPECT_EQ(b.Width(), 3);
    EXPECT_EQ(b.PixelFormat(), px8g);
    EXPECT_EQ(b.ScanLine(0)[0], 0x5A);
    EXPECT_EQ(params.fWidth, 77);
  }
}

// ---- preview, progress, abort -------------------------------------------------------------

TEST(J2000Reader, PreviewFillsParametersOnly) {
  TFixture f;
  f.width = 40, f.height = 30, f.space = OPJ_CLRSPC_GRAY, f.jp2 = true, f.comps = {Comp(12, Ramp(12, 1))};
  TPxBitmap b(2, 2, px8g);
  TIOParamsVals params;
  // The preview flag: parameters are filled from the header while the 2x2 bitmap must stay as it
  // was.
  ASSERT_TRUE(ReadJ2000Bytes(Encode(f), b, params, true));
  EXPECT_EQ(params.fWidth, 40);
  EXPECT_EQ(params.fHeight, 30);
  EXPECT_EQ(params.fBitsPerSample, 12);
  EXPECT_EQ(params.fSamplesPerPixel, 1);
  EXPECT_EQ(b.Width(), 2);
  EXPECT_EQ(b.PixelFormat(), px8g);
}

TEST(J2000Reader, ProgressPerRowAndAbortStopsAfterTheRow) {
  TFixture f;
  f.width = 16, f.height = 50, f.space = OPJ_CLRSPC_GRAY, f.jp2 = false,
  f.comps = {Comp(8, [](int, int) { return 200; })};
  const auto bytes = Encode(f);
  std::vector<int> reports;
  TProgressRec progress;
  progress.fOnProgress = [&](void*, int percent) { reports.push_back(percent); };
  TPxBitmap b;
  TIOParamsVals params;
  ASSERT_TRUE(ReadJ2000Bytes(bytes, b, params, false, &progress));
  ASSERT_FALSE(reports.empty());
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
  EXPECT_EQ(reports.front(), 0);
  EXPECT_EQ(reports.back(), 98);  // trunc(49 * 100 / 50): the last call stays below 100
  // One report per row, row*100/height: 0, 2, ..., 98.
  EXPECT_EQ(reports.size(), 50u);

  // The caller aborts at 50 %: the row of that report is the last one written.
  bool* flag = nullptr;
  TProgressRec stopping;
  stopping.fOnProgress = [&](void*, int percent) {
    // The first report of 50 % is row 25's (25*100/50), so rows 0..25 are written and row 26 is
    // not.
    if (percent >= 50) *flag = true;
  };
  TPxBitmap partial;
  TMemoryStream stream(bytes);
  bool aborting = false;
  flag = &aborting;
  // The reader polls this pointer, so setting the flag from the callback stops it.
  stopping.Aborting = &aborting;
  ReadJ2000Stream(stream, partial, params, TReadOptions{}, stopping);
  EXPECT_TRUE(aborting);
  // The bitmap has its full height even after the abort.
  ASSERT_EQ(partial.Height(), 50);
  EXPECT_EQ(Channel(partial, 3, 25, 0), 200);
  EXPECT_EQ(Channel(partial, 3, 26, 0), 0);  // rows never reached are 0
  EXPECT_EQ(Channel(partial, 15, 49, 1), 0);
}

// ---- content tests and loading by extension ---------------------------------------------

TEST(J2000Reader, ContentTestsLookAtTheirBytesAndRestoreThePosition) {
  struct TContent {
    std::vector<uint8_t> bytes;
    bool jp2, j2k;
  };
  const std::vector<TContent> cases = {
      {{0, 0, 0, 12, 'j', 'P', ' ', ' ', 13, 10, 0x87, 10, 0}, true, false},
      {{0, 0, 0, 12, 'j', 'P', ' ', ' ', 13, 10, 0x87, 11}, false, false},  // last word differs
      {{0, 0, 0, 12, 'j', 'P', ' ', ' ', 13, 10, 0x87}, false, false},      // 11 bytes
      {{0xFF, 0x4F, 0xFF, 0x51}, false, true},
      {{0xFF, 0x4F, 0xFF, 0x52, 0}, false, false},
      {{0xFF, 0x4F, 0xFF}, false, false},
  };
  for (const auto& tc : cases) {
    // The prefix puts the test at position 3, so restoring the position means returning to 3, not
    // to 0.
    std::vector<uint8_t> data = {1, 2, 3};  // the test starts from position 3
    data.insert(data.end(), tc.bytes.begin(), tc.bytes.end());
    TMemoryStream s(data);
    s.SetPosition(3);
    EXPECT_EQ(TestJP2Stream(s), tc.jp2);
    EXPECT_EQ(s.Position(), 3);
    EXPECT_EQ(TestJ2KStream(s), tc.j2k);
    EXPECT_EQ(s.Position(), 3);
    // A second round shows a test neither consumes bytes nor depends on the other's order.
    EXPECT_EQ(TestJP2Stream(s), tc.jp2);
    EXPECT_EQ(TestJ2KStream(s), tc.j2k);
    EXPECT_EQ(s.Position(), 3);
  }
}

// A code stream stored under a .jp2 name must still load and be reported as ftJP2.
TEST(J2000Reader, Jp2NameHoldingACodeStreamLoads) {
  TFixture f;
  f.width = 6, f.height = 5, f.jp2 = false, f.comps = {Comp(8, Ramp(8, 1)), Comp(8, Ramp(8, 2)), Comp(8, Ramp(8, 3))};
  TScratch scratch;
  WriteFileBytes(scratch / "stream.jp2", Encode(f));
  TPxBitmap image;
  TImageIO io(&image);
  io.LoadFromFile(scratch / "stream.jp2");
  EXPECT_FALSE(io.fAborting);
  EXPECT_EQ(io.Params().fFileType, ftJP2);
  EXPECT_EQ(image.Width(), 6);
  // The space is unspecified with three components, so the green channel comes straight from
  // component 1.
  EXPECT_EQ(Channel(image, 2, 3, 1), SampleAt(f, f.comps[1], 2, 3));
}

}  // namespace
}  // namespace glassmere
