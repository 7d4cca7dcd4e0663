#include "codecs/tiff/tiff_jpeg.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/endian.h"
#include "codecs/jpeg/jpeg.h"

namespace glassmere {

namespace {

enum : uint16_t {
  kTagJPEGRestartInterval = 515,
  kTagJPEGQTables = 519,
  kTagJPEGDCTables = 520,
  kTagJPEGACTables = 521,
};

// The bytes at base + offset, at most `count` (0: up to the end of the file).
std::vector<uint8_t> ReadAt(const TTIFFJPEGPage& page, uint64_t offset, uint64_t count) {
  std::vector<uint8_t> data;
  const int64_t start = page.env.StreamBase + int64_t(offset);
  if (offset > uint64_t(page.fileSize) || start >= page.fileSize) return data;
  const uint64_t left = uint64_t(page.fileSize - start);
  data.resize(size_t(count == 0 ? left : std::min(count, left)));
  page.env.Stream->SetPosition(start);
  data.resize(size_t(std::max<int64_t>(0, page.env.Stream->Read(data.data(), int64_t(data.size())))));
  return data;
}

bool AllocatePage(TTIFFJPEGPage& page, int width, int height) {
  if (!page.bitmap.Allocate(width, height, px24RGB)) {
    page.progress.Fail(iosTooLarge, "TIFF image " + std::to_string(width) + " x " + std::to_string(height) +
                                        " could not be allocated");
    return false;
  }
  page.bitmap.Fill(0);
  return true;
}

// Decodes one JPEG stream (after the tables, when given) into `out`; the
// JPEG reader works on a record of its own. Returns the rows decoded; sets
// `failed` when the reader gave up.
int DecodeStream(std::vector<uint8_t> block, const std::vector<uint8_t>* tables, bool rawComponents, int maxRows,
                 TPxBitmap& out, bool& failed) {
  TMemoryStream stream(std::move(block));
  TMemoryStream tableStream(tables != nullptr ? *tables : std::vector<uint8_t>{});
  TIOParamsVals scratch;
  bool aborting = false;
  TProgressRec quiet;
  quiet.Aborting = &aborting;
  TJPEGReadOptions options;
  options.MaxRows = maxRows;
  options.ReadICC = false;
  options.DropICCMarkers = false;
  options.ReadMetadata = false;
  options.RawYCbCr = rawComponents;
  const int rows = ReadJPEGStream(stream, tables != nullptr ? &tableStream : nullptr, out, options, quiet, scratch);
  failed = aborting;
  if (rawComponents && scratch.fJPEG_ColorSpace == ioJPEG_YCbCr && out.PixelFormat() == px24RGB) {
    // Components stored as R, G, B that the library took for YCbCr come
    // back unconverted in stored order; the buffer wants blue first.
    for (int y = 0; y < out.Height(); ++y) {
      uint8_t* p = out.ScanLine(y);
      for (int x = 0; x < out.Width(); ++x, p += 3) std::swap(p[0], p[2]);
    }
  }
  return rows;
}

void CopyBlock(const TPxBitmap& block, TTIFFJPEGPage& page, int x0, int y0, int maxWidth, int maxHeight) {
  if (block.IsEmpty()) return;
  TPxBitmap converted;
  const TPxBitmap* src = &block;
  if (block.PixelFormat() != px24RGB) {
    converted.Assign(block);
    converted.SetPixelFormat(px24RGB);
    src = &converted;
  }
  const int w = std::min({src->Width(), maxWidth, page.bitmap.Width() - x0});
  const int h = std::min({src->Height(), maxHeight, page.bitmap.Height() - y0});
  if (w > 0 && h > 0) src->CopyRectTo(page.bitmap, 0, 0, x0, y0, w, h);
}

// --- old-style JPEG -------------------------------------------------------------

void AppendMarker(std::vector<uint8_t>& out, uint8_t marker, const std::vector<uint8_t>& body) {
  out.push_back(0xFF);
  out.push_back(marker);
  AppendBE16(out, uint32_t(body.size() + 2));
  out.insert(out.end(), body.begin(), body.end());
}

// A JPEG header built from the tables the directory lists one per
// component (quantisation 64 bytes; Huffman 16 counts and their values),
// for a block of width x height pixels; empty when a table is missing.
std::vector<uint8_t> SynthesizeHeader(const TTIFFJPEGPage& page, int width, int height) {
  const TTIFFVars& v = page.v;
  const int components = std::clamp(v.SamplesPerPixel, 1, 4);
  const auto q = page.env.ReadArray(kTagJPEGQTables);
  const auto dc = page.env.ReadArray(kTagJPEGDCTables);
  const auto ac = page.env.ReadArray(kTagJPEGACTables);
  if (q.size() < size_t(components) || dc.size() < size_t(components) || ac.size() < size_t(components)) return {};
  std::vector<uint8_t> out = {0xFF, 0xD8};
  for (int c = 0; c < components; ++c) {
    auto table = ReadAt(page, q[size_t(c)], 64);
    if (table.size() != 64) return {};
    table.insert(table.begin(), uint8_t(c));
    AppendMarker(out, 0xDB, table);
  }
  for (int c = 0; c < components; ++c) {
    for (int cls = 0; cls < 2; ++cls) {
      auto table = ReadAt(page, (cls == 0 ? dc : ac)[size_t(c)], 16);
      if (table.size() != 16) return {};
      size_t values = 0;
      for (uint8_t n : table) values += n;
      if (values > 256) return {};
      const auto symbols = ReadAt(page, (cls == 0 ? dc : ac)[size_t(c)] + 16ull, values);
      if (symbols.size() != values) return {};
      table.insert(table.end(), symbols.begin(), symbols.end());
      table.insert(table.begin(), uint8_t((cls << 4) | c));
      AppendMarker(out, 0xC4, table);
    }
  }
  std::vector<uint8_t> sof = {8};
  AppendBE16(sof, uint32_t(height));
  AppendBE16(sof, uint32_t(width));
  sof.push_back(uint8_t(components));
  for (int c = 0; c < components; ++c) {
    const bool subsampled = c == 0 && v.PhotometricInterpretation == kPhotoYCbCr && components == 3;
    sof.push_back(uint8_t(c + 1));
    sof.push_back(subsampled ? uint8_t((v.YCbCrSubsampling[0] << 4) | v.YCbCrSubsampling[1]) : 0x11);
    sof.push_back(uint8_t(c));
  }
  AppendMarker(out, 0xC0, sof);
  if (const int interval = page.env.ReadInteger(kTagJPEGRestartInterval, 0); interval > 0) {
    std::vector<uint8_t> dri;
    AppendBE16(dri, uint32_t(interval));
    AppendMarker(out, 0xDD, dri);
  }
  std::vector<uint8_t> sos = {uint8_t(components)};
  for (int c = 0; c < components; ++c) {
    sos.push_back(uint8_t(c + 1));
    sos.push_back(uint8_t((c << 4) | c));
  }
  sos.insert(sos.end(), {0, 63, 0});
  AppendMarker(out, 0xDA, sos);
  return out;
}

// The length of the JPEG stream at the start of `data`: up to and with the
// end-of-image marker, marker segments skipped by their length; the whole
// data when no end marker is found.
size_t JPEGStreamLength(const std::vector<uint8_t>& data) {
  size_t i = 2;
  while (i + 1 < data.size()) {
    if (data[i] != 0xFF) {
      ++i;
      continue;
    }
    const uint8_t m = data[i + 1];
    if (m == 0xD9) return i + 2;
    if ((m >= 0xC0 && m <= 0xCF) || (m >= 0xDA && m <= 0xFE)) {
      if (i + 3 >= data.size()) break;
      i += 2 + LoadBE16(&data[i + 2]);
    } else {
      i += 2;
    }
  }
  return data.size();
}

// Where the scan header (SOS) of the stream starts; 0 when it has none.
size_t ScanStart(const std::vector<uint8_t>& data) {
  size_t i = 2;
  while (i + 3 < data.size() && data[i] == 0xFF) {
    if (data[i + 1] == 0xDA) return i;
    i += 2 + LoadBE16(&data[i + 2]);
  }
  return 0;
}

}  // namespace

void ReadJPEGPage(TTIFFJPEGPage& page, int onlyTile) {
  const TTIFFVars& v = page.v;
  if (!AllocatePage(page, v.ImageWidth, v.ImageHeight)) return;
  const bool tiled = v.Tiled() && v.TileWidth > 0 && v.TileLength > 0;
  const auto& offsets = tiled && !v.TileOffsets.empty() ? v.TileOffsets : v.StripOffsets;
  const auto& counts = tiled && !v.TileOffsets.empty() ? v.TileByteCounts : v.StripByteCounts;
  const int bw = tiled ? v.TileWidth : v.ImageWidth;
  const int bh = tiled ? v.TileLength : std::max(1, v.RowsPerStrip);
  const size_t across = (size_t(v.ImageWidth) + size_t(bw) - 1) / size_t(bw);
  const size_t down = (size_t(v.ImageHeight) + size_t(bh) - 1) / size_t(bh);
  const size_t blocks = onlyTile >= 0 ? 1 : across * down;
  const bool hasTables = !v.JPEGTables.empty();
  const bool raw = hasTables && v.PhotometricInterpretation == kPhotoRGB;
  std::string firstFailure;
  for (size_t b = 0; b < blocks && !page.progress.IsAborting(); ++b) {
    const size_t index = onlyTile >= 0 ? size_t(onlyTile) : b;
    if (index >= offsets.size()) {
      page.progress.Fail(iosTruncated, "TIFF lists " + std::to_string(offsets.size()) + " JPEG blocks; the image needs " +
                                           std::to_string(across * down));
      return;
    }
    const uint32_t count = index < counts.size() ? counts[index] : 0;
    TPxBitmap block;
    bool failed = false;
    DecodeStream(ReadAt(page, offsets[index], count), hasTables ? &v.JPEGTables : nullptr, raw, -1, block, failed);
    if (failed && firstFailure.empty()) firstFailure = "JPEG block " + std::to_string(index) + " could not be decoded";
    const int x0 = onlyTile >= 0 ? 0 : int(b % across) * bw;
    const int y0 = onlyTile >= 0 ? 0 : int(b / across) * bh;
    CopyBlock(block, page, x0, y0, bw, bh);
    page.progress.Report(int((b + 1) * 100 / blocks));
  }
  if (!firstFailure.empty()) page.progress.Fail(iosCorrupt, "TIFF " + firstFailure);
}

void ReadOldJPEGPage(TTIFFJPEGPage& page) {
  const TTIFFVars& v = page.v;
  if (!AllocatePage(page, v.ImageWidth, v.ImageHeight)) return;
  bool failed = false;
  std::vector<uint8_t> stored;
  if (v.JPEGInterchangeFormat != 0) {
    stored = ReadAt(page, v.JPEGInterchangeFormat, v.JPEGInterchangeFormatLength);
    // A stored stream that reaches its scan holds the whole image.
    if (v.JPEGInterchangeFormatLength == 0 || v.StripByteCounts.empty() || ScanStart(stored) != 0) {
      auto stream = ReadAt(page, v.JPEGInterchangeFormat, 0);
      stream.resize(JPEGStreamLength(stream));
      TPxBitmap image;
      DecodeStream(std::move(stream), nullptr, false, -1, image, failed);
      CopyBlock(image, page, 0, 0, v.ImageWidth, v.ImageHeight);
      if (failed) page.progress.Fail(iosCorrupt, "TIFF old-style JPEG stream could not be decoded");
      return;
    }
  }
  // One stream per strip or tile: the stored header (or one built from the
  // tables) and the block's data. With a stored header only the first strip
  // starts with the scan header; the others borrow it.
  const bool tiled = v.Tiled() && v.TileWidth > 0 && v.TileLength > 0 && !v.TileOffsets.empty();
  const auto& offsets = tiled ? v.TileOffsets : v.StripOffsets;
  const auto& counts = tiled ? v.TileByteCounts : v.StripByteCounts;
  const int bw = tiled ? v.TileWidth : v.ImageWidth;
  const int bh = tiled ? v.TileLength : std::max(1, v.RowsPerStrip);
  const size_t across = (size_t(v.ImageWidth) + size_t(bw) - 1) / size_t(bw);
  const size_t blocks = std::min(offsets.size(), across * ((size_t(v.ImageHeight) + size_t(bh) - 1) / size_t(bh)));
  if (blocks == 0) {
    page.progress.Fail(iosCorrupt, "TIFF old-style JPEG page without data offsets");
    return;
  }
  std::vector<uint8_t> scanHeader;
  if (!stored.empty()) {
    const auto first = ReadAt(page, offsets[0], 4);
    if (first.size() == 4 && first[0] == 0xFF && first[1] == 0xDA)
      scanHeader = ReadAt(page, offsets[0], 2u + LoadBE16(&first[2]));
  }
  std::string firstFailure;
  for (size_t b = 0; b < blocks && !page.progress.IsAborting(); ++b) {
    const int x0 = int(b % across) * bw, y0 = int(b / across) * bh;
    std::vector<uint8_t> stream = stored.empty() ? SynthesizeHeader(page, bw, bh) : stored;
    if (stream.empty()) {
      page.progress.Fail(iosCorrupt, "TIFF old-style JPEG page without usable tables");
      return;
    }
    if (b > 0) stream.insert(stream.end(), scanHeader.begin(), scanHeader.end());
    const auto data = ReadAt(page, offsets[b], b < counts.size() ? counts[b] : 0);
    stream.insert(stream.end(), data.begin(), data.end());
    stream.insert(stream.end(), {0xFF, 0xD9});
    TPxBitmap block;
    const int rows = DecodeStream(std::move(stream), nullptr, false, bh, block, failed);
    // A stored header declares the whole image, so a strip's stream ends
    // early by design: one that gave most of its rows counts as whole.
    if (failed && rows <= bh / 2 && firstFailure.empty())
      firstFailure = "old-style JPEG block " + std::to_string(b) + " could not be decoded";
    CopyBlock(block, page, x0, y0, bw, bh);
    page.progress.Report(int((b + 1) * 100 / blocks));
  }
  if (!firstFailure.empty()) page.progress.Fail(iosCorrupt, "TIFF " + firstFailure);
}

}  // namespace glassmere
