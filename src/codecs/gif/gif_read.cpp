// GIF reader: walks the blocks of the file, counting frames, and decodes the
// wanted one.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "base/endian.h"
#include "codecs/gif/gif.h"
#include "base/checked_math.h"

namespace glassmere {

namespace {

// A colour table in TRGB order; entries the file does not give are black, so
// that any index reads a defined colour.
struct TGIFColorTable {
  // All 256 entries start black, so any byte of the image data indexes a defined colour whatever
  // the table size.
  std::array<TRGB, 256> colors{};
  int bits = 1;
  bool present = false;
  int Count() const { return 1 << bits; }
};


// A failed read returns 0; callers that must tell it from a real 0 pass ok.
uint8_t ReadByte(TStream& s, bool* ok = nullptr) {
  uint8_t b = 0;
  const bool got = s.Read(&b, 1) == 1;
  if (ok != nullptr) *ok = got;
  return b;
}

// Skips data sub-blocks up to a length byte 0 or the end of the stream.
void SkipSubBlocks(TStream& s, int64_t size) {
  for (;;) {
    bool ok = false;
    const uint8_t length = ReadByte(s, &ok);
    if (!ok || length == 0) return;
    // A length reaching or passing the end parks the stream at the end, where the block loop takes
    // the trailer.
    const int64_t target = s.Position() + length;
    if (target >= size) {
      s.SetPosition(size);
      return;
    }
    s.SetPosition(target);
  }
}

// A comment extension: one line per sub-block, cut at its first 0 byte,
// empty lines left out.
void ReadComments(TStream& s, int64_t size, TIOStringList& comments) {
  while (s.Position() < size) {
    bool ok = false;
    const uint8_t length = ReadByte(s, &ok);
    if (!ok || length == 0) return;
    char text[256];
    // A negative read counts as 0 bytes; strnlen stops at the first 0 byte or at the bytes read,
    // and 256 bytes hold the largest length of 255.
    const int64_t got = std::max<int64_t>(s.Read(text, length), 0);
    const size_t n = strnlen(text, size_t(got));
    if (n > 0) comments.emplace_back(text, n);
  }
}

// The values of the graphic control extension that belongs to the wanted
// frame.
struct TGraphicControl {
  // Bit 0 of packed is the transparency flag and bits 2 to 4 the disposal action, as ReadFrame
  // reads them.
  uint8_t packed = 0;
  uint16_t delay = 0;
  uint8_t transparentIndex = 0;
};

// References to ReadGIF's locals, valid only during the ReadFrame call; screenTableBits is the
// screen descriptor's table size even when no global table is present.
struct TFrameContext {
  TStream& in;
  int64_t size;
  TPxBitmap& bitmap;
  TIOParamsVals& params;
  TProgressRec& progress;
  bool paramsOnly;
  std::unique_ptr<TPxMask>& alphaMask;
  bool ignoreTransparency;
  const TGIFColorTable& global;
  int screenTableBits;
  const TGraphicControl& control;
};

// indexes holds width x height bytes row by row; mask, when given, arrives filled with 255 and
// only transparent pixels are set to 0.
void ConvertRows(const TFrameContext& c, const std::vector<uint8_t>& indexes, const TGIFColorTable& table,
                 TPxMask* mask) {
  TPxBitmap& bmp = c.bitmap;
  const int width = bmp.Width(), height = bmp.Height();
  // -1 never equals a byte value, so without a mask the comparison below never matches.
  const int transparent = mask != nullptr ? c.control.transparentIndex : -1;
  const TPxPixelFormat format = bmp.PixelFormat();
  if (format == px8p) {
    // All 256 slots are copied so indexes past the table read black; the used count is the table
    // size.
    for (int i = 0; i < 256; ++i) bmp.SetPaletteColor(i, table.colors[size_t(i)]);
    bmp.SetPaletteUsed(table.Count());
  }
  bool anyTransparent = false;
  for (int y = 0; y < height; ++y) {
    if (c.progress.IsAborting()) return;
    const uint8_t* src = indexes.data() + size_t(y) * size_t(width);
    uint8_t* dst = bmp.ScanLine(y);
    switch (format) {
      case px8p: std::memcpy(dst, src, size_t(width)); break;
      case px1g: {
        // Index 1 is white; 0 and anything beyond the two-entry table black.
        std::memset(dst, 0, size_t(bmp.UsedRowBytes()));
        for (int x = 0; x < width; ++x) {
          // Column x sets bit 0x80 >> (x & 7) of byte x / 8, e.g. x = 10 sets 0x20 in byte 1.
          if (src[x] == 1) dst[x >> 3] |= uint8_t(0x80 >> (x & 7));
        }
        break;
      }
      default: {
        const TRGB* colors = table.colors.data();
        for (int x = 0; x < width; ++x) std::memcpy(dst + size_t(x) * 3, &colors[src[x]], 3);
        break;
      }
    }
    if (transparent >= 0) {
      uint8_t* m = mask->ScanLine(y);
      for (int x = 0; x < width; ++x) {
        if (src[x] == transparent) {
          m[x] = 0;
          anyTransparent = true;
        }
      }
    }
  }
  // Full is true when no pixel had the transparent index, which makes ReadFrame drop the mask.
  if (mask != nullptr) mask->Full = !anyTransparent;
}

void ReadGIFColorTable(TStream& s, int bits, TGIFColorTable& table) {
  // Resetting first keeps colours of an earlier table out; a short read leaves the later entries
  // black.
  table = TGIFColorTable{};
  table.bits = bits;
  table.present = true;
  uint8_t raw[768];
  const int count = table.Count();
  const int64_t got = std::max<int64_t>(s.Read(raw, int64_t(count) * 3), 0);
  // Only whole triples are taken: with 10 bytes read, entries 0 to 2 are set and entry 3, needing
  // 12 bytes, stays black.
  for (int i = 0; i < count && (i + 1) * 3 <= got; ++i) {
    table.colors[size_t(i)] = MakeTRGB(raw[i * 3], raw[i * 3 + 1], raw[i * 3 + 2]);
  }
}

// Decodes the wanted frame, whose descriptor and local table have been read.
void ReadFrame(const TFrameContext& c, const uint8_t desc[9], const TGIFColorTable& local) {
  TIOParamsVals& p = c.params;
  c.progress.Report(30);
  if (c.progress.IsAborting()) return;

  TGIFColorTable table = local.present ? local : c.global;
  if (!table.present) table.bits = c.screenTableBits;  // no colours: all black
  // The transparent colour is looked up even when the flag is off, from whichever table applies.
  p.fGIF_TranspColor = table.colors[c.control.transparentIndex];
  // Descriptor bytes: left, top, width and height as little-endian 16-bit values, then the packed
  // byte with interlacing at 0x40.
  const int width = LoadLE16(desc + 4), height = LoadLE16(desc + 6);
  const bool interlaced = (desc[8] & 0x40) != 0;
  p.fGIF_XPos = LoadLE16(desc);
  p.fGIF_YPos = LoadLE16(desc + 2);
  p.fWidth = p.fOriginalWidth = width;
  p.fHeight = p.fOriginalHeight = height;
  p.fGIF_DelayTime = c.control.delay;
  p.fGIF_FlagTranspColor = (c.control.packed & 1) != 0;
  p.fGIF_Interlaced = interlaced;
  p.fGIF_Action = TPxGIFAction((c.control.packed >> 2) & 7);

  std::vector<uint8_t> indexes;
  if (c.paramsOnly) {
    // Without pixels the LZW minimum code size byte and the data sub-blocks are skipped.
    ReadByte(c.in);
    SkipSubBlocks(c.in, c.size);
  } else {
    // A frame without pixels, or one larger than its data could ever fill
    // (a few bytes declaring gigapixels), is refused before allocating.
    const int64_t dataLeft = c.size - c.in.Position();
    // With 10 bytes left at most (10 x 8 / 3 + 1) x 4096 = 110592 pixels can come out; a larger
    // frame is refused as truncated, an unacceptable size as corrupt.
    if (!ImageSizeAcceptable(width, height) || uint64_t(width) * uint64_t(height) > GIFMaxPixelsFromData(dataLeft)) {
      c.progress.Fail(ImageSizeAcceptable(width, height) ? iosTruncated : iosCorrupt,
                      "GIF frame of " + std::to_string(width) + " x " + std::to_string(height) + " pixels; " +
                          std::to_string(std::max<int64_t>(dataLeft, 0)) + " bytes of data are left");
      return;
    }
    try {
      indexes.resize(size_t(width) * size_t(height));
    } catch (const std::bad_alloc&) {
      c.progress.Fail(iosTooLarge, "GIF frame of " + std::to_string(width) + " x " + std::to_string(height) +
                                       " pixels cannot be allocated");
      return;
    }
    TGIFLZWDecompFunc decode = p.fGIF_LZWDecompFunc != nullptr ? p.fGIF_LZWDecompFunc : DefaultGIFLZWDecompFunc();
    const int64_t start = c.in.Position();
    if (decode != nullptr) decode(c.in, height, width, interlaced, indexes.data());
    // An unmoved position is the decoder's failure signal, so the code size byte is still next to
    // read for the message.
    if (decode == nullptr || c.in.Position() == start) {
      if (decode == nullptr)
        c.progress.Fail(iosUnsupported, "GIF image data cannot be decoded: no LZW decoder is installed");
      else  // the decoder stops back on the code size byte when the data is invalid
        c.progress.Fail(iosCorrupt, "GIF image data at byte " + std::to_string(start) +
                                        " is not valid LZW (minimum code size " + std::to_string(ReadByte(c.in)) +
                                        "; the coder takes 2 .. 9)");
      return;
    }
    c.progress.Report(70);
    if (c.progress.IsAborting()) return;
  }

  p.SetColorMap(table.colors.data(), table.Count());
  p.fBitsPerSample = table.bits;
  if (c.paramsOnly) return;

  // Only a present two-entry table of exactly black then white maps to px1g.
  const bool blackAndWhite = table.present && table.bits == 1 && table.colors[0] == TRGB{0, 0, 0} &&
                             table.colors[1] == TRGB{255, 255, 255};
  const TPxPixelFormat format = blackAndWhite ? px1g : p.IsNativePixelFormat ? px8p : px24RGB;
  // A side over 65000 with under 2000 bytes left is refused even when the earlier bound let it
  // pass.
  if (!blackAndWhite && (width > 65000 || height > 65000) && c.size - c.in.Position() < 2000) {
    c.progress.Fail(iosCorrupt, "GIF frame of " + std::to_string(width) + " x " + std::to_string(height) +
                                    " pixels in a file of " + std::to_string(c.size) + " bytes");
    return;
  }
  if (!c.bitmap.Allocate(width, height, format)) {
    c.progress.Fail(iosTooLarge, "GIF image of " + std::to_string(width) + " x " + std::to_string(height) +
                                     " pixels cannot be allocated");
    return;
  }
  TPxMask* mask = nullptr;
  // A mask object the caller passes is reused; it starts at 255 and ConvertRows zeroes the
  // transparent pixels.
  if (p.fGIF_FlagTranspColor && !c.ignoreTransparency) {
    if (!c.alphaMask) c.alphaMask = std::make_unique<TPxMask>();
    if (!c.alphaMask->AllocateBits(width, height, 8)) {
      c.progress.Fail(iosTooLarge, "GIF transparency mask of " + std::to_string(width) + " x " +
                                       std::to_string(height) + " pixels cannot be allocated");
      return;
    }
    c.alphaMask->Fill(255);
    mask = c.alphaMask.get();
  }
  ConvertRows(c, indexes, table, mask);
  if (mask != nullptr && mask->Full) c.alphaMask.reset();
}

}  // namespace

// control persists across the block loop, so a graphic control extension seen while imageCount
// equals the wanted index applies to that frame; the loop walks every block, so imageCount ends as
// the number of image descriptors.
void ReadGIF(TStream& stream, TPxBitmap& bitmap, int& imageCount, TIOParamsVals& params, TProgressRec& progress,
             bool paramsOnly, std::unique_ptr<TPxMask>& alphaMask, bool ignoreTransparency) {
  progress.Report(0);
  imageCount = 0;
  if (progress.IsAborting()) return;
  TBufferedReadStream in(stream);
  const int64_t size = in.Size();
  TGraphicControl control;
  const int wanted = params.fGIF_ImageIndex;

  uint8_t header[13] = {};
  // The 13 bytes are the 6 signature and version bytes, screen width and height, the packed byte,
  // the background index and the aspect ratio.
  in.Read(header, 13);
  if (std::memcmp(header, "GIF", 3) != 0) {
    if (size < 3)
      progress.Fail(iosTruncated, "GIF signature needs 3 bytes; " + std::to_string(size) + " are present");
    else
      progress.Fail(iosCorrupt, "GIF signature is bytes " + std::to_string(header[0]) + "," +
                                    std::to_string(header[1]) + "," + std::to_string(header[2]) + ", not \"GIF\"");
    return;
  }
  params.fGIF_Version.assign(reinterpret_cast<const char*>(header), 6);
  params.fGIF_WinWidth = LoadLE16(header + 6);
  params.fGIF_WinHeight = LoadLE16(header + 8);
  params.fGIF_Ratio = header[12];
  params.SetDpiX(DefaultDpi());
  params.SetDpiY(DefaultDpi());
  params.fSamplesPerPixel = 1;
  const uint8_t screenPacked = header[10];
  TGIFColorTable global;
  if (screenPacked & 0x80) {
    // The low 3 bits give the table size, e.g. packed 0xF7 gives 8 bits and 256 entries.
    ReadGIFColorTable(in, (screenPacked & 7) + 1, global);
    params.fGIF_Background = global.colors[header[11]];
  }
  // Nothing after the screen descriptor and table is reported as truncated.
  if (in.Position() >= size)
    progress.Fail(iosTruncated, "GIF file of " + std::to_string(size) + " bytes ends after its screen descriptor");

  while (!progress.IsAborting()) {
    bool ok = false;
    uint8_t block = ReadByte(in, &ok);
    // A failed read, or a block byte that is the stream's last, is taken as the trailer 0x3B.
    if (!ok || in.Position() >= size) block = 0x3B;
    if (block == 0x3B) break;
    if (block == 0x21) {
      const uint8_t label = ReadByte(in);
      // Graphic control extensions before other frames are skipped, so only the wanted frame's
      // control is kept.
      if (label == 0xF9 && imageCount == wanted) {
        uint8_t gce[6] = {};
        in.Read(gce, 6);  // block size (not checked), 4 data bytes, terminator
        control.packed = gce[1];
        control.delay = LoadLE16(gce + 2);
        control.transparentIndex = gce[4];
      } else if (label == 0xFE) {
        ReadComments(in, size, params.fGIF_Comments);
      } else {
        SkipSubBlocks(in, size);
      }
    } else if (block == 0x2C) {
      uint8_t desc[9] = {};
      in.Read(desc, 9);
      TGIFColorTable local;
      // The local table is read even for skipped frames, to move past it.
      if (desc[8] & 0x80) ReadGIFColorTable(in, (desc[8] & 7) + 1, local);
      if (imageCount != wanted) {
        ReadByte(in);
        SkipSubBlocks(in, size);
      } else {
        const TFrameContext context{in,       size,        bitmap, params, progress, paramsOnly, alphaMask,
                                    ignoreTransparency, global, (screenPacked & 7) + 1, control};
        ReadFrame(context, desc, local);
      }
      ++imageCount;
    }
  }
  params.SetImageCount(imageCount);
  if (!progress.IsAborting()) progress.Report(100);
}

uint64_t GIFMaxPixelsFromData(int64_t bytes) {
  // With 3 bytes, (3 x 8 / 3 + 1) x 4096 = 36864 pixels at most.
  return (uint64_t(std::max<int64_t>(bytes, 0)) * 8 / 3 + 1) * 4096;
}

bool IsGIFStream(TStream& stream) {
  // The position is restored whether or not 4 bytes were read.
  const int64_t pos = stream.Position();
  uint8_t h[4] = {};
  const int64_t got = stream.Read(h, 4);
  stream.SetPosition(pos);
  return got == 4 && std::memcmp(h, "GIF8", 4) == 0;
}

}  // namespace glassmere
