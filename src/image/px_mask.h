// A plain 1- or 8-bit mask: how alpha crosses the reader/writer interface.
#pragma once

#include <climits>
#include <cstdint>
#include <vector>

namespace glassmere {

class TPxMask {
 public:
  TPxMask() = default;

  // Zero-filled; bounding rectangle empty; Full false. Returns false (and
  // leaves the mask empty) when the size is not acceptable.
  bool AllocateBits(int width, int height, int bitsPerPixel);
  void FreeBits();

  int Width() const { return fWidth; }
  int Height() const { return fHeight; }
  int BitsPerPixel() const { return fBitsPerPixel; }
  int Rowlen() const { return fRowlen; }
  uint8_t* Bits() { return fBits.data(); }
  const uint8_t* Bits() const { return fBits.data(); }
  // Row y, top row first (rows are stored bottom-up).
  uint8_t* ScanLine(int row) { return fBits.data() + size_t(fRowlen) * size_t(fHeight - 1 - row); }
  const uint8_t* ScanLine(int row) const { return fBits.data() + size_t(fRowlen) * size_t(fHeight - 1 - row); }

  // Ignored outside the mask. A non-zero value widens the bounding
  // rectangle; a 1-bit mask sets its bit for any non-zero value.
  void SetPixel(int x, int y, uint8_t alpha);
  // 0 outside. An alpha value: a 1-bit mask gives 255 for a set bit.
  uint8_t GetPixel(int x, int y) const;
  bool IsPointInside(int x, int y) const { return GetPixel(x, y) != 0; }
  void Fill(uint8_t alpha);
  void Empty();
  bool IsEmpty() const { return x1 == INT_MAX; }
  void SyncFull();
  void SyncRect();
  void Resize(int newWidth, int newHeight);  // bottom rows kept aligned
  void Assign(const TPxMask& source);

  // Bounding rectangle of the non-zero pixels; empty when x1 == INT_MAX.
  int x1 = INT_MAX, y1 = INT_MAX, x2 = -1, y2 = -1;
  bool Full = false;

 private:
  int fWidth = 0;
  int fHeight = 0;
  int fBitsPerPixel = 1;
  int fRowlen = 0;
  std::vector<uint8_t> fBits;
};

}  // namespace glassmere
