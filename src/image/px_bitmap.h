// TPxBitmap: the one in-memory image. Every reader fills one, every writer
// reads one, the view shows one and the image operations change one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "image/px_mask.h"
#include "image/rgb.h"

namespace glassmere {

// Ordinal order is the stored value.
enum TPxPixelFormat : uint8_t {
  pxnull,
  px1g,      // 1 bit, leftmost pixel in the top bit, 1 = white
  px8p,      // palette index
  px8g,      // gray 0..255; every alpha channel has this format
  px16g,     // little-endian 16-bit gray
  px24RGB,   // blue, green, red bytes (one TRGB)
  px32f,     // IEEE single gray 0.0..1.0
  pxCMYK,    // C, M, Y, K bytes, each 255 minus the ink
  px48RGB,   // 16-bit words red, green, blue
  pxCIELab,  // L byte (L * 2.5), a and b signed bytes
  px32RGB,   // blue, green, red, fourth byte
};

enum TPxBitmapOrigin : uint8_t { pxboBOTTOMLEFT, pxboTOPLEFT };
enum TPxLocation : uint8_t { pxMemory, pxFile, pxTBitmap };
enum TPxDitherMethod : uint8_t { pxOrdered, pxThreshold };
enum TPxHAlign : uint8_t { pxhLeft, pxhCenter, pxhRight };
enum TPxVAlign : uint8_t { pxvTop, pxvCenter, pxvBottom };

// Bits per pixel and channel count of a format (the fixed table).
int PixelFormatBitCount(TPxPixelFormat format);
int PixelFormatChannelCount(TPxPixelFormat format);
const char* PixelFormatName(TPxPixelFormat format);  // "px24RGB", ...

// Optional hook for the px24RGB -> px8p conversion: fills the destination
// palette (PaletteUsed colours at most) and indexes. The palette quantizer
// installs itself here when it is linked; without it the conversion uses a
// fixed 6x7x6 colour cube.
class TPxBitmap;
class TIOParamsVals;
using TPalettizeFunc = void (*)(const TPxBitmap& source24, TPxBitmap& dest8p, int colours);
void SetPalettizeFunc(TPalettizeFunc func);

// Which uses of its rows the storage should prepare for, as a set. Every
// image here lives in ordinary memory, where the set changes nothing.
enum TPxDataAccessItem : uint8_t { pxdRead = 1, pxdWrite = 2 };
using TPxDataAccess = uint8_t;  // pxdRead | pxdWrite by default

// The abstract base of the image buffers: the operations every storage
// provides, in slot order.
class TPxBaseBitmap {
 public:
  virtual ~TPxBaseBitmap() = default;

  TPxDataAccess Access() const { return fAccess; }
  void SetAccess(TPxDataAccess access) { fAccess = access; }

  virtual uint8_t* ScanLine(int row) = 0;
  virtual const uint8_t* ScanLine(int row) const = 0;
  virtual int BitCount() const = 0;
  virtual int Height() const = 0;
  virtual int Width() const = 0;
  virtual TPxPixelFormat PixelFormat() const = 0;
  virtual int RowLen() const = 0;
  virtual TRGB* PaletteBuffer() = 0;
  virtual const TRGB* PaletteBuffer() const = 0;
  virtual TRGB PaletteColor(int index) const = 0;
  virtual void SetPaletteColor(int index, TRGB color) = 0;
  virtual int PaletteLength() const = 0;
  virtual bool Allocate(int width, int height, TPxPixelFormat format) = 0;
  virtual void Assign(const TPxBaseBitmap& source) = 0;
  virtual void CopyPaletteTo(TPxBaseBitmap& dest) const = 0;

 protected:
  TPxBaseBitmap() = default;
  TPxBaseBitmap(const TPxBaseBitmap&) = default;
  TPxBaseBitmap& operator=(const TPxBaseBitmap&) = default;

 private:
  TPxDataAccess fAccess = pxdRead | pxdWrite;
};

// Loads a file into a bitmap through the I/O component, which installs
// itself here when it is initialised (InitializeImageIO, which the first
// TImageIO runs); the image layer cannot call it directly. Returns whether
// the load succeeded.
using TBitmapReadFunc = bool (*)(TPxBitmap& bitmap, const std::filesystem::path& fileName, TIOParamsVals* params);
void SetBitmapReadFunc(TBitmapReadFunc func);

class TPxBitmap final : public TPxBaseBitmap {
 public:
  TPxBitmap();
  TPxBitmap(int width, int height, TPxPixelFormat format);  // then Allocate
  TPxBitmap(const TPxBitmap& source);                       // Assign
  // Then Read: the bitmap stays empty when the file cannot be read.
  TPxBitmap(const std::filesystem::path& fileName, TIOParamsVals* ioParams);
  TPxBitmap& operator=(const TPxBitmap& source);            // Assign
  ~TPxBitmap() override;

  // Loads the file by its extension (through the I/O component). With
  // ioParams its read options are used (the image index, for instance) and it
  // receives the file's parameters. False when the load failed or no I/O
  // component is linked; a file that cannot be opened raises its error.
  bool Read(const std::filesystem::path& fileName, TIOParamsVals* ioParams = nullptr);

  static std::unique_ptr<TPxBitmap> CreateAsAlphaChannel(int width, int height);

  // --- storage -----------------------------------------------------------
  // Returns true at once (contents kept) when neither a full reallocation is
  // pending nor size or format differ. Otherwise frees the image (alpha
  // included) and allocates; pixels are not initialised. Fails (false, empty
  // image) on size <= 0, pxnull, 64-bit overflow or allocation failure.
  bool Allocate(int width, int height, TPxPixelFormat format) override;
  void FreeImage(bool freeAlpha = true);
  bool IsEmpty() const;
  void SwitchTo(TPxBitmap& target);

  // Row `row` counted from the top (row 0 is the top row). Not checked.
  uint8_t* ScanLine(int row) override;
  const uint8_t* ScanLine(int row) const override;

  int Width() const override { return fWidth; }
  int Height() const override { return fHeight; }
  void SetWidth(int width);    // keeps what fits; alpha follows; Full false
  void SetHeight(int height);
  TPxPixelFormat PixelFormat() const override { return fPixelFormat; }
  void SetPixelFormat(TPxPixelFormat format);  // converts in place, keeps alpha
  int BitCount() const override { return fBitCount; }
  int ChannelCount() const { return fChannelCount; }
  int RowLen() const override { return fRowLen; }
  int BitAlignment() const { return fBitAlignment; }
  // 8, 16, 32 or 64; takes effect at the next Allocate (which then reallocates).
  void SetBitAlignment(int bits);
  // Bytes of a row that hold pixels (the rest of RowLen is padding).
  int UsedRowBytes() const { return int((int64_t(fWidth) * fBitCount + 7) / 8); }
  TPxLocation Location() const { return pxMemory; }
  TPxBitmapOrigin Origin() const { return fOrigin; }
  void SetOrigin(TPxBitmapOrigin origin);  // flips rows of a filled image
  bool Full() const { return fFull; }
  void SetFull(bool full) { fFull = full; }
  bool IsAlpha() const { return fIsAlpha; }
  TPxDitherMethod DefaultDitherMethod() const { return fDefaultDitherMethod; }
  void SetDefaultDitherMethod(TPxDitherMethod m) { fDefaultDitherMethod = m; }
  double BlackValue() const { return fBlackValue; }
  double WhiteValue() const { return fWhiteValue; }
  void SetBlackValue(double v) { fBlackValue = v; }
  void SetWhiteValue(double v) { fWhiteValue = v; }

  // --- copying -----------------------------------------------------------
  void Assign(const TPxBitmap& source);       // alpha copied or removed
  // From another storage: size, format, rows and palette.
  void Assign(const TPxBaseBitmap& source) override;
  void AssignImage(const TPxBitmap& source);  // own alpha left alone
  void CopyRectTo(TPxBitmap& dest, int srcX, int srcY, int dstX, int dstY, int rectWidth,
                  int rectHeight) const;
  void CopyToTPxMask(TPxMask& dest) const;
  void CopyFromTPxMask(const TPxMask* source);  // nullptr: fill with 255

  // --- size --------------------------------------------------------------
  void Resize(int newWidth, int newHeight, double backgroundValue, int alphaValue,
              TPxHAlign horizAlign, TPxVAlign vertAlign);
  void FillRect(int x1, int y1, int x2, int y2, double value);  // inclusive, clipped
  void Fill(double value);

  // --- palette -----------------------------------------------------------
  int PaletteLength() const override { return int(fRGBPalette.size()); }
  TRGB* PaletteBuffer() override { return fRGBPalette.data(); }
  const TRGB* PaletteBuffer() const override { return fRGBPalette.data(); }
  TRGB PaletteColor(int index) const override;            // black outside the palette
  void SetPaletteColor(int index, TRGB color) override;   // ignored outside
  int PaletteUsed() const { return fPaletteUsed; }
  void SetPaletteUsed(int used) { fPaletteUsed = used; }
  void CopyPaletteTo(TPxBitmap& dest) const;
  void CopyPaletteTo(TPxBaseBitmap& dest) const override;

  // --- alpha channel -----------------------------------------------------
  // Creates an all-255 channel on first use.
  TPxBitmap& AlphaChannel();
  bool HasAlphaChannel() const { return fAlphaChannel != nullptr; }
  const TPxBitmap* AlphaChannelIfAny() const { return fAlphaChannel.get(); }
  void SetAlphaChannel(std::unique_ptr<TPxBitmap> alpha);  // adopts, marks as alpha
  void RemoveAlphaChannel(bool merge = false, TColor backgroundColor = 0);

  // --- pixel access (coordinates not checked) ------------------------------
  bool Pixel1g(int x, int y) const;
  void SetPixel1g(int x, int y, bool value);
  uint8_t Pixel8(int x, int y) const;
  void SetPixel8(int x, int y, uint8_t value);
  uint16_t Pixel16g(int x, int y) const;
  void SetPixel16g(int x, int y, uint16_t value);
  float Pixel32f(int x, int y) const;
  void SetPixel32f(int x, int y, float value);
  uint32_t Pixel32(int x, int y) const;
  void SetPixel32(int x, int y, uint32_t value);
  TRGB Pixel24(int x, int y) const;
  void SetPixel24(int x, int y, TRGB value);
  struct TRGB48 { uint16_t r, g, b; };
  TRGB48 Pixel48(int x, int y) const;
  void SetPixel48(int x, int y, TRGB48 value);
  uint8_t Alpha(int x, int y);  // creates the channel if needed
  void SetAlpha(int x, int y, uint8_t value);

  TRGB GetPixelRGB(int x, int y) const;

  // --- tests -------------------------------------------------------------
  bool IsGrayScale() const;
  bool IsAllBlack() const;
  // Every pixel's bits are all set (255 at 8 bits: an opaque alpha channel);
  // true for an empty image. SyncFull stores it as Full (false when empty).
  bool AllBitsSet() const;
  void SyncFull();
  void SynchronizeRGBA(bool rgbaToAlpha);

 private:
  void ResetGeometry();
  void ConvertTo(TPxPixelFormat format);
  // Converts `source` (same size, a format with a direct rule to `format`)
  // into this bitmap, which is allocated here. False when allocation fails.
  bool ConvertFrom(const TPxBitmap& source, TPxPixelFormat format);
  void ConvertToBilevel(const TPxBitmap& source);
  bool AllocateStorage(int width, int height, TPxPixelFormat format, bool zeroFill);
  void MoveImageTo(TPxBitmap& target);
  bool CopyPixelsFrom(const TPxBitmap& source);
  void ChangeSize(int width, int height);

  std::vector<TRGB> fRGBPalette;
  std::unique_ptr<TPxBitmap> fAlphaChannel;
  uint8_t* fMemory = nullptr;        // 64-byte aligned start of the block
  struct TFreeBlock {
    void operator()(uint8_t* block) const;
  };
  std::unique_ptr<uint8_t, TFreeBlock> fRealMemory;
  TPxBitmapOrigin fOrigin = pxboBOTTOMLEFT;
  int fWidth = 0;
  int fHeight = 0;
  int fBitCount = 0;
  int fChannelCount = 0;
  int fRowLen = 0;
  TPxPixelFormat fPixelFormat = pxnull;
  bool fIsAlpha = false;
  bool fFull = false;
  TPxDitherMethod fDefaultDitherMethod = pxThreshold;
  int fPaletteUsed = 256;
  double fBlackValue = 0;
  double fWhiteValue = 0;
  int fBitAlignment = 32;
  bool fFullReallocate = true;
};

// Colour-space helpers shared by conversions and codecs.
TRGB CMYKToRGB(uint8_t c, uint8_t m, uint8_t y, uint8_t k);  // stored bytes, 255 = no ink
void RGBToCMYK(TRGB rgb, uint8_t& c, uint8_t& m, uint8_t& y, uint8_t& k);
TRGB LabToRGB(uint8_t l, int8_t a, int8_t b);
void RGBToLab(TRGB rgb, uint8_t& l, int8_t& a, int8_t& b);

}  // namespace glassmere
