// Inside the TIFF reader: the working record of one page, the per-strip row
// decoder (every compression but JPEG), the predictor and the row
// conversions into the image buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/progress.h"
#include "image/io_params.h"
#include "image/lzw_types.h"
#include "image/px_bitmap.h"
#include "image/px_mask.h"

namespace glassmere {

// The tags the reader and the writer use.
enum : uint16_t {
  kTagSubfile = 254,
  kTagImageWidth = 256,
  kTagImageLength = 257,
  kTagBitsPerSample = 258,
  kTagCompression = 259,
  kTagPhotometric = 262,
  kTagFillOrder = 266,
  kTagDocumentName = 269,
  kTagImageDescription = 270,
  kTagStripOffsets = 273,
  kTagOrientation = 274,
  kTagSamplesPerPixel = 277,
  kTagRowsPerStrip = 278,
  kTagStripByteCounts = 279,
  kTagXResolution = 282,
  kTagYResolution = 283,
  kTagPlanarConfig = 284,
  kTagPageName = 285,
  kTagXPosition = 286,
  kTagYPosition = 287,
  kTagT4Options = 292,
  kTagT6Options = 293,
  kTagResolutionUnit = 296,
  kTagPageNumber = 297,
  kTagSoftware = 305,
  kTagArtist = 315,
  kTagPredictor = 317,
  kTagColorMap = 320,
  kTagTileWidth = 322,
  kTagTileLength = 323,
  kTagTileOffsets = 324,
  kTagTileByteCounts = 325,
  kTagSubIFDs = 330,
  kTagExtraSamples = 338,
  kTagJPEGTables = 347,
  kTagJPEGProc = 512,
  kTagJPEGInterchangeFormat = 513,
  kTagJPEGInterchangeFormatLength = 514,
  kTagYCbCrSubsampling = 530,
  kTagXMP = 700,
  kTagImagingAnnotations = 32932,
  kTagIPTC = 33723,
  kTagICCProfile = 34675,
};

// TIFF compression codes.
enum : int {
  kCompNone = 1,
  kCompCCITTRLE = 2,
  kCompCCITTFax3 = 3,
  kCompCCITTFax4 = 4,
  kCompLZW = 5,
  kCompOJPEG = 6,
  kCompJPEG = 7,
  kCompAdobeDeflate = 8,
  kCompPackBits = 32773,
  kCompDeflate = 32946,
};

// Photometric interpretations.
enum : int {
  kPhotoWhiteIsZero = 0,
  kPhotoBlackIsZero = 1,
  kPhotoRGB = 2,
  kPhotoPalette = 3,
  kPhotoMask = 4,
  kPhotoSeparated = 5,
  kPhotoYCbCr = 6,
  kPhotoCIELab = 8,
};

// The tags of one page as the decoder needs them.
struct TTIFFVars {
  int ImageWidth = 0;
  int ImageHeight = 0;
  int SamplesPerPixel = 1;
  int BitsPerSample = 1;
  int RowsPerStrip = 0;
  int TileWidth = -1;
  int TileLength = -1;
  int PhotometricInterpretation = kPhotoRGB;
  int PlanarConfiguration = 1;
  int Orientation = 1;
  int Compression = kCompNone;
  std::vector<uint32_t> StripOffsets;
  std::vector<uint32_t> StripByteCounts;
  std::vector<uint32_t> TileOffsets;
  std::vector<uint32_t> TileByteCounts;
  std::vector<TRGB> ColorMap;
  int ResolutionUnit = 2;
  double XResolution = 0;
  double YResolution = 0;
  int Predictor = 1;
  std::vector<uint8_t> JPEGTables;
  int T4Options = 0;
  int T6Options = 0;
  int FillOrder = 1;
  double XPosition = 0;
  double YPosition = 0;
  std::string DocumentName;
  std::string ImageDescription;
  std::string PageName;
  int PageNumber = 0;
  int PageCount = 0;
  std::string Software;
  std::string Artist;
  int YCbCrSubsampling[2] = {2, 2};
  int JPEGProc = 0;
  uint32_t JPEGInterchangeFormat = 0;
  uint32_t JPEGInterchangeFormatLength = 0;
  TTIFFLZWDecompFunc LZWDecompFunc = nullptr;
  bool Intel = true;
  bool IgnoreAlpha = false;
  int ExtraSamples = 0;                 // the first ExtraSamples value
  std::vector<int> ExtraSamplesVal;     // at most 10 values

  bool Tiled() const { return TileWidth > 0 || TileLength > 0; }
  bool IsGray() const {
    return PhotometricInterpretation == kPhotoWhiteIsZero || PhotometricInterpretation == kPhotoBlackIsZero;
  }
  bool IsFax() const {
    return Compression == kCompCCITTRLE || Compression == kCompCCITTFax3 || Compression == kCompCCITTFax4;
  }
};

// Bytes of one stored row of `width` pixels: all samples (chunky) or one
// (planar), rounded up to whole bytes; 0 when it would not fit in 31 bits.
int64_t TIFFRowBytes(const TTIFFVars& v, int width, bool planar);

// A PackBits or Deflate block expanded whole, as the row decoder needs it.
struct TTIFFExpanded {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;         // bytes the coding produced
  std::string noMemory;    // set when the block could not be allocated
  std::string zlibError;   // set when the Deflate data is damaged
};

// Expands `data` into at most `want` bytes. It touches nothing but its
// arguments, so the next block can expand on a worker thread while the
// current one is converted.
TTIFFExpanded ExpandTIFFBlock(const TTIFFVars& v, std::span<const uint8_t> data, size_t want);

// Decodes the rows of one strip or tile, in order, from its bytes. Each row
// comes out with samples narrower than a byte unpacked to one byte each
// (gray ones scaled to 0..255), 16-bit samples in little-endian order and
// the predictor undone; 1-bit rows stay packed (fax rows: 1 = white).
class TTIFFRowDecoder {
 public:
  // `width`: pixels of a row; `planar`: one sample per pixel of a plane.
  // `rows`: the rows the block holds (sizes the inflated Deflate data).
  TTIFFRowDecoder(const TTIFFVars& vars, std::span<const uint8_t> data, int width, int rows, bool planar);
  ~TTIFFRowDecoder();
  TTIFFRowDecoder(const TTIFFRowDecoder&) = delete;
  TTIFFRowDecoder& operator=(const TTIFFRowDecoder&) = delete;

  // Hands over the block already expanded by ExpandTIFFBlock (PackBits and
  // Deflate); the rows then come from it, failing as they would have.
  void TakeExpanded(TTIFFExpanded expanded) {
    ahead_ = std::move(expanded);
    haveAhead_ = true;
  }

  // The next row, or nullptr when the data is invalid (Failure() says why).
  // The row stays valid until the next call.
  const uint8_t* NextRow();
  // The strip's data ended before this row and the rows before it were full:
  // the row was completed with 0 (white for fax rows).
  bool RanShort() const { return ranShort_; }
  const std::string& Failure() const { return failure_; }
  // Bytes of an unpacked row.
  size_t RowSize() const { return row_.size(); }

 private:
  bool Decompress(uint8_t* row);
  bool Expand();  // PackBits and Deflate: the whole block at once
  void Unpack(uint8_t* row) const;

  const TTIFFVars& v_;
  std::span<const uint8_t> data_;
  int width_;
  int rows_;
  bool planar_;
  size_t rowBytes_;
  int rowIndex_ = 0;
  std::vector<uint8_t> row_;
  size_t srcPos_ = 0;          // uncompressed, modified Huffman
  uint64_t bitPos_ = 0;        // T.4 and T.6
  std::vector<uint8_t> refRow_;
  void* lzw_ = nullptr;
  std::unique_ptr<uint8_t[]> expanded_;
  size_t expandedSize_ = 0;
  bool expandedReady_ = false;
  TTIFFExpanded ahead_;
  bool haveAhead_ = false;
  bool ranShort_ = false;
  std::string failure_;
};

// Undoes the horizontal predictor on one unpacked row of `pixels` pixels
// (Predictor 2 with LZW or Deflate). `planar`: one sample per pixel.
void UndoTIFFPredictor(const TTIFFVars& v, uint8_t* row, int pixels, bool planar);

// PackBits: decodes into `out` (outSize bytes) from data at `pos`, which
// moves past what was used; the rest of a run beyond `outSize` is dropped.
// Returns the bytes produced.
size_t UnpackBitsRow(std::span<const uint8_t> data, size_t& pos, uint8_t* out, size_t outSize, bool reverseBits);

// How the unpacked rows of a page become buffer pixels; chosen once a page.
enum TTIFFLayout : uint8_t {
  tlNone,          // not converted: rows stay 0
  tlBilevel,       // 1 bit into px1g
  tlPalette1,      // 1 bit through the colour map
  tlRGB8,
  tlRGB16,
  tlRGB15,
  tlPalette,       // 2..8 bits through the colour map, 2 samples: alpha 255 - second
  tlGray8,         // 8, 4, 2 and 7 bits (unpacked)
  tlGray16,
  tlCMYK8,
  tlCMYK16,
  tlLab8,
  tlYCbCr8,        // subsampled YCbCr groups
};

// The conversion for the page and the buffer format it fills.
TTIFFLayout ChooseTIFFLayout(const TTIFFVars& v);
TPxPixelFormat TIFFLayoutPixelFormat(const TTIFFVars& v, TTIFFLayout layout, bool native);

// Writes one unpacked row of `width` pixels into buffer row y from pixel x.
// Alpha goes into `mask` at the same place when it is not null.
void ConvertTIFFRow(const TTIFFVars& v, TTIFFLayout layout, const uint8_t* src, int width, TPxBitmap& bitmap, int x,
                    int y, TPxMask* mask);

}  // namespace glassmere
