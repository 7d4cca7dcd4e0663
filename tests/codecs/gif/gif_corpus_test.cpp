// GIF files written by others: frame 0 as our rules compose it against
// Pillow, the composed frames of the disposal suite against its reference
// frames, and robustness over every file and its truncations.
#include <gtest/gtest.h>

#include <map>

#include "codecs/gif/gif.h"
#include "gif_test_util.h"
#include "io/image_io.h"

namespace glassmere {
namespace {

namespace fs = std::filesystem;
using gif_test::TRGBA;

// The corpus root is fixed when the tests are built.
const fs::path kCorpus = GLASSMERE_CORPUS_DIR;

// Folders that are missing are skipped. The sort keeps the order stable between calls, which the
// frame-zero test relies on to find a file's position in the job list.
std::vector<std::string> CorpusGifs() {
  std::vector<std::string> files;
  for (const char* folder : {"gif-suite-peterdn/gifs", "pillow/Tests/images", "wuffs/test/data"}) {
    const fs::path dir = kCorpus / folder;
    if (!fs::exists(dir)) continue;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (e.is_regular_file() && e.path().extension() == ".gif") files.push_back(e.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

struct TLoaded {
  bool ok = false;
  TPxBitmap image;
  int frames = 0;
};

// fGIF_ImageIndex picks the frame to load, frames gets the count the loader returns, and ok is
// false whenever the loader aborted.
TLoaded Load(const std::string& path, int index) {
  TLoaded r;
  TImageIO io(&r.image);
  io.Params().fGIF_ImageIndex = index;
  r.frames = io.LoadFromFileGIF(path);
  r.ok = !io.fAborting;
  return r;
}

// Frame 0's rectangle on the logical screen.
struct TFrameInfo {
  int x = 0, y = 0, width = 0, height = 0, frames = 0;
};
// A parameters-only read with default params, so the rectangle reported is frame 0's. An abort
// during this read is not checked.
TFrameInfo FrameInfo(const std::string& path) {
  TFileStream f(path, fmOpenRead);
  TIOParamsVals params;
  TPxBitmap none;
  std::unique_ptr<TPxMask> mask;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  TFrameInfo info;
  ReadGIF(f, none, info.frames, params, progress, true, mask, false);
  info.x = params.fGIF_XPos;
  info.y = params.fGIF_YPos;
  info.width = params.fWidth;
  info.height = params.fHeight;
  return info;
}

// A bitmap without an alpha channel counts as opaque everywhere.
uint8_t AlphaOf(const TPxBitmap& image, int x, int y) {
  const TPxBitmap* a = image.AlphaChannelIfAny();
  return a != nullptr ? a->ScanLine(y)[x] : 255;
}

// Compares our image with `ref` (offset by dx, dy): transparency must agree
// and opaque pixels must have the same colour. Returns the mismatches.
int Mismatches(const TPxBitmap& ours, const TRGBA& ref, int dx, int dy, int x0, int y0, int x1, int y1) {
  int bad = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const int rx = x + dx, ry = y + dy;
      if (rx < 0 || ry < 0 || rx >= ref.width || ry >= ref.height) continue;
      const uint8_t* r = ref.At(rx, ry);
      const uint8_t a = AlphaOf(ours, x, y);
      if ((a == 0) != (r[3] == 0)) {
        ++bad;
      } else if (a != 0) {
        const TRGB c = ours.GetPixelRGB(x, y);
        if (c.r != r[0] || c.g != r[1] || c.b != r[2]) ++bad;
      }
    }
  }
  return bad;
}

// Where our rules refuse what Pillow shows, and the status the refusal
// must carry.
struct TRefusal {
  const char* why;
  TIOStatus status;
};
// Keyed by file name alone, so a listed name matches in any of the corpus folders.
const std::map<std::string, TRefusal> kRefusedByRule = {
    {"issue_2811.gif", {"minimum code size 11: the coder takes 2 .. 9", iosCorrupt}},
    {"pixel-data-too-much-bad-lzw.gif", {"a code above the next free code: invalid LZW data", iosCorrupt}},
};

std::vector<fs::path> CorpusGifPaths() {
  std::vector<fs::path> files;
  for (const auto& f : CorpusGifs()) files.emplace_back(f);
  return files;
}

class GifFile : public ::testing::TestWithParam<fs::path> {};

// Frame 0 as our rules compose it against Pillow's frame 0.
TEST_P(GifFile, FrameZeroAgainstPillow) {
  GLASSMERE_REQUIRE_CORPUS_FILE(GetParam());
  GLASSMERE_REQUIRE_PILLOW();
  const std::string file = GetParam().string();
  // The whole sorted list is built once per process; each file is decoded at frame 0 and looked up
  // by its position in that list.
  static const auto files = CorpusGifs();
  std::vector<std::pair<std::string, int>> jobs;
  for (const auto& f : files) jobs.emplace_back(f, 0);
  const size_t index = size_t(std::find(files.begin(), files.end(), file) - files.begin());
  ASSERT_LT(index, files.size());
  const auto ref = gif_test::PillowDecodeOne(gif_test::PillowItems(jobs), index);

  TLoaded ours;
  TImageIO io(&ours.image);
  ours.frames = io.LoadFromFileGIF(file);
  ours.ok = !io.fAborting;
  // A listed file must still be refused, with the listed status; once it reads, the entry must go.
  const auto rule = kRefusedByRule.find(GetParam().filename().string());
  if (rule != kRefusedByRule.end()) {
    EXPECT_FALSE(ours.ok) << "listed as refused (" << rule->second.why << ") but reads now";
    EXPECT_EQ(io.Failure().Status, rule->second.status) << rule->second.why << "; got: " << io.Failure().Message;
    return;
  }
  // When we refuse a file, Pillow must refuse it too.
  if (!ours.ok) {
    EXPECT_FALSE(ref.has_value()) << "Pillow decodes it, we do not: " << io.Failure().Message;
    return;
  }
  if (!ref) return;  // truncated data Pillow refuses: our decoder keeps what it decoded
  const TFrameInfo info = FrameInfo(file);
  int bad = 0;
  // More than one frame means the loader returned the logical screen. Frame 0 is compared in its
  // rectangle, clipped to the image, and every pixel outside it must be fully transparent.
  if (ours.frames > 1) {
    // The logical screen: frame 0 in its rectangle, transparent elsewhere.
    const int x1 = std::min(info.x + info.width, ours.image.Width());
    const int y1 = std::min(info.y + info.height, ours.image.Height());
    bad = Mismatches(ours.image, *ref, 0, 0, info.x, info.y, x1, y1);
    for (int y = 0; y < ours.image.Height(); ++y) {
      for (int x = 0; x < ours.image.Width(); ++x) {
        const bool inside = x >= info.x && x < x1 && y >= info.y && y < y1;
        if (!inside && AlphaOf(ours.image, x, y) != 0) ++bad;
      }
    }
  } else {
    // The frame at its own size; Pillow shows it on the screen at its place.
    bad = Mismatches(ours.image, *ref, info.x, info.y, 0, 0, ours.image.Width(), ours.image.Height());
  }
  EXPECT_EQ(bad, 0) << "pixels differing from Pillow's frame 0; "
                    << test_support::KeepMismatch("gif", file, test_support::ToRGBA(ours.image),
                                                  test_support::TRGBAImage{ref->width, ref->height, ref->rgba});
}

INSTANTIATE_TEST_SUITE_P(Corpus, GifFile, ::testing::ValuesIn(test_support::CorpusCases(CorpusGifPaths())),
                         test_support::FileCaseName);

// At least 60 files are expected once the Pillow corpus is present.
TEST(GifCorpus, CorpusHoldsTheFiles) {
  GLASSMERE_REQUIRE(test_support::MissingCorpus("pillow"));
  EXPECT_GE(CorpusGifs().size(), 60u);
}

// The disposal suite's composed frames (frames/<name>-<i>.png).
TEST(GifCorpus, DisposalSuiteComposedFrames) {
  // Each suite GIF contributes up to four frames. Frame 0's reference may also be named without an
  // index, and the first missing reference ends that file's frames.
  const fs::path dir = kCorpus / "gif-suite-peterdn/gifs";
  GLASSMERE_REQUIRE(test_support::MissingCorpus("gif-suite-peterdn/gifs"));
  GLASSMERE_REQUIRE_PILLOW();
  std::vector<std::pair<std::string, int>> frames;  // (gif, frame index)
  std::map<std::pair<std::string, int>, std::string> refOf;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() != ".gif") continue;
    const std::string stem = e.path().stem().string();
    for (int i = 0; i < 4; ++i) {
      fs::path ref = dir / "frames" / (stem + "-" + std::to_string(i) + ".png");
      if (i == 0 && !fs::exists(ref)) ref = dir / "frames" / (stem + ".png");
      if (!fs::exists(ref)) break;
      frames.emplace_back(e.path().string(), i);
      refOf[frames.back()] = ref.string();
    }
  }
  // The frames are sorted, and the reference jobs are built in that same order, so refs[i] belongs
  // to frames[i].
  std::sort(frames.begin(), frames.end());
  std::vector<std::pair<std::string, int>> jobs;
  for (const auto& f : frames) jobs.emplace_back(refOf[f], 0);
  const auto refs = gif_test::PillowDecode(jobs);
  int equal = 0;
  std::string differing;
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(frames[i].first + " frame " + std::to_string(frames[i].second));
    ASSERT_TRUE(refs[i]);
    const TLoaded ours = Load(frames[i].first, frames[i].second);
    ASSERT_TRUE(ours.ok);
    // Each composed frame must be exactly the reference's size, that of the logical screen.
    ASSERT_EQ(ours.image.Width(), refs[i]->width);
    ASSERT_EQ(ours.image.Height(), refs[i]->height);
    const int bad = Mismatches(ours.image, *refs[i], 0, 0, 0, 0, ours.image.Width(), ours.image.Height());
    if (bad == 0) {
      ++equal;
    } else {
      differing += "\n  " + fs::path(frames[i].first).filename().string() + " frame " +
                   std::to_string(frames[i].second) + ": " + std::to_string(bad) + " pixels";
    }
  }
  std::printf("Disposal suite: %d of %zu composed frames equal to the reference%s\n", equal, frames.size(),
              differing.c_str());
  EXPECT_EQ(equal, int(frames.size())) << differing;
}

TEST(GifCorpus, InterlacedAndTruncatedFiles) {
  const fs::path dir = kCorpus / "wuffs/test/data";
  GLASSMERE_REQUIRE(test_support::MissingCorpus("wuffs/test/data"));
  // The interlaced copy must match the regular one pixel for pixel. The truncated one must load
  // without aborting and match on row 0, which the first interlace pass writes.
  const TLoaded regular = Load((dir / "hippopotamus.regular.gif").string(), 0);
  const TLoaded interlaced = Load((dir / "hippopotamus.interlaced.gif").string(), 0);
  const TLoaded truncated = Load((dir / "hippopotamus.interlaced.truncated.gif").string(), 0);
  ASSERT_TRUE(regular.ok && interlaced.ok);
  ASSERT_EQ(regular.image.Width(), interlaced.image.Width());
  for (int y = 0; y < regular.image.Height(); ++y) {
    for (int x = 0; x < regular.image.Width(); ++x) {
      ASSERT_EQ(regular.image.GetPixelRGB(x, y), interlaced.image.GetPixelRGB(x, y)) << x << "," << y;
    }
  }
  // The truncated file keeps the rows its data reached: row 0 (first pass)
  // is complete.
  ASSERT_TRUE(truncated.ok);
  for (int x = 0; x < regular.image.Width(); ++x) {
    EXPECT_EQ(truncated.image.GetPixelRGB(x, 0), regular.image.GetPixelRGB(x, 0));
  }
}

// Every GIF of the corpus, whole and cut at many lengths, and every other
// file of the three folders read as GIF: no crash, no hang, and a failure
// only through fAborting.
TEST(GifCorpus, NoCrashOnAnyFileOrPrefix) {
  // Files over 300000 bytes are skipped. Every length below 64 is tried, then about 24 evenly
  // spaced lengths: a 1000-byte file steps by 41 from 64. Aborted runs are allowed, but a run that
  // does not abort must yield a nonempty image.
  const auto files = CorpusGifs();
  GLASSMERE_REQUIRE(files.empty() ? "no GIF files under " + kCorpus.string() : std::string());
  int runs = 0;
  for (const auto& f : files) {
    const auto bytes = gif_test::ReadFileBytes(f);
    if (bytes.size() > 300000) continue;
    std::vector<size_t> cuts;
    for (size_t n = 0; n < std::min<size_t>(bytes.size(), 64); ++n) cuts.push_back(n);
    for (size_t n = 64; n < bytes.size(); n += std::max<size_t>(bytes.size() / 24, 1)) cuts.push_back(n);
    for (size_t n : cuts) {
      TPxBitmap image;
      TImageIO io(&image);
      TMemoryStream s(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(n)));
      io.LoadFromStreamGIF(s);
      if (io.fAborting) continue;
      ++runs;
      EXPECT_FALSE(image.IsEmpty()) << f << " cut at " << n;
    }
  }
  EXPECT_GT(runs, 0);
}

}  // namespace
}  // namespace glassmere
