// Helpers of the JPEG 2000 tests: fixtures encoded losslessly with
// OpenJPEG from known samples, Pillow as the independent decoder, and
// reading through our reader.
#pragma once

#include <gtest/gtest.h>
#include <openjpeg.h>

#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "codecs/jpeg2000/jpeg2000.h"
#include "image/io_params.h"
#include "image/px_bitmap.h"
#include "support/oracle.h"
#include "base/stream.h"
#include "support/run_command.h"
#include "support/file_bytes.h"

namespace glassmere::j2k_test {
using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

inline std::filesystem::path CorpusImages() {
  return std::filesystem::path(GLASSMERE_CORPUS_DIR) / "pillow" / "Tests" / "images";
}

class TScratch {
 public:
  TScratch() {
    dir_ = std::filesystem::temp_directory_path() / ("glassmere_j2k_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
  }
  ~TScratch() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }

 private:
  std::filesystem::path dir_;
};

// Reads JPEG 2000 bytes the way the load path does; true when not aborted.
inline bool ReadJ2000Bytes(const std::vector<uint8_t>& data, TPxBitmap& bitmap, TIOParamsVals& params,
                           bool preview = false, TProgressRec* progressIn = nullptr) {
  TMemoryStream stream(data);
  bool aborting = false;
  TProgressRec local;
  TProgressRec& progress = progressIn != nullptr ? *progressIn : local;
  progress.Aborting = &aborting;
  TReadOptions options;
  options.Preview = preview;
  ReadJ2000Stream(stream, bitmap, params, options, progress);
  return !aborting;
}

// The 8-bit value at (x, y) of channel c (0 red, 1 green, 2 blue) of a
// px24RGB buffer, or the gray of a px1g buffer (255 or 0).
inline int Channel(const TPxBitmap& b, int x, int y, int c) {
  const uint8_t* row = b.ScanLine(y);
  if (b.PixelFormat() == px1g) return (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
  return row[x * 3 + (2 - c)];
}

// ---- fixtures encoded with OpenJPEG -----------------------------------------------

struct TFixtureComp {
  int dx = 1, dy = 1, prec = 8;
  bool sgnd = false;
  bool alpha = false;
  // Sample value at component position (i, j); lossless coding keeps it.
  std::function<int(int i, int j)> sample;
};

struct TFixture {
  int width = 0, height = 0;
  int x0 = 0, y0 = 0;  // image origin on the reference grid
  OPJ_COLOR_SPACE space = OPJ_CLRSPC_UNSPECIFIED;
  bool jp2 = false;
  std::vector<TFixtureComp> comps;
};

inline int CompSize(int origin, int size, int step) {
  return (origin + size + step - 1) / step - (origin + step - 1) / step;
}

namespace detail {
struct TSink {
  std::vector<uint8_t> data;
  size_t pos = 0;
};
inline OPJ_SIZE_T Write(void* buf, OPJ_SIZE_T n, void* user) {
  auto* s = static_cast<TSink*>(user);
  if (s->pos + n > s->data.size()) s->data.resize(s->pos + n);
  std::memcpy(s->data.data() + s->pos, buf, n);
  s->pos += n;
  return n;
}
inline OPJ_OFF_T Skip(OPJ_OFF_T n, void* user) {
  auto* s = static_cast<TSink*>(user);
  s->pos += size_t(n);
  if (s->pos > s->data.size()) s->data.resize(s->pos);
  return n;
}
inline OPJ_BOOL Seek(OPJ_OFF_T n, void* user) {
  auto* s = static_cast<TSink*>(user);
  s->pos = size_t(n);
  if (s->pos > s->data.size()) s->data.resize(s->pos);
  return OPJ_TRUE;
}
}  // namespace detail

// Encodes the fixture losslessly (reversible wavelet, no colour transform).
inline std::vector<uint8_t> Encode(const TFixture& f) {
  std::vector<opj_image_cmptparm_t> parms(f.comps.size());
  for (size_t c = 0; c < f.comps.size(); ++c) {
    auto& p = parms[c];
    std::memset(&p, 0, sizeof p);
    p.dx = OPJ_UINT32(f.comps[c].dx), p.dy = OPJ_UINT32(f.comps[c].dy);
    p.w = OPJ_UINT32(CompSize(f.x0, f.width, f.comps[c].dx));
    p.h = OPJ_UINT32(CompSize(f.y0, f.height, f.comps[c].dy));
    p.x0 = OPJ_UINT32((f.x0 + f.comps[c].dx - 1) / f.comps[c].dx);
    p.y0 = OPJ_UINT32((f.y0 + f.comps[c].dy - 1) / f.comps[c].dy);
    p.prec = OPJ_UINT32(f.comps[c].prec);
    p.sgnd = f.comps[c].sgnd ? 1 : 0;
  }
  opj_image_t* image = opj_image_create(OPJ_UINT32(parms.size()), parms.data(), f.space);
  image->x0 = OPJ_UINT32(f.x0), image->y0 = OPJ_UINT32(f.y0);
  image->x1 = OPJ_UINT32(f.x0 + f.width), image->y1 = OPJ_UINT32(f.y0 + f.height);
  for (size_t c = 0; c < f.comps.size(); ++c) {
    opj_image_comp_t& comp = image->comps[c];
    comp.alpha = f.comps[c].alpha ? 1 : 0;
    for (OPJ_UINT32 j = 0; j < comp.h; ++j)
      for (OPJ_UINT32 i = 0; i < comp.w; ++i) comp.data[j * comp.w + i] = f.comps[c].sample(int(i), int(j));
  }
  opj_cparameters_t params;
  opj_set_default_encoder_parameters(&params);
  params.tcp_numlayers = 1;
  params.tcp_rates[0] = 0;
  params.cp_disto_alloc = 1;
  params.numresolution = 2;
  params.tcp_mct = 0;
  opj_codec_t* codec = opj_create_compress(f.jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
  detail::TSink sink;
  opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
  opj_stream_set_write_function(stream, detail::Write);
  opj_stream_set_skip_function(stream, detail::Skip);
  opj_stream_set_seek_function(stream, detail::Seek);
  opj_stream_set_user_data(stream, &sink, nullptr);
  const bool ok = opj_setup_encoder(codec, &params, image) && opj_start_compress(codec, image, stream) &&
                  opj_encode(codec, stream) && opj_end_compress(codec, stream);
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  EXPECT_TRUE(ok) << "fixture encoding failed";
  return ok ? sink.data : std::vector<uint8_t>();
}

// Replaces the enumerated colour space of the JP2 'colr' box.
inline void SetJP2EnumeratedSpace(std::vector<uint8_t>& jp2, uint32_t enumcs) {
  for (size_t i = 0; i + 11 < jp2.size(); ++i) {
    if (std::memcmp(&jp2[i], "colr", 4) == 0 && jp2[i + 4] == 1) {
      for (int k = 0; k < 4; ++k) jp2[i + 7 + k] = uint8_t(enumcs >> (24 - 8 * k));
      return;
    }
  }
  ADD_FAILURE() << "no enumerated colr box";
}

// ---- Pillow ---------------------------------------------------------------------------

// Pillow's decode reduced to what our buffer holds: 16-bit gray to its high
// byte, alpha dropped. Empty when Pillow cannot decode the file.
struct TPillowImage {
  std::string mode;
  int width = 0, height = 0, channels = 0;
  std::vector<uint8_t> pixels;  // row-major, channels per pixel
  int At(int x, int y, int c) const { return pixels[(size_t(y) * width + x) * channels + c]; }
};

// Item `index` of a group of "file#high8" items as Pillow decoded it.
inline TPillowImage PillowImageOf(const test_support::TReference& ref) {
  TPillowImage im;
  const size_t pixels = size_t(ref.image.width) * size_t(ref.image.height);
  if (!ref.ok || pixels == 0 || ref.raw.size() % pixels != 0) return im;
  im.mode = ref.mode;
  im.width = ref.image.width;
  im.height = ref.image.height;
  im.channels = int(ref.raw.size() / pixels);
  im.pixels = ref.raw;
  return im;
}

inline TPillowImage PillowDecode(const std::filesystem::path& file) {
  return PillowImageOf(test_support::PillowReference({file.string() + "#high8"}, 0));
}

}  // namespace glassmere::j2k_test
