/*
 * Reads a just-written image file back and compares it pixel by pixel with the bitmap that was
 * meant to be written. CheckSavedFile picks the format from the lowercase extension and skips
 * JPEG. It loads the file through TImageIO and hands both bitmaps to CompareImages, which fills a
 * TSaveCheck with the result, the count of differing pixels and a message naming the first one.
 * When a GIF differs, CountColours and HasPartialAlpha add a reason to the message if the meant
 * image has more colours than the palette can hold or any partial alpha.
 */
#include "io/save_check.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "io/image_io.h"

namespace glassmere {
namespace {

// Gives 255 (opaque) when there is no alpha channel or the point lies outside it, so an image
// without alpha compares as fully opaque.
uint8_t AlphaAt(const TPxBitmap* alpha, int x, int y) {
  return alpha != nullptr && x < alpha->Width() && y < alpha->Height() ? alpha->ScanLine(y)[x] : 255;
}

std::string Describe(TRGB c, uint8_t a) {
  return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + " alpha " +
         std::to_string(a);
}

// Distinct colours of the image, counted up to `limit` + 1.
int CountColours(const TPxBitmap& image, int limit) {
  // 2^24 colours need 2^24 bits, held in 2^18 64-bit words (2 MiB): the top 18 bits of v pick the
  // word and the low 6 bits pick the bit in it.
  std::vector<uint64_t> seen(size_t(1) << 18, 0);  // one bit per 24-bit colour
  int count = 0;
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x) {
      const TRGB c = image.GetPixelRGB(x, y);
      const uint32_t v = uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
      uint64_t& word = seen[v >> 6];
      const uint64_t bit = uint64_t(1) << (v & 63);
      if ((word & bit) != 0) continue;
      word |= bit;
      // Stops at limit + 1, so a caller only needs to test "> limit" and a large image is not
      // scanned to the end: with limit 256 the scan ends at the 257th new colour.
      if (++count > limit) return count;
    }
  }
  return count;
}

bool HasPartialAlpha(const TPxBitmap& image) {
  const TPxBitmap* alpha = image.AlphaChannelIfAny();
  if (alpha == nullptr) return false;
  for (int y = 0; y < alpha->Height(); ++y) {
    const uint8_t* a = alpha->ScanLine(y);
    // Partial means any value from 1 to 254; 0 and 255 are what a single transparent GIF index can
    // keep.
    if (std::any_of(a, a + alpha->Width(), [](uint8_t v) { return v != 0 && v != 255; })) return true;
  }
  return false;
}

}  // namespace

TSaveCheck CompareImages(const TPxBitmap& meant, const TPxBitmap& written) {
  TSaveCheck check;
  if (meant.Width() != written.Width() || meant.Height() != written.Height()) {
    check.Result = scDiffers;
    // With different sizes every meant pixel counts as differing, e.g. a meant 100 x 50 image
    // gives 5000; a negative size counts as 0.
    check.DifferentPixels = uint64_t(std::max(0, meant.Width())) * uint64_t(std::max(0, meant.Height()));
    check.Message = "The file holds a " + std::to_string(written.Width()) + " x " +
                    std::to_string(written.Height()) + " image instead of " + std::to_string(meant.Width()) +
                    " x " + std::to_string(meant.Height()) + ".";
    return check;
  }
  const TPxBitmap* meantAlpha = meant.AlphaChannelIfAny();
  const TPxBitmap* writtenAlpha = written.AlphaChannelIfAny();
  for (int y = 0; y < meant.Height(); ++y) {
    for (int x = 0; x < meant.Width(); ++x) {
      const uint8_t a = AlphaAt(meantAlpha, x, y);
      const uint8_t b = AlphaAt(writtenAlpha, x, y);
      // Both pixels are invisible, so their colours are not compared.
      if (a == 0 && b == 0) continue;
      const TRGB c = meant.GetPixelRGB(x, y);
      const TRGB d = written.GetPixelRGB(x, y);
      if (a == b && c.r == d.r && c.g == d.g && c.b == d.b) continue;
      // Only the first difference is described; the count keeps growing past it.
      if (check.DifferentPixels++ == 0) {
        check.Message = "pixel " + std::to_string(x) + "," + std::to_string(y) + " was meant to be " +
                        Describe(c, a) + " and reads back as " + Describe(d, b);
      }
    }
  }
  if (check.DifferentPixels == 0) {
    check.Result = scSame;
    return check;
  }
  check.Result = scDiffers;
  // Gives, for example, "3 pixels differ; the first, pixel 4,7 was meant to be 255,0,0 alpha 255
  // and reads back as 254,0,0 alpha 255."
  check.Message = std::to_string(check.DifferentPixels) + " pixels differ; the first, " + check.Message + ".";
  return check;
}

TSaveCheck CheckSavedFile(const std::filesystem::path& fileName, const TPxBitmap& meant) {
  const std::string ext = ExtractLowerExtension(fileName.string());
  const TPxFileFormatInfo* format = FindFormatByExtension(ext);
  TSaveCheck check;
  // The format is known by extension only; an unknown extension still goes on to the load below.
  if (format != nullptr && format->FileType == ftJPEG) {
    check.Result = scSkipped;
    check.Message = "JPEG is lossy; nothing to compare.";
    return check;
  }
  TPxBitmap written;
  TImageIO io(&written);
  try {
    io.LoadFromFile(fileName);
  } catch (const std::exception& error) {
    check.Result = scUnreadable;
    check.Message = std::string("It cannot be read back: ") + error.what();
    return check;
  }
  // A load that throws nothing can still fail by setting fAborting or by leaving the bitmap empty;
  // Failure's message is used when it has one.
  if (io.fAborting || written.IsEmpty()) {
    check.Result = scUnreadable;
    check.Message = "It cannot be read back: " +
                    (io.Failure().Message.empty() ? std::string("no image") : io.Failure().Message);
    return check;
  }
  check = CompareImages(meant, written);
  if (check.Result == scDiffers && format != nullptr && format->FileType == ftGIF) {
    // One index is kept for transparency when the image has any.
    const int room = meant.HasAlphaChannel() ? 255 : 256;
    if (CountColours(meant, room) > room) {
      check.Message += " GIF keeps at most 256 colours; the image has more.";
    }
    if (HasPartialAlpha(meant)) check.Message += " GIF keeps no partial transparency.";
  }
  return check;
}

}  // namespace glassmere
