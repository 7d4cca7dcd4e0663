// TIFF reader: the page's directory into the working record and the
// parameter record, then its strips or tiles through the row decoder and
// the conversions.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <future>
#include <string>
#include <thread>

#include "base/checked_math.h"
#include "codecs/jpeg/jpeg_metadata.h"
#include "codecs/tiff/tiff.h"
#include "codecs/tiff/tiff_exif.h"
#include "codecs/tiff/tiff_ifd.h"
#include "codecs/tiff/tiff_jpeg.h"
#include "codecs/tiff/tiff_private.h"
#include "proc/transform.h"

namespace glassmere {

namespace {

// The largest image SmallImageMode takes.
constexpr int kSmallImageSide = 400;

// Above this many bytes of pixels per byte of file the declared image is
// taken as a lie: the best each coding can do, with room to spare.
uint64_t MaxExpansion(int compression) {
  switch (compression) {
    case kCompNone: return 2;  // room for a file cut short, decoded in part
    case kCompPackBits: return 64;
    case kCompLZW: return 1400;
    case kCompAdobeDeflate:
    case kCompDeflate: return 1100;
    default: return 2000;  // JPEG: a flat 8 x 8 block takes a few bits
  }
}

TIOTIFFCompression CompressionField(int compression, int t4Options) {
  switch (compression) {
    case kCompNone: return ioTIFF_UNCOMPRESSED;
    case kCompCCITTRLE: return ioTIFF_CCITT1D;
    case kCompCCITTFax3: return (t4Options & 1) != 0 ? ioTIFF_G3FAX2D : ioTIFF_G3FAX1D;
    case kCompCCITTFax4: return ioTIFF_G4FAX;
    case kCompLZW: return ioTIFF_LZW;
    case kCompOJPEG: return ioTIFF_OLDJPEG;
    case kCompJPEG: return ioTIFF_JPEG;
    case kCompAdobeDeflate: return ioTIFF_DEFLATE;
    case kCompPackBits: return ioTIFF_PACKBITS;
    case kCompDeflate: return ioTIFF_ZIP;
    default: return ioTIFF_UNKNOWN;
  }
}

// --- the tags ----------------------------------------------------------------------

// The colour map: all reds, then greens, then blues, 16 bits each; 8-bit
// values when every value is below 256, else their high bytes.
std::vector<TRGB> ReadColorMap(const TTIFFEnv& env, int bits) {
  std::vector<TRGB> map;
  if (bits < 1 || bits > 8) return map;
  const std::vector<uint32_t> values = env.ReadArray(kTagColorMap);
  const size_t n = std::min<size_t>(size_t(1) << bits, values.size() / 3);
  const bool eightBit = std::all_of(values.begin(), values.end(), [](uint32_t x) { return x < 256; });
  const unsigned shift = eightBit ? 0 : 8;
  map.resize(n);
  for (size_t i = 0; i < n; ++i)
    map[i] = MakeTRGB(uint8_t(values[i] >> shift), uint8_t(values[n + i] >> shift), uint8_t(values[2 * n + i] >> shift));
  return map;
}

// Reads the page's tags; false with `error` set when BitsPerSample differs
// between samples.
bool ReadVars(const TTIFFEnv& env, TTIFFVars& v, std::string& error) {
  v.Intel = env.Intel;
  v.ImageWidth = env.ReadInteger(kTagImageWidth, 0);
  v.ImageHeight = env.ReadInteger(kTagImageLength, 0);
  v.TileWidth = env.ReadInteger(kTagTileWidth, -1);
  v.TileLength = env.ReadInteger(kTagTileLength, -1);
  v.SamplesPerPixel = env.ReadInteger(kTagSamplesPerPixel, 1);
  const std::vector<uint32_t> bits = env.ReadArray(kTagBitsPerSample);
  v.BitsPerSample = bits.empty() ? env.ReadInteger(kTagBitsPerSample, 1) : int(bits[0]);
  for (uint32_t b : bits) {
    if (int(b) != v.BitsPerSample) {
      error = "BitsPerSample differs between samples (" + std::to_string(v.BitsPerSample) + " and " +
              std::to_string(b) + ")";
      return false;
    }
  }
  const int rows = env.ReadInteger(kTagRowsPerStrip, v.ImageHeight);
  v.RowsPerStrip = rows <= 0 || rows > v.ImageHeight ? v.ImageHeight : rows;
  v.PhotometricInterpretation = env.ReadInteger(kTagPhotometric, kPhotoRGB);
  v.PlanarConfiguration = env.ReadInteger(kTagPlanarConfig, 1);
  v.Orientation = env.ReadInteger(kTagOrientation, 1);
  v.Compression = env.ReadInteger(kTagCompression, kCompNone);
  v.Predictor = env.ReadInteger(kTagPredictor, 1);
  v.ResolutionUnit = env.ReadInteger(kTagResolutionUnit, 2);
  v.XResolution = env.ReadRational(kTagXResolution, DefaultDpi());
  v.YResolution = env.ReadRational(kTagYResolution, DefaultDpi());
  v.T4Options = env.ReadInteger(kTagT4Options, 0);
  v.T6Options = env.ReadInteger(kTagT6Options, 0);
  v.FillOrder = env.ReadInteger(kTagFillOrder, 1) == 2 ? 2 : 1;
  v.XPosition = env.ReadRational(kTagXPosition, 0);
  v.YPosition = env.ReadRational(kTagYPosition, 0);
  v.DocumentName = env.ReadString(kTagDocumentName);
  v.ImageDescription = env.ReadString(kTagImageDescription);
  v.PageName = env.ReadString(kTagPageName);
  v.PageNumber = env.ReadArrayElement(kTagPageNumber, 0, 0);
  v.PageCount = env.ReadArrayElement(kTagPageNumber, 1, 0);
  v.Software = env.ReadString(kTagSoftware);
  v.Artist = env.ReadString(kTagArtist);
  v.JPEGProc = env.ReadInteger(kTagJPEGProc, 0);
  v.JPEGInterchangeFormat = uint32_t(env.ReadInteger(kTagJPEGInterchangeFormat, 0));
  v.JPEGInterchangeFormatLength = uint32_t(env.ReadInteger(kTagJPEGInterchangeFormatLength, 0));
  const std::vector<uint32_t> extra = env.ReadArray(kTagExtraSamples);
  for (size_t i = 0; i < extra.size() && i < 10; ++i) v.ExtraSamplesVal.push_back(int(extra[i]));
  v.ExtraSamples = v.ExtraSamplesVal.empty() ? 0 : v.ExtraSamplesVal[0];
  for (int i = 0; i < 2; ++i) {
    const int s = env.ReadArrayElement(kTagYCbCrSubsampling, uint32_t(i), 2);
    v.YCbCrSubsampling[i] = s == 0 ? 2 : s;
  }
  v.StripOffsets = env.ReadArray(kTagStripOffsets);
  v.StripByteCounts = env.ReadArray(kTagStripByteCounts);
  v.TileOffsets = env.ReadArray(kTagTileOffsets);
  v.TileByteCounts = env.ReadArray(kTagTileByteCounts);
  v.JPEGTables = env.ReadRawBytes(kTagJPEGTables);
  if (v.PhotometricInterpretation == kPhotoPalette) v.ColorMap = ReadColorMap(env, v.BitsPerSample);
  // A bilevel fax page marked RGB is a WhiteIsZero page.
  if (v.SamplesPerPixel == 1 && v.BitsPerSample == 1 && v.Compression >= 1 && v.Compression <= 4 &&
      v.PhotometricInterpretation == kPhotoRGB)
    v.PhotometricInterpretation = kPhotoWhiteIsZero;
  return true;
}

void ReadMetadata(const TTIFFEnv& env, TIOParamsVals& p) {
  if (const auto iptc = env.ReadRawBytes(kTagIPTC); !iptc.empty()) ParseIPTCDataSets(iptc, p.fIPTC_Info);
  if (const auto xmp = env.ReadRawBytes(kTagXMP); !xmp.empty()) {
    const TTIFFTAG* tag = env.FindTag(kTagXMP);
    if (tag->DataType == ttBYTE || tag->DataType == ttUNDEFINED) p.fXMP_Info.assign(xmp.begin(), xmp.end());
  }
  if (auto annot = env.ReadRawBytes(kTagImagingAnnotations); !annot.empty())
    p.fImagingAnnot = TImagingAnnot{std::move(annot)};
  if (auto icc = env.ReadRawBytes(kTagICCProfile); !icc.empty()) p.fInputICC = std::move(icc);
}

void FillParams(const TTIFFEnv& env, const TTIFFVars& v, int imageCount, TIOParamsVals& p) {
  p.fBitsPerSample = v.BitsPerSample;
  p.fSamplesPerPixel = v.SamplesPerPixel;
  p.fWidth = p.fOriginalWidth = v.ImageWidth;
  p.fHeight = p.fOriginalHeight = v.ImageHeight;
  p.fTIFF_ByteOrder = env.Intel ? ioLittleEndian : ioBigEndian;
  p.SetImageCount(imageCount);
  p.fTIFF_Compression = CompressionField(v.Compression, v.T4Options);
  if (v.PhotometricInterpretation >= 0 && v.PhotometricInterpretation <= 8 && v.PhotometricInterpretation != 7) {
    p.fTIFF_PhotometInterpret = TIOTIFFPhotometInterpret(
        v.PhotometricInterpretation == kPhotoCIELab ? int(ioTIFF_CIELAB) : v.PhotometricInterpretation);
  }
  p.fTIFF_PlanarConf = v.PlanarConfiguration;
  p.fTIFF_DocumentName = v.DocumentName;
  p.fTIFF_ImageDescription = v.ImageDescription;
  p.fTIFF_PageName = v.PageName;
  p.fTIFF_PageNumber = v.PageNumber;
  p.fTIFF_PageCount = v.PageCount;
  p.fTIFF_FillOrder = v.FillOrder;
  p.FreeColorMap();
  if (!v.ColorMap.empty()) p.SetColorMap(v.ColorMap.data(), int(v.ColorMap.size()));
  ReadEXIFMainFields(env, p);
  p.SetTIFF_Orientation(v.Orientation);
  // The EXIF resolution setters write the dpi fields too, so the rounded
  // dpi values are written after them.
  const double f = v.ResolutionUnit == 3 ? 2.54 : 1.0;
  p.SetEXIF_XResolution(v.XResolution * f);
  p.SetEXIF_YResolution(v.YResolution * f);
  auto dpi = [](double r) {
    const double n = std::nearbyint(r);
    return std::isfinite(n) && n >= 1 && n <= INT32_MAX ? int(n) : DefaultDpi();
  };
  p.SetDpi(dpi(v.XResolution * f), dpi(v.YResolution * f));
  auto trunc = [](double x) { return std::isfinite(x) && std::fabs(x) < INT32_MAX ? int(x) : 0; };
  p.fTIFF_XPos = trunc(v.XPosition * f);
  p.fTIFF_YPos = trunc(v.YPosition * f);
  ReadMetadata(env, p);
}

// Loads the first directory at the offset held in `tag` into `dir`.
bool LoadLinkedDirectory(const TTIFFEnv& env, uint16_t tag, TTIFFEnv& dir) {
  if (!env.HasTag(tag)) return false;
  dir.Intel = env.Intel;
  dir.Stream = env.Stream;
  dir.StreamBase = env.StreamBase;
  return LoadTIFFDirectory(dir, uint32_t(env.ReadInteger(tag, 0)));
}

// --- strips and tiles --------------------------------------------------------------

// Everything the block decoding shares for one page.
struct TPageReader {
  TTIFFEnv& env;
  TTIFFVars& v;
  TPxBitmap& bitmap;
  TPxMask* mask;
  TProgressRec& progress;
  TTIFFLayout layout;
  int64_t fileSize;
  int rowsDone = 0;
  std::string shortBlock;  // the first block that ended early
  std::vector<std::vector<uint8_t>> blocks;  // the current block's data, one per plane

  // The bytes of a block: `count` bytes (0: up to the end of the file) at
  // base + offset, cut at the end of the file.
  // `data` keeps its storage from block to block.
  void ReadBlock(uint64_t offset, uint32_t count, std::vector<uint8_t>& data) const {
    const int64_t start = env.StreamBase + int64_t(offset);
    if (start >= fileSize) {
      data.clear();
      return;
    }
    const int64_t left = fileSize - start;
    const int64_t n = count == 0 ? left : std::min<int64_t>(count, left);
    data.resize(size_t(n));
    env.Stream->SetPosition(start);
    data.resize(size_t(std::max<int64_t>(0, env.Stream->Read(data.data(), n))));
  }

  // Progress by image rows (strips) or by tiles.
  void Progress(int done, int total) { progress.Report(int(int64_t(done) * 100 / std::max(1, total))); }

  // Decodes `rows` rows of `width` pixels from one block (one span per
  // plane) into the buffer from (x0, y0), keeping `clipWidth` pixels of
  // each and no row below the image. False when the data is invalid or the
  // read was stopped.
  bool DecodeBlock(const std::vector<std::vector<uint8_t>>& planes, int y0, int rows, int width, int x0,
                   int clipWidth, bool countRows, const std::string& name, TTIFFExpanded* expanded = nullptr) {
    const bool planar = planes.size() > 1;
    const int rowsPerUnit = layout == tlYCbCr8 ? v.YCbCrSubsampling[1] : 1;
    const int units = (rows + rowsPerUnit - 1) / rowsPerUnit;
    std::vector<std::unique_ptr<TTIFFRowDecoder>> decoders;
    for (const auto& data : planes) decoders.push_back(std::make_unique<TTIFFRowDecoder>(v, data, width, units, planar));
    if (expanded != nullptr && decoders.size() == 1) decoders[0]->TakeExpanded(std::move(*expanded));
    const size_t sampleBytes = v.BitsPerSample == 16 ? 2 : 1;
    std::vector<uint8_t> chunky;
    if (planar) chunky.assign(size_t(width) * planes.size() * sampleBytes, 0);
    for (int u = 0; u < units; ++u) {
      const uint8_t* src = nullptr;
      for (size_t p = 0; p < decoders.size(); ++p) {
        const uint8_t* row = nullptr;
        try {
          row = decoders[p]->NextRow();
        } catch (const EZDecompressionError& error) {
          // The error leaves the load with the inflater's message; the record says
          // where it happened.
          progress.Fail(iosCorrupt, "TIFF " + name + ": damaged Deflate data: " + error.what());
          throw;
        }
        if (row == nullptr) {
          progress.Fail(iosCorrupt, "TIFF " + name + ": " + decoders[p]->Failure());
          return false;
        }
        if (!planar) {
          src = row;
          break;
        }
        // The planes' samples interleaved make the row a chunky one.
        for (int x = 0; x < width; ++x)
          std::memcpy(&chunky[(size_t(x) * planes.size() + p) * sampleBytes], row + size_t(x) * sampleBytes, sampleBytes);
        src = chunky.data();
      }
      const int y = y0 + u * rowsPerUnit;
      if (y < bitmap.Height()) ConvertTIFFRow(v, layout, src, clipWidth, bitmap, x0, y, mask);
      if (countRows) {
        rowsDone = std::min(y + rowsPerUnit, bitmap.Height());
        Progress(rowsDone, bitmap.Height());
      }
      if (progress.IsAborting()) return false;
    }
    for (const auto& d : decoders)
      if (d->RanShort() && shortBlock.empty()) shortBlock = name;
    return true;
  }

  // The data of block `index` of every plane, whose decoded rows take
  // `rawBytes`, from `skip` bytes into each (uncompressed strips only). An uncompressed block is read whole whatever its count
  // says; no block is read past what its coding could use for its rows, so
  // counts that overlap or run to the end cannot make every block read the
  // whole file.
  const std::vector<std::vector<uint8_t>>& BlockPlanes(const std::vector<uint32_t>& offsets,
                                                       const std::vector<uint32_t>& counts, size_t index,
                                                       size_t perPlane, int planes, size_t rawBytes,
                                                       uint64_t skip = 0) {
    const uint64_t most = v.Compression == kCompNone ? rawBytes
                          : v.IsFax()                ? 16 * uint64_t(rawBytes) + 4096
                                                     : 2 * uint64_t(rawBytes) + 4096;
    blocks.resize(size_t(planes));
    for (int p = 0; p < planes; ++p) {
      const size_t i = size_t(p) * perPlane + index;
      if (i >= offsets.size()) {
        blocks[size_t(p)].clear();
        continue;
      }
      uint64_t count = i < counts.size() ? counts[i] : 0;
      if (count == 0 || count > most || v.Compression == kCompNone) count = most;
      ReadBlock(offsets[i] + skip, uint32_t(std::min<uint64_t>(count, UINT32_MAX)), blocks[size_t(p)]);
    }
    return blocks;
  }

  int Planes() const { return v.PlanarConfiguration == 2 ? v.SamplesPerPixel : 1; }

  // True when strip `s` of every plane is listed; otherwise reports it.
  bool StripListed(size_t s, size_t strips, int planes) {
    if (s < v.StripOffsets.size() && (planes == 1 || (planes - 1) * strips + s < v.StripOffsets.size())) return true;
    progress.Fail(iosTruncated, "TIFF StripOffsets lists " + std::to_string(v.StripOffsets.size()) +
                                    " strips; the image needs " + std::to_string(strips * size_t(planes)));
    return false;
  }

  std::string StripName(size_t s) const {
    return "strip " + std::to_string(s) + " (offset " + std::to_string(v.StripOffsets[s]) + ")";
  }

  void ReadStrips() {
    const int planes = Planes();
    const int height = v.ImageHeight;
    const size_t strips = (size_t(height) + size_t(v.RowsPerStrip) - 1) / size_t(v.RowsPerStrip);
    const size_t rowBytes = size_t(TIFFRowBytes(v, v.ImageWidth, planes > 1));
    const bool whole = v.Compression == kCompDeflate || v.Compression == kCompAdobeDeflate ||
                       v.Compression == kCompPackBits;
    // A thread per strip pays only for strips of some size.
    const bool large = rowBytes * size_t(v.RowsPerStrip) >= (size_t(1) << 18);
    if (whole && large && planes == 1 && layout != tlYCbCr8) {
      ReadWholeStripsAhead(strips, rowBytes);
      return;
    }
    for (size_t s = 0; s < strips; ++s) {
      const int y0 = int(s * size_t(v.RowsPerStrip));
      const int rows = std::min(v.RowsPerStrip, height - y0);
      if (!StripListed(s, strips, planes)) return;
      // Uncompressed rows stand alone: a large strip is read a megabyte of
      // rows at a time, never held whole.
      const int chunk = v.Compression == kCompNone && layout != tlYCbCr8
                            ? int(std::clamp<size_t>((size_t(1) << 20) / std::max<size_t>(rowBytes, 1), 1, size_t(rows)))
                            : rows;
      for (int r0 = 0; r0 < rows; r0 += chunk) {
        const int n = std::min(chunk, rows - r0);
        const auto& data = BlockPlanes(v.StripOffsets, v.StripByteCounts, s, strips, planes, rowBytes * size_t(n),
                                       uint64_t(r0) * rowBytes);
        if (!DecodeBlock(data, y0 + r0, n, v.ImageWidth, 0, v.ImageWidth, true, StripName(s))) return;
      }
    }
  }

  // PackBits and Deflate strips of one plane expand whole: the next strips
  // expand on worker threads, one per core, while this one's rows are
  // converted. Reading the file and everything the load reports stay on
  // this thread, in order.
  void ReadWholeStripsAhead(size_t strips, size_t rowBytes) {
    const int height = v.ImageHeight;
    auto rowsOf = [&](size_t s) { return std::min(v.RowsPerStrip, height - int(s * size_t(v.RowsPerStrip))); };
    struct TAhead {
      std::vector<uint8_t> data;  // read by the worker until `result` is ready
      std::future<TTIFFExpanded> result;
    };
    std::deque<TAhead> ahead;  // a deque keeps each element (and its data) in place
    const size_t depth = std::max(2u, std::thread::hardware_concurrency());
    size_t started = 0;
    auto startAhead = [&] {
      for (; ahead.size() < depth && started < strips && started < v.StripOffsets.size(); ++started) {
        TAhead& a = ahead.emplace_back();
        const size_t want = rowBytes * size_t(rowsOf(started));
        a.data = std::move(BlockPlanes(v.StripOffsets, v.StripByteCounts, started, strips, 1, want)[0]);
        a.result = std::async(std::launch::async, ExpandTIFFBlock, std::cref(v), std::span<const uint8_t>(a.data), want);
      }
    };
    std::vector<std::vector<uint8_t>> current(1);
    for (size_t s = 0; s < strips; ++s) {
      startAhead();
      if (!StripListed(s, strips, 1)) return;
      TTIFFExpanded expanded = ahead.front().result.get();
      current[0] = std::move(ahead.front().data);
      ahead.pop_front();
      startAhead();
      if (!DecodeBlock(current, int(s * size_t(v.RowsPerStrip)), rowsOf(s), v.ImageWidth, 0, v.ImageWidth, true,
                       StripName(s), &expanded))
        return;
    }
  }

  void ReadTiles(int onlyTile) {
    const int planes = Planes();
    const int tw = v.TileWidth, tl = v.TileLength;
    const bool fromStrips = v.TileOffsets.empty();
    const auto& offsets = fromStrips ? v.StripOffsets : v.TileOffsets;
    const auto& counts = fromStrips ? v.StripByteCounts : v.TileByteCounts;
    const size_t across = (size_t(v.ImageWidth) + size_t(tw) - 1) / size_t(tw);
    const size_t down = (size_t(v.ImageHeight) + size_t(tl) - 1) / size_t(tl);
    const size_t tiles = onlyTile >= 0 ? 1 : across * down;
    const size_t perPlane = onlyTile >= 0 ? offsets.size() / size_t(planes) : across * down;
    const size_t tileBytes = size_t(TIFFRowBytes(v, tw, planes > 1)) * size_t(tl);
    for (size_t t = 0; t < tiles; ++t) {
      const size_t index = onlyTile >= 0 ? size_t(onlyTile) : t;
      if (index >= offsets.size() || (planes > 1 && (size_t(planes) - 1) * perPlane + index >= offsets.size())) {
        progress.Fail(iosTruncated, "TIFF TileOffsets lists " + std::to_string(offsets.size()) +
                                        " tiles; the image needs " + std::to_string(perPlane * size_t(planes)));
        return;
      }
      const int x0 = onlyTile >= 0 ? 0 : int(t % across) * tw;
      const int y0 = onlyTile >= 0 ? 0 : int(t / across) * tl;
      const auto& data = BlockPlanes(offsets, counts, index, perPlane, planes, tileBytes);
      // A tile's rows below the image are decoded with it and dropped.
      if (!DecodeBlock(data, y0, tl, tw, x0, std::min(tw, v.ImageWidth - x0), false,
                       "tile " + std::to_string(index) + " (offset " + std::to_string(offsets[index]) + ")"))
        return;
      Progress(int(t + 1), int(tiles));
    }
  }
};

bool NeedsMask(const TTIFFVars& v) {
  const int spp = v.SamplesPerPixel;
  return (spp == 4 && v.ExtraSamples == 2) || (spp > 3 && !v.ExtraSamplesVal.empty()) ||
         (spp == 2 && v.BitsPerSample == 8) || (spp > 1 && v.ExtraSamples == 1) ||
         (spp == 4 && v.PhotometricInterpretation == kPhotoRGB);
}

bool UsesOldJPEG(const TTIFFVars& v) {
  return (v.Compression == kCompOJPEG || (v.JPEGInterchangeFormat != 0 && v.Compression != kCompLZW)) &&
         v.JPEGProc < 2;
}

// True when the page's data could hold the image it declares.
bool DataCanHold(const TTIFFVars& v, int64_t available, std::string& why) {
  const uint64_t avail = uint64_t(std::max<int64_t>(available, 0));
  constexpr uint64_t kSlack = 1 << 16;
  if (v.IsFax()) {
    // Every coded row takes at least one bit.
    if (DeclaredSizePlausible(uint64_t(v.ImageHeight), avail, 8, kSlack)) return true;
    why = std::to_string(v.ImageHeight) + " fax rows cannot come from " + std::to_string(avail) + " bytes";
    return false;
  }
  const auto bytes = CheckedMul(uint64_t(TIFFRowBytes(v, v.ImageWidth, false)), uint64_t(v.ImageHeight));
  if (bytes && DeclaredSizePlausible(*bytes, avail, MaxExpansion(v.Compression), kSlack)) return true;
  why = std::to_string(v.ImageWidth) + " x " + std::to_string(v.ImageHeight) + " pixels cannot come from " +
        std::to_string(avail) + " bytes of data";
  return false;
}

// Rows and tiles whose sizes the decoding buffers can be made from: a row
// of at most 2^31 bytes, tiles no larger than twice the image (plus the
// 16-pixel rounding tiles have), at least one sample of at least one bit.
bool SizesSound(const TTIFFVars& v, std::string& why) {
  if (v.BitsPerSample < 1 || v.SamplesPerPixel < 1) {
    why = std::to_string(v.SamplesPerPixel) + " samples of " + std::to_string(v.BitsPerSample) + " bits";
    return false;
  }
  if (v.Tiled() && (v.TileWidth > 2 * int64_t(v.ImageWidth) + 16 || v.TileLength > 2 * int64_t(v.ImageHeight) + 16)) {
    why = "tile size " + std::to_string(v.TileWidth) + " x " + std::to_string(v.TileLength) + " for an image of " +
          std::to_string(v.ImageWidth) + " x " + std::to_string(v.ImageHeight);
    return false;
  }
  const int width = v.Tiled() ? std::max(v.TileWidth, v.ImageWidth) : v.ImageWidth;
  if (TIFFRowBytes(v, width, false) == 0) {
    why = "row of " + std::to_string(width) + " pixels of " + std::to_string(v.SamplesPerPixel) + " samples is too long";
    return false;
  }
  return true;
}

bool CompressionHandled(int c) {
  switch (c) {
    case kCompNone:
    case kCompCCITTRLE:
    case kCompCCITTFax3:
    case kCompCCITTFax4:
    case kCompLZW:
    case kCompOJPEG:
    case kCompJPEG:
    case kCompAdobeDeflate:
    case kCompPackBits:
    case kCompDeflate: return true;
    default: return false;
  }
}

std::string LayoutName(const TTIFFVars& v) {
  return "photometric interpretation " + std::to_string(v.PhotometricInterpretation) + " with " +
         std::to_string(v.SamplesPerPixel) + " samples of " + std::to_string(v.BitsPerSample) + " bits";
}

}  // namespace

bool TestTIFFStream(TStream& Stream) {
  uint8_t h[4] = {};
  const int64_t pos = Stream.Position();
  const int64_t got = Stream.Read(h, 4);
  Stream.SetPosition(pos);
  if (got < 4) return false;
  return (h[0] == 'I' && h[1] == 'I' && h[2] == 42 && h[3] == 0) || (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && h[3] == 42);
}

void ReadTIFFStream(TPxBitmap& Bitmap, TStream& Stream, int& ImageCount, TIOParamsVals& IOParams,
                    TProgressRec& Progress, const TTIFFReadOptions& Options, std::unique_ptr<TPxMask>& AlphaMask) {
  const bool Preview = Options.Preview, IgnoreAlpha = Options.SkipAlpha, SmallImageMode = Options.SmallImageMode;
  ImageCount = 0;
  TTIFFEnv env;
  env.Stream = &Stream;
  env.StreamBase = Options.UseStreamBase ? Stream.Position() : 0;
  Stream.SetPosition(env.StreamBase);
  uint32_t first = 0;
  if (!ReadTIFFHeader(Stream, env.Intel, first)) {
    Progress.Fail(Stream.Size() - env.StreamBase < 8 ? iosTruncated : iosCorrupt,
                  "no TIFF header: the byte order is neither \"II\" nor \"MM\"");
    return;
  }
  uint8_t version[2] = {};
  Stream.SetPosition(env.StreamBase + 2);
  Stream.Read(version, 2);
  if ((env.Intel ? version[0] : version[1]) == 43 && (env.Intel ? version[1] : version[0]) == 0) {
    Progress.Fail(iosUnsupported, "BigTIFF (version 43, 64-bit offsets) is not supported");
    return;
  }
  // A header whose first directory is missing holds no image; saying so
  // beats a load that reports success with nothing in it.
  if (first == 0) {
    Progress.Fail(iosCorrupt, "TIFF first IFD offset is 0: the file holds no image");
    return;
  }
  const int index = IOParams.fTIFF_ImageIndex;
  bool loaded = false;
  ImageCount = WalkTIFFChain(env, first, index, loaded);
  IOParams.SetImageCount(ImageCount);
  if (ImageCount == 0) {
    Progress.Fail(iosCorrupt, "no readable TIFF directory at offset " + std::to_string(first));
    return;
  }
  if (!loaded) return;  // a page beyond the chain: only the count is answered
  if (IOParams.fTIFF_SubIndex >= 0 && env.HasTag(kTagSubIFDs)) {
    const int offset = env.ReadArrayElement(kTagSubIFDs, uint32_t(IOParams.fTIFF_SubIndex), 0);
    if (offset != 0 && !LoadTIFFDirectory(env, uint32_t(offset))) {
      Progress.Fail(iosCorrupt, "no readable TIFF SubIFD " + std::to_string(IOParams.fTIFF_SubIndex) + " at offset " +
                                    std::to_string(uint32_t(offset)));
      return;
    }
  }
  TTIFFEnv exif, gps;
  if (LoadLinkedDirectory(env, kTagExifIFD, exif)) {
    ReadEXIFDirectoryFields(exif, IOParams);
    IOParams.fEXIF_HasEXIFData = true;
  }
  if (LoadLinkedDirectory(env, kTagGPSIFD, gps)) ReadGPSFields(gps, IOParams);

  TTIFFVars v;
  std::string error;
  if (!ReadVars(env, v, error)) {
    Progress.Fail(iosUnsupported, "TIFF " + error);
    return;
  }
  v.IgnoreAlpha = IgnoreAlpha;
  const int getTile = IOParams.fTIFF_GetTile;
  if (getTile >= 0 && v.Tiled()) {
    v.ImageWidth = v.TileWidth;
    v.ImageHeight = v.TileLength;
  }
  FillParams(env, v, ImageCount, IOParams);

  if (!SmallImageMode && (v.ImageWidth <= 0 || v.ImageHeight <= 0)) {
    Progress.Fail(iosCorrupt, "TIFF image size " + std::to_string(v.ImageWidth) + " x " + std::to_string(v.ImageHeight));
    return;
  }
  if (v.Compression == kCompLZW) {
    v.LZWDecompFunc = IOParams.fTIFF_LZWDecompFunc != nullptr ? IOParams.fTIFF_LZWDecompFunc : DefaultTIFFLZWDecompFunc();
    if (v.LZWDecompFunc == nullptr) {
      Progress.Fail(iosUnsupported, "TIFF LZW data and no LZW decoder installed");
      return;
    }
  }
  if (Preview) return;
  if (SmallImageMode && (v.ImageWidth > kSmallImageSide || v.ImageHeight > kSmallImageSide)) {
    Progress.Fail(iosTooLarge, "TIFF image " + std::to_string(v.ImageWidth) + " x " + std::to_string(v.ImageHeight) +
                                   " is above 400 x 400");
    return;
  }
  if (!ImageSizeAcceptable(v.ImageWidth, v.ImageHeight)) {
    Progress.Fail(iosTooLarge, "TIFF image size " + std::to_string(v.ImageWidth) + " x " +
                                   std::to_string(v.ImageHeight) + " is beyond the pixel limit");
    return;
  }
  if (!CompressionHandled(v.Compression)) {
    Progress.Fail(iosUnsupported, "TIFF compression " + std::to_string(v.Compression) + " is not supported");
    return;
  }
  if (!SizesSound(v, error)) {
    Progress.Fail(iosCorrupt, "TIFF " + error);
    return;
  }
  const int64_t fileSize = Stream.Size();
  const int64_t available = fileSize - env.StreamBase;
  if (!DataCanHold(v, available, error)) {
    Progress.Fail(iosTruncated, "TIFF " + error);
    return;
  }
  if (!IgnoreAlpha && (AlphaMask || NeedsMask(v))) {
    if (!AlphaMask) AlphaMask = std::make_unique<TPxMask>();
    if (!AlphaMask->AllocateBits(v.ImageWidth, v.ImageHeight, 8)) {
      Progress.Fail(iosTooLarge, "TIFF alpha mask of " + std::to_string(v.ImageWidth) + " x " +
                                     std::to_string(v.ImageHeight) + " could not be allocated");
      return;
    }
    AlphaMask->Fill(255);
    AlphaMask->Full = true;
  }
  TPxMask* mask = IgnoreAlpha ? nullptr : AlphaMask.get();

  if (UsesOldJPEG(v) || v.Compression == kCompJPEG) {
    TTIFFJPEGPage page{env, v, Bitmap, IOParams, Progress, fileSize};
    if (UsesOldJPEG(v)) ReadOldJPEGPage(page);
    else ReadJPEGPage(page, getTile);
  } else {
    const TTIFFLayout layout = ChooseTIFFLayout(v);
    if (layout == tlNone || (v.PlanarConfiguration != 1 && v.PlanarConfiguration != 2) ||
        (v.PlanarConfiguration == 2 && layout == tlYCbCr8) || (v.PlanarConfiguration == 2 && v.BitsPerSample < 8 && v.SamplesPerPixel > 1)) {
      Progress.Fail(iosUnsupported, "TIFF " + LayoutName(v) + " (planar configuration " +
                                        std::to_string(v.PlanarConfiguration) + ") is not supported");
      return;
    }
    if (!Bitmap.Allocate(v.ImageWidth, v.ImageHeight,
                         TIFFLayoutPixelFormat(v, layout, IOParams.IsNativePixelFormat))) {
      Progress.Fail(iosTooLarge, "TIFF image " + std::to_string(v.ImageWidth) + " x " +
                                     std::to_string(v.ImageHeight) + " could not be allocated");
      return;
    }
    // Rows the data never reaches stay defined: white for bilevel pages
    // (a fax page's paper), 0 otherwise.
    Bitmap.Fill(layout == tlBilevel && !SmallImageMode ? 1 : 0);
    if (layout == tlPalette1 || (Bitmap.PixelFormat() == px8p)) {
      for (size_t i = 0; i < v.ColorMap.size(); ++i) Bitmap.SetPaletteColor(int(i), v.ColorMap[i]);
    }
    TPageReader reader{env, v, Bitmap, mask, Progress, layout, fileSize, 0, {}, {}};
    if (v.Tiled()) {
      if (v.TileWidth <= 0 || v.TileLength <= 0 || (v.TileOffsets.empty() && v.StripOffsets.empty())) {
        Progress.Fail(iosCorrupt, "TIFF tile size " + std::to_string(v.TileWidth) + " x " +
                                      std::to_string(v.TileLength) + " or no tile offsets");
      } else {
        reader.ReadTiles(getTile);
      }
    } else if (v.StripOffsets.empty()) {
      Progress.Fail(iosCorrupt, "TIFF image without StripOffsets");
    } else {
      reader.ReadStrips();
    }
    if (!reader.shortBlock.empty() && !Progress.IsAborting())
      Progress.Fail(iosTruncated, "TIFF " + reader.shortBlock + " ends before its rows are decoded");
  }
  if (mask != nullptr) {
    mask->SyncRect();
    mask->SyncFull();
  }
  if (IOParams.fTIFF_EnableAdjustOrientation && !Bitmap.IsEmpty()) AdjustOrientation(Bitmap, v.Orientation);
}

}  // namespace glassmere
