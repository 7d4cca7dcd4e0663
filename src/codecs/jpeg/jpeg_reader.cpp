// The JPEG reader: libjpeg decodes, this file chooses the settings, maps the
// decoded rows to pixel formats and fills the parameter record.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "codecs/jpeg/jpeg.h"
#include "codecs/jpeg/jpeg_adapter.h"
#include "codecs/jpeg/jpeg_metadata.h"
#include "codecs/tiff/tiff_exif.h"
#include "base/checked_math.h"
#include "proc/transform.h"

namespace glassmere {

namespace {

// FindStart reads this many plus two bytes, so a marker starting at the last position can still be
// compared in full.
constexpr int kStartSearch = 150;  // positions tried for the start marker

// Everything libjpeg touches, in one plain block: the library keeps pointers
// into it, and the protected calls below see it only through a void pointer.
struct TDecoder {
  jpeg_decompress_struct cinfo;
  TJpegErrorMgr err;
  TJpegSourceMgr src;
  // Source for a separate stream that holds only tables; it is read before the image stream.
  TJpegSourceMgr tableSrc;
  // Where libjpeg puts the next scanline; it is set before each BodyReadRow.
  JSAMPROW row;
  // Rows returned by the last jpeg_read_scanlines call, 0 when none came.
  JDIMENSION rowsRead;
};

// --- the bodies of the protected calls (no C++ objects with destructors) ----

void BodyCreate(void* context) {
  auto* d = static_cast<TDecoder*>(context);
  jpeg_create_decompress(&d->cinfo);
  // Saving COM and all sixteen APPn markers, up to 0xFFFF bytes each, fills cinfo.marker_list.
  // ReadJPEGStream copies that list into the parameter record after decoding.
  jpeg_save_markers(&d->cinfo, JPEG_COM, 0xFFFF);
  for (int i = 0; i < 16; ++i) jpeg_save_markers(&d->cinfo, JPEG_APP0 + i, 0xFFFF);
}

void BodyReadTables(void* context) {
  auto* d = static_cast<TDecoder*>(context);
  d->cinfo.src = &d->tableSrc.pub;
  // FALSE lets this stream hold tables without an image.
  jpeg_read_header(&d->cinfo, FALSE);
}

void BodyReadHeader(void* context) {
  auto* d = static_cast<TDecoder*>(context);
  d->cinfo.src = &d->src.pub;
  // The source is switched back from the tables stream, and TRUE requires an image to follow.
  jpeg_read_header(&d->cinfo, TRUE);
}

void BodyStart(void* context) { jpeg_start_decompress(&static_cast<TDecoder*>(context)->cinfo); }

void BodyReadRow(void* context) {
  auto* d = static_cast<TDecoder*>(context);
  // Asks for one row; a rowsRead of 0 means the library returned none.
  d->rowsRead = jpeg_read_scanlines(&d->cinfo, &d->row, 1);
}

void BodyFinish(void* context) { jpeg_finish_decompress(&static_cast<TDecoder*>(context)->cinfo); }

// --- helpers -----------------------------------------------------------------

// The position of 0xFF 0xD8 0xFF among the first kStartSearch positions, or -1.
int64_t FindStart(TStream& stream) {
  // The peek is undone so the caller's offset is unchanged; the returned position is absolute.
  const int64_t start = stream.Position();
  uint8_t head[kStartSearch + 2];
  const int64_t got = stream.Read(head, sizeof(head));
  stream.SetPosition(start);
  // i + 2 < got keeps all three bytes inside what was read: with got = 3 only i = 0 is tried.
  for (int64_t i = 0; i + 2 < got && i < kStartSearch; ++i)
    if (head[i] == 0xFF && head[i + 1] == 0xD8 && head[i + 2] == 0xFF) return start + i;
  return -1;
}

// Walks the marker segments from the stream's position and gathers the APP2
// payloads that hold ICC profile chunks; the position is restored.
std::vector<std::vector<uint8_t>> CollectICCChunks(TStream& stream) {
  const int64_t start = stream.Position();
  std::vector<std::vector<uint8_t>> chunks;
  {
    TBufferedReadStream in(stream, 8192);
    auto byte = [&](int& value) {
      uint8_t b;
      if (in.Read(&b, 1) != 1) return false;
      value = b;
      return true;
    };
    // Collecting stops once as many chunks are held as the latest chunk announces.
    int announced = 0;
    int value = 0;
    while (byte(value)) {
      if (value != 0xFF) continue;
      int code = 0;
      if (!byte(code)) break;
      // Fill bytes 0xFF before a code are skipped.
      while (code == 0xFF)
        if (!byte(code)) break;
      if (code == 0xFF) break;
      // Codes up to 0xBF, 0x00 included, and the standalone markers 0xD0 to 0xD8 carry no length,
      // so scanning resumes.
      if (code <= 0xBF || (code >= 0xD0 && code <= 0xD8)) continue;
      // Frame headers are 0xC0 to 0xCF except 0xC4, 0xC8 and 0xCC; the search ends at the first
      // one or at 0xD9.
      const bool sof = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
      if (sof || code == 0xD9) break;
      int hi = 0, lo = 0;
      if (!byte(hi) || !byte(lo)) break;
      // The length counts its own two bytes, so the payload is length - 2; a value below 2 ends
      // the walk.
      const int length = (hi << 8) | lo;
      if (length < 2) break;
      if (code != 0xE2) {
        in.Seek(length - 2, soCurrent);
        continue;
      }
      std::vector<uint8_t> data(size_t(length - 2));
      if (!in.ReadExact(data.data(), int64_t(data.size()))) break;
      if (data.size() >= 14 && std::memcmp(data.data(), "ICC_PROFILE", 11) == 0) {
        announced = data[13];
        chunks.push_back(std::move(data));
        // With an announced count of 0, the search stops after that chunk.
        if (int(chunks.size()) >= announced) break;
      }
    }
  }
  // The position goes back to the start marker, where libjpeg will begin reading.
  stream.SetPosition(start);
  return chunks;
}

int ClampedTrunc(double value) {
  // NaN, infinities and values of 0 or less give 0; 299.9 gives 299, and 3e9 gives 2147483647.
  if (!std::isfinite(value) || value <= 0) return 0;
  return value >= 2147483647.0 ? 2147483647 : int(value);
}

// The metadata held in the saved markers: IPTC, EXIF (with its thumbnail and
// the resolution fallback), XMP.
void ReadMarkerMetadata(TIOParamsVals& params) {
  const TIOMarkerList& markers = params.fJPEG_MarkerList;
  for (const TIOMarker& m : markers) {
    // The first APP13 whose IPTC parses wins.
    if (m.Marker == kMarkerAPP13 && ReadIPTCFromAPP13(m.Data, params.fIPTC_Info)) break;
  }
  for (const TIOMarker& m : markers) {
    if (m.Marker != kMarkerAPP1 || !IsEXIFMarker(m.Data) || m.Data.size() < 6) continue;
    std::vector<uint8_t> thumbnail;
    // The block handed to ReadEXIFBlock starts after the payload's first 6 bytes.
    if (!ReadEXIFBlock(std::span<const uint8_t>(m.Data).subspan(6), params, &thumbnail)) continue;
    if (!thumbnail.empty()) {
      auto bitmap = std::make_unique<TPxBitmap>();
      // DecodeJPEGFromMemory turns metadata reading off, so decoding the thumbnail does not lead
      // back here.
      if (DecodeJPEGFromMemory(thumbnail, *bitmap)) params.fEXIF_Bitmap = std::move(bitmap);
    }
    // EXIF resolution replaces the JFIF density only when both are 1. Unit 3 is per centimetre:
    // 118.11 × 2.54 = 299.99, which becomes 299.
    if (params.fDpiX == 1 && params.fDpiY == 1) {
      const double k = params.fEXIF_ResolutionUnit == 3 ? 2.54 : 1.0;
      params.fDpiX = ClampedTrunc(params.fEXIF_XResolution * k);
      params.fDpiY = ClampedTrunc(params.fEXIF_YResolution * k);
    }
    // Only the first EXIF marker that parses is used.
    break;
  }
  for (const TIOMarker& m : markers) {
    if (m.Marker == kMarkerAPP1 && IsXMPMarker(m.Data)) {
      params.fXMP_Info = XMPPacketOf(m.Data);
      break;
    }
  }
}

int ScaleDenominator(const TIOParamsVals& params, int width, int height) {
  // AUTOCALC takes the largest of 8, 4 and 2 whose reduced size still covers the requested size.
  // For 4000 × 3000 and a request of 800 × 600 it gives 4, since 4000 / 8 = 500 is too narrow.
  // With no request it gives 1.
  switch (params.fJPEG_Scale) {
    case ioJPEG_HALF: return 2;
    case ioJPEG_QUARTER: return 4;
    case ioJPEG_EIGHTH: return 8;
    case ioJPEG_AUTOCALC:
      if (params.fWidth > 0 && params.fHeight > 0) {
        for (int d : {8, 4, 2})
          if (width / d >= params.fWidth && height / d >= params.fHeight) return d;
      }
      return 1;
    default: return 1;
  }
}

// Frees the library's structures however the read ends.
struct TDecoderOwner {
  std::unique_ptr<TDecoder> d = std::make_unique<TDecoder>();
  // Guards jpeg_destroy_decompress so it runs only for a struct that jpeg_create_decompress set
  // up.
  bool created = false;
  ~TDecoderOwner() {
    if (created) jpeg_destroy_decompress(&d->cinfo);
  }
};

}  // namespace

int ReadJPEGStream(TStream& stream, TStream* tables, TPxBitmap& bitmap, const TJPEGReadOptions& options,
                   TProgressRec& progress, TIOParamsVals& params) {
  const bool native = options.Native, preview = options.Preview;
  if (params.fJPEG_GetExifThumbnail) {
    // Read the parameters (and so the EXIF thumbnail) first; the thumbnail
    // stands in for the image when there is one.
    const int64_t start = stream.Position();
    const int width = params.fWidth, height = params.fHeight;
    // Cleared so the nested call does not take this branch again; it is set back afterwards.
    params.fJPEG_GetExifThumbnail = false;
    TJPEGReadOptions header = options;
    header.ReadMetadata = true;
    // Preview makes the nested call stop after the header, so only the parameters and markers are
    // read.
    header.Preview = true;
    ReadJPEGStream(stream, tables, bitmap, header, progress, params);
    params.fJPEG_GetExifThumbnail = true;
    if (params.fEXIF_Bitmap && !params.fEXIF_Bitmap->IsEmpty()) {
      bitmap.Assign(*params.fEXIF_Bitmap);
      params.fWidth = bitmap.Width();
      params.fHeight = bitmap.Height();
      return bitmap.Height();
    }
    // The header pass may have set the abort flag; it is cleared before the full decode.
    if (progress.Aborting != nullptr) *progress.Aborting = false;
    stream.SetPosition(start);
    // The preview pass replaced these with the image size; ScaleDenominator reads them as the
    // requested size.
    params.fWidth = width;
    params.fHeight = height;
  }

  params.fJPEG_WarningTot = 0;
  params.fJPEG_WarningCode = 0;
  const int64_t start = FindStart(stream);
  if (start < 0) {
    // The byte count in the message is the smaller of kStartSearch and what remains in the stream.
    progress.Fail(iosCorrupt, "JPEG start of image (FF D8 FF) not found in the first " +
                                  std::to_string(std::min<int64_t>(kStartSearch, stream.Size() - stream.Position())) +
                                  " bytes");
    return 0;
  }
  stream.SetPosition(start);

  bool iccApplied = false;  // colour management of JPEG input is off
  if (options.ReadICC) {
    // CollectICCChunks leaves the stream at the start marker again, so libjpeg still reads from
    // there.
    const auto profile = JoinICCChunks(CollectICCChunks(stream));
    if (!profile.empty()) params.fInputICC = profile;
  }

  TDecoderOwner owner;
  TDecoder* d = owner.d.get();
  bool localAbort = false;
  // With no caller flag, a local one receives aborts from the error and source managers.
  bool* aborting = progress.Aborting != nullptr ? progress.Aborting : &localAbort;
  d->cinfo.err = JpegInitErrorMgr(d->err, aborting);
  if (!JpegProtectedCall(d->err, BodyCreate, d)) return 0;
  // Set only after creation succeeded, so TDecoderOwner never destroys a struct that was never
  // created.
  owner.created = true;
  JpegAttachSource(&d->cinfo, d->src, stream, aborting);
  if (tables != nullptr) JpegAttachSource(&d->cinfo, d->tableSrc, *tables, aborting);

  bool failed = false;
  int rowsStored = 0;
  std::vector<uint8_t> rowBuffer;
  if (tables != nullptr && !JpegProtectedCall(d->err, BodyReadTables, d)) failed = true;
  if (!failed && !JpegProtectedCall(d->err, BodyReadHeader, d)) failed = true;
  if (!failed && *aborting) failed = true;  // nothing at all could be read
  // The library's own text names what it met ("Bogus marker length").
  const auto libraryFailure = [&] { progress.Fail(iosCorrupt, std::string("JPEG: ") + d->err.message); };
  if (failed) {
    // A message left by the library is reported before the truncation failure.
    if (d->err.message[0] != 0) libraryFailure();
    progress.Fail(iosTruncated, "JPEG data ends before the frame header");
  }

  jpeg_decompress_struct& ci = d->cinfo;
  // The default is libjpeg's blue-green-red output, the byte order of px24RGB rows. Native
  // grayscale, raw YCbCr and CMYK or YCCK sources change it below.
  J_COLOR_SPACE outSpace = JCS_EXT_BGR;
  if (!failed) {
    params.SetImageCount(1);
    params.fBitsPerSample = 8;
    switch (ci.jpeg_color_space) {
      case JCS_GRAYSCALE:
        params.fJPEG_ColorSpace = ioJPEG_GRAYLEV;
        params.fSamplesPerPixel = 1;
        outSpace = native ? JCS_GRAYSCALE : JCS_EXT_BGR;
        break;
      case JCS_RGB:
        params.fJPEG_ColorSpace = ioJPEG_RGB;
        params.fSamplesPerPixel = 3;
        break;
      case JCS_YCbCr:
        params.fJPEG_ColorSpace = ioJPEG_YCbCr;
        params.fSamplesPerPixel = 3;
        if (options.RawYCbCr) outSpace = JCS_YCbCr;
        break;
      case JCS_CMYK:
        params.fJPEG_ColorSpace = ioJPEG_CMYK;
        params.fSamplesPerPixel = 4;
        outSpace = JCS_CMYK;
        break;
      case JCS_YCCK:
        params.fJPEG_ColorSpace = ioJPEG_YCbCrK;
        params.fSamplesPerPixel = 4;
        // libjpeg converts YCCK to CMYK on output.
        outSpace = JCS_CMYK;
        break;
      default:
        // Component counts the library cannot name (2, or more than 4): no
        // conversion exists for them, so the file is refused.
        params.fSamplesPerPixel = ci.num_components;
        failed = true;
        progress.Fail(iosUnsupported,
                      "JPEG with " + std::to_string(ci.num_components) + " colour components is not supported");
        *aborting = true;
        break;
    }
    ci.out_color_space = outSpace;
    ci.dct_method = JpegDctMethod(params.fJPEG_DCTMethod);
    // Density unit 2 is dots per centimetre, so 118 becomes int(299.72) = 299. Other units are
    // copied as they are, and 1 × 1 is the value ReadMarkerMetadata replaces from EXIF.
    if (ci.density_unit == 2) {
      params.fDpiX = int(ci.X_density * 2.54);
      params.fDpiY = int(ci.Y_density * 2.54);
    } else {
      params.fDpiX = ci.X_density;
      params.fDpiY = ci.Y_density;
    }
    params.FreeColorMap();
    params.fJPEG_Progressive = jpeg_has_multiple_scans(&ci) != 0;
    params.fOriginalWidth = int(ci.image_width);
    params.fOriginalHeight = int(ci.image_height);
    const int denominator = ScaleDenominator(params, int(ci.image_width), int(ci.image_height));
    ci.scale_num = 1;
    // libjpeg scales by 1 / denominator and rounds the output size up: 1001 / 2 gives 501.
    ci.scale_denom = unsigned(denominator);
    params.fJPEG_Scale_Used = denominator;
    // Preview reports the full size and decodes no pixels, so rowsStored stays 0.
    if (preview) {
      params.fWidth = int(ci.image_width);
      params.fHeight = int(ci.image_height);
    }
  }

  if (!failed && !preview) {
    // The output size must be known before the size check and the allocation.
    jpeg_calc_output_dimensions(&ci);
    if (!ImageSizeAcceptable(ci.output_width, ci.output_height)) {
      failed = true;
      progress.Fail(iosCorrupt, "JPEG size " + std::to_string(ci.output_width) + " x " +
                                    std::to_string(ci.output_height) + " is not allowed");
      *aborting = true;
    }
  }
  if (!failed && !preview) {
    if (!JpegProtectedCall(d->err, BodyStart, d)) {
      failed = true;
      libraryFailure();
    }
  }
  if (!failed && !preview) {
    const int width = int(ci.output_width), height = int(ci.output_height);
    params.fWidth = width;
    params.fHeight = height;
    TPxPixelFormat format = px24RGB;
    // Native mode keeps 1-byte gray or 4-byte CMYK pixels; otherwise CMYK rows pass through
    // rowBuffer and CMYKToRGB.
    if (native && outSpace == JCS_GRAYSCALE) format = px8g;
    if (native && outSpace == JCS_CMYK) format = pxCMYK;
    const bool cmykToRGB = outSpace == JCS_CMYK && format == px24RGB;
    if (!bitmap.Allocate(width, height, format)) {
      failed = true;
      progress.Fail(iosTooLarge, "JPEG image of " + std::to_string(width) + " x " + std::to_string(height) +
                                     " pixels cannot be allocated");
      *aborting = true;
    } else {
      // Rows the decoder never reaches stay 0.
      for (int y = 0; y < height; ++y) std::memset(bitmap.ScanLine(y), 0, size_t(bitmap.RowLen()));
      if (cmykToRGB) rowBuffer.resize(size_t(width) * 4);
      // A negative MaxRows means all rows; 50 on a 600-row image stops after 50.
      const int wanted = options.MaxRows < 0 ? height : std::min(options.MaxRows, height);
      // per1 is the percent per row: 400 rows give 0.25.
      progress.per1 = 100.0 / height;
      progress.val = 0;
      while (ci.output_scanline < ci.output_height && rowsStored < wanted && !*aborting) {
        uint8_t* target = bitmap.ScanLine(rowsStored);
        d->row = cmykToRGB ? rowBuffer.data() : target;
        d->rowsRead = 0;
        if (!JpegProtectedCall(d->err, BodyReadRow, d)) {
          failed = true;
          libraryFailure();
          break;
        }
        if (d->rowsRead == 0) break;
        if (cmykToRGB) {
          auto* out = reinterpret_cast<TRGB*>(target);
          const uint8_t* in = rowBuffer.data();
          for (int x = 0; x < width; ++x, in += 4) {
            if (options.InvertCMYK) {
              // InvertCMYK flips each component first: a stored 255 is passed as 0.
              out[x] = CMYKToRGB(uint8_t(255 - in[0]), uint8_t(255 - in[1]), uint8_t(255 - in[2]), uint8_t(255 - in[3]));
            } else {
              out[x] = CMYKToRGB(in[0], in[1], in[2], in[3]);
            }
          }
        }
        ++rowsStored;
        progress.val += int(d->rowsRead);
        progress.Report(int(progress.val * progress.per1));
      }
      // Fewer rows than wanted, from a read error, the end of the data or an abort, is reported as
      // truncation; rows already stored stay.
      if (rowsStored < wanted)
        progress.Fail(iosTruncated,
                      "JPEG data ends at row " + std::to_string(rowsStored) + " of " + std::to_string(height));
    }
  }

  // Markers, whether or not the decoding succeeded.
  params.fJPEG_MarkerList.clear();
  bool firstAPP0 = true;
  // marker_list is read only from a created struct. The first APP0 is left out, and any later APP0
  // markers are kept.
  for (jpeg_saved_marker_ptr m = owner.created ? ci.marker_list : nullptr; m != nullptr; m = m->next) {
    if (m->marker == JPEG_APP0 && firstAPP0) {
      firstAPP0 = false;
      continue;
    }
    TIOMarker marker;
    marker.Marker = m->marker;
    marker.Data.assign(m->data, m->data + m->data_length);
    params.fJPEG_MarkerList.push_back(std::move(marker));
  }
  if (options.DropICCMarkers && iccApplied) {
    auto& list = params.fJPEG_MarkerList;
    list.erase(std::remove_if(list.begin(), list.end(), [](const TIOMarker& m) { return m.Marker == kMarkerAPP2; }),
               list.end());
  }
  if (!failed && !preview && !*aborting) {
    d->err.aborting = nullptr;
    JpegProtectedCall(d->err, BodyFinish, d);  // an error here changes nothing
  }
  const int warnings = int(d->err.pub.num_warnings);
  const int lastWarning = d->err.lastWarning;
  jpeg_destroy_decompress(&ci);
  // Cleared so TDecoderOwner does not destroy the struct a second time.
  owner.created = false;
  // The zeroed warning fields are replaced only when warnings occurred.
  if (warnings > 0) {
    params.fJPEG_WarningTot = warnings;
    params.fJPEG_WarningCode = lastWarning;
  }
  // Runs after the marker list is filled, and may replace the dpi set from the frame header.
  if (options.ReadMetadata) ReadMarkerMetadata(params);
  // Orientations 2 to 8 are applied to the pixels, and the record is reset to 1 so they are not
  // applied again. Width and height are read back because a turn can swap them.
  if (params.fJPEG_EnableAdjustOrientation && !preview && rowsStored > 0 && params.fEXIF_Orientation >= 2 &&
      params.fEXIF_Orientation <= 8) {
    AdjustOrientation(bitmap, params.fEXIF_Orientation);
    params.fEXIF_Orientation = 1;
    params.fWidth = bitmap.Width();
    params.fHeight = bitmap.Height();
  }
  // Returns the number of rows stored: 0 for a preview or a failure before decoding.
  return rowsStored;
}

}  // namespace glassmere
