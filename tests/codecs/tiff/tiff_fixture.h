// Builds small TIFF files for the reader tests: pages of tags and strips,
// in either byte order, without going through our writer.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/stream.h"
#include "codecs/tiff/tiff.h"
#include "image/io_params.h"
#include "image/px_bitmap.h"
#include "io/image_io.h"

namespace glassmere::tiff_test {

struct TField {
  uint16_t type = 3;              // SHORT unless told
  std::vector<uint32_t> values;   // integers; RATIONAL: numerator, denominator pairs
  std::string text;               // ASCII (type 2)
};

// One page: tags (StripOffsets and StripByteCounts are filled from the
// strips) and its strips (or tiles, with `tiles`).
struct TPage {
  std::map<uint16_t, TField> tags;
  std::vector<std::vector<uint8_t>> strips;
  bool tiles = false;

  TPage& Set(uint16_t tag, std::vector<uint32_t> values, uint16_t type = 3) {
    tags[tag] = TField{type, std::move(values), {}};
    return *this;
  }
  TPage& Text(uint16_t tag, const std::string& text) {
    tags[tag] = TField{2, {}, text};
    return *this;
  }
};

// A page of width x height with the usual tags; one strip holding `data`.
inline TPage SimplePage(int width, int height, int spp, int bits, int photometric, int compression,
                        std::vector<uint8_t> data) {
  TPage p;
  p.Set(256, {uint32_t(width)}, 4).Set(257, {uint32_t(height)}, 4).Set(277, {uint32_t(spp)});
  p.Set(258, std::vector<uint32_t>(size_t(spp), uint32_t(bits))).Set(262, {uint32_t(photometric)});
  p.Set(259, {uint32_t(compression)}).Set(278, {uint32_t(height)}, 4);
  p.strips.push_back(std::move(data));
  return p;
}

class TTiffWriter {
 public:
  explicit TTiffWriter(bool intel = true) : intel_(intel) {}

  // Bytes after the last directory, for data that must end the file.
  std::vector<uint8_t> trailer;

  // The file: header, then per page its strips, out-of-line values and
  // directory; the pages are chained in order.
  std::vector<uint8_t> Build(const std::vector<TPage>& pages) {
    out_.clear();
    out_.insert(out_.end(), intel_ ? std::initializer_list<uint8_t>{'I', 'I', 42, 0}
                                   : std::initializer_list<uint8_t>{'M', 'M', 0, 42});
    U32(0);
    size_t linkAt = 4;
    for (const TPage& page : pages) {
      std::map<uint16_t, TField> tags = page.tags;
      std::vector<uint32_t> offsets, counts;
      for (const auto& s : page.strips) {
        offsets.push_back(uint32_t(out_.size()));
        counts.push_back(uint32_t(s.size()));
        out_.insert(out_.end(), s.begin(), s.end());
        if (out_.size() % 2) out_.push_back(0);
      }
      if (!tags.count(page.tiles ? 324 : 273)) tags[page.tiles ? 324 : 273] = TField{4, offsets, {}};
      if (!tags.count(page.tiles ? 325 : 279)) tags[page.tiles ? 325 : 279] = TField{4, counts, {}};
      // Values that do not fit in the entry go before the directory.
      std::map<uint16_t, uint32_t> outOfLine;
      for (const auto& [tag, f] : tags) {
        const std::vector<uint8_t> bytes = ValueBytes(f);
        if (bytes.size() > 4) {
          outOfLine[tag] = uint32_t(out_.size());
          out_.insert(out_.end(), bytes.begin(), bytes.end());
          if (out_.size() % 2) out_.push_back(0);
        }
      }
      const uint32_t dir = uint32_t(out_.size());
      Patch32(linkAt, dir);
      U16(uint16_t(tags.size()));
      for (const auto& [tag, f] : tags) {
        const std::vector<uint8_t> bytes = ValueBytes(f);
        U16(tag);
        U16(f.type);
        U32(f.type == 2 ? uint32_t(f.text.size() + 1) : f.type == 5 ? uint32_t(f.values.size() / 2) : uint32_t(f.values.size()));
        if (bytes.size() > 4) {
          U32(outOfLine[tag]);
        } else {
          std::vector<uint8_t> b = bytes;
          b.resize(4, 0);
          out_.insert(out_.end(), b.begin(), b.end());
        }
      }
      linkAt = out_.size();
      U32(0);
    }
    out_.insert(out_.end(), trailer.begin(), trailer.end());
    return out_;
  }

 private:
  std::vector<uint8_t> ValueBytes(const TField& f) const {
    std::vector<uint8_t> b;
    if (f.type == 2) {
      b.assign(f.text.begin(), f.text.end());
      b.push_back(0);
      return b;
    }
    for (uint32_t v : f.values) {
      if (f.type == 1 || f.type == 7) {
        b.push_back(uint8_t(v));
      } else if (f.type == 3) {
        Put(b, v, 2);
      } else {
        Put(b, v, 4);
      }
    }
    return b;
  }
  void Put(std::vector<uint8_t>& b, uint32_t v, int n) const {
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (intel_ ? 8 * i : 8 * (n - 1 - i))));
  }
  void U16(uint32_t v) { Put(out_, v, 2); }
  void U32(uint32_t v) { Put(out_, v, 4); }
  void Patch32(size_t at, uint32_t v) {
    std::vector<uint8_t> b;
    Put(b, v, 4);
    std::copy(b.begin(), b.end(), out_.begin() + long(at));
  }

  bool intel_;
  std::vector<uint8_t> out_;
};

// The result of one read from memory.
struct TRead {
  TPxBitmap bitmap;
  std::unique_ptr<TPxMask> mask;
  int count = 0;
  bool aborting = false;
  TIOFailure failure;
};

// The options of a read that fills the record only.
inline TTIFFReadOptions PreviewOnly() {
  TTIFFReadOptions options;
  options.Preview = true;
  return options;
}

template <typename Setup>
TRead ReadBytes(const std::vector<uint8_t>& bytes, Setup&& setup, bool preview = false) {
  InitializeImageIO();  // the default LZW coders
  TRead r;
  TIOParamsVals params;
  setup(params);
  TMemoryStream s(bytes);
  TProgressRec progress;
  progress.Aborting = &r.aborting;
  progress.Failure = &r.failure;
  ReadTIFFStream(r.bitmap, s, r.count, params, progress, preview ? PreviewOnly() : TTIFFReadOptions{}, r.mask);
  return r;
}

inline TRead ReadBytes(const std::vector<uint8_t>& bytes) {
  return ReadBytes(bytes, [](TIOParamsVals&) {});
}

}  // namespace glassmere::tiff_test
