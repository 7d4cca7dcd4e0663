#include "image/resample.h"

#include <cstring>
#include <vector>

namespace glassmere {

namespace {

void ResampleInto(const TPxBitmap& source, TPxBitmap& dest) {
  const int sw = source.Width(), sh = source.Height();
  const int dw = dest.Width(), dh = dest.Height();
  std::vector<int> columns(static_cast<size_t>(dw));
  for (int x = 0; x < dw; ++x) columns[size_t(x)] = int((int64_t(x) * 2 + 1) * sw / (int64_t(dw) * 2));
  const bool bits = source.PixelFormat() == px1g;
  const int bytesPerPixel = source.BitCount() / 8;
  for (int y = 0; y < dh; ++y) {
    const int sy = int((int64_t(y) * 2 + 1) * sh / (int64_t(dh) * 2));
    const uint8_t* in = source.ScanLine(sy);
    uint8_t* out = dest.ScanLine(y);
    if (bits) {
      std::memset(out, 0, size_t(dest.RowLen()));
      for (int x = 0; x < dw; ++x) {
        const int sx = columns[size_t(x)];
        if (in[sx >> 3] & (0x80 >> (sx & 7))) out[x >> 3] |= uint8_t(0x80 >> (x & 7));
      }
    } else {
      for (int x = 0; x < dw; ++x) {
        std::memcpy(out + size_t(x) * bytesPerPixel, in + size_t(columns[size_t(x)]) * bytesPerPixel,
                    size_t(bytesPerPixel));
      }
    }
  }
}

}  // namespace

void ResampleNearest(TPxBitmap& image, int width, int height) {
  if (image.IsEmpty() || width < 1 || height < 1) return;
  if (width == image.Width() && height == image.Height()) return;
  TPxBitmap source;
  source.Assign(image);
  image.FreeImage(true);
  if (!image.Allocate(width, height, source.PixelFormat())) return;
  source.CopyPaletteTo(image);
  ResampleInto(source, image);
  if (const TPxBitmap* alpha = source.AlphaChannelIfAny()) {
    ResampleInto(*alpha, image.AlphaChannel());
    image.AlphaChannel().SyncFull();
  }
}

}  // namespace glassmere
