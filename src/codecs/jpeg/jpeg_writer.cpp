// The JPEG writer: libjpeg encodes; this file sets the options from the
// parameter record, writes the kept markers and hands the rows over.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "codecs/jpeg/jpeg.h"
#include "codecs/jpeg/jpeg_adapter.h"
#include "codecs/jpeg/jpeg_metadata.h"
#include "codecs/tiff/tiff_exif.h"

namespace glassmere {

namespace {

struct TEncoder {
  jpeg_compress_struct cinfo;
  TJpegErrorMgr err;
  TJpegDestMgr dest;
  // Arguments of the protected calls.
  TIOJPEGColorspace colorSpace;
  int quality;
  // Points into the sorted copy of the marker list during each BodyMarker call.
  const TIOMarker* marker;
  JSAMPROW row;
  // Rows accepted by the last jpeg_write_scanlines call.
  JDIMENSION rowsWritten;
};

void BodyCreate(void* context) { jpeg_create_compress(&static_cast<TEncoder*>(context)->cinfo); }

void BodySetup(void* context) {
  auto* e = static_cast<TEncoder*>(context);
  jpeg_compress_struct& ci = e->cinfo;
  // jpeg_set_defaults resets every setting, so it must come before the colour space and the
  // options set later.
  jpeg_set_defaults(&ci);
  switch (e->colorSpace) {
    case ioJPEG_RGB: jpeg_set_colorspace(&ci, JCS_RGB); break;
    case ioJPEG_GRAYLEV: jpeg_set_colorspace(&ci, JCS_GRAYSCALE); break;
    case ioJPEG_CMYK: jpeg_set_colorspace(&ci, JCS_CMYK); break;
    case ioJPEG_YCbCrK: jpeg_set_colorspace(&ci, JCS_YCCK); break;
    // Any other value, ioJPEG_YCbCr among them, writes YCbCr.
    default: jpeg_set_colorspace(&ci, JCS_YCbCr); break;
  }
}

void BodyQuality(void* context) {
  auto* e = static_cast<TEncoder*>(context);
  // TRUE limits the quantization table entries to 8 bits.
  jpeg_set_quality(&e->cinfo, e->quality, TRUE);
}

void BodyProgression(void* context) { jpeg_simple_progression(&static_cast<TEncoder*>(context)->cinfo); }

// TRUE writes complete tables. Markers may be written only after this call and before the first
// row, which fixes the order below.
void BodyStart(void* context) { jpeg_start_compress(&static_cast<TEncoder*>(context)->cinfo, TRUE); }

void BodyMarker(void* context) {
  auto* e = static_cast<TEncoder*>(context);
  jpeg_write_marker(&e->cinfo, e->marker->Marker, e->marker->Data.data(), unsigned(e->marker->Data.size()));
}

void BodyRow(void* context) {
  auto* e = static_cast<TEncoder*>(context);
  e->rowsWritten = jpeg_write_scanlines(&e->cinfo, &e->row, 1);
}

void BodyFinish(void* context) { jpeg_finish_compress(&static_cast<TEncoder*>(context)->cinfo); }

struct TEncoderOwner {
  std::unique_ptr<TEncoder> e = std::make_unique<TEncoder>();
  bool created = false;
  ~TEncoderOwner() {
    if (created) jpeg_destroy_compress(&e->cinfo);
  }
};

}  // namespace

void WriteJPEGStream(TStream& stream, const TPxBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  // Empty or zero-sized bitmaps abort without writing anything.
  if (bitmap.Width() <= 0 || bitmap.Height() <= 0 || bitmap.IsEmpty()) {
    progress.Abort();
    return;
  }
  // The caller's image is never changed: other formats are converted on a copy.
  std::unique_ptr<TPxBitmap> copy;
  const TPxBitmap* image = &bitmap;
  if (bitmap.PixelFormat() != px24RGB) {
    copy = std::make_unique<TPxBitmap>();
    copy->AssignImage(bitmap);
    copy->SetPixelFormat(px24RGB);
    // A conversion that did not reach px24RGB aborts.
    if (copy->PixelFormat() != px24RGB || copy->IsEmpty()) {
      progress.Abort();
      return;
    }
    image = copy.get();
  }

  bool localAbort = false;
  bool* aborting = progress.Aborting != nullptr ? progress.Aborting : &localAbort;
  TEncoderOwner owner;
  TEncoder* e = owner.e.get();
  e->cinfo.err = JpegInitErrorMgr(e->err, aborting);
  bool ok = JpegProtectedCall(e->err, BodyCreate, e);
  owner.created = ok;
  if (ok) JpegAttachDest(&e->cinfo, e->dest, stream, aborting);
  // An abort already flagged ends here, and TEncoderOwner destroys the struct.
  if (ok && *aborting) return;

  jpeg_compress_struct& ci = e->cinfo;
  const TIOJPEGColorspace space = params.fJPEG_ColorSpace;
  // YCbCrK input is also supplied as CMYK; the library converts it to the YCCK chosen in
  // BodySetup.
  const bool cmykInput = space == ioJPEG_CMYK || space == ioJPEG_YCbCrK;
  if (ok) {
    ci.image_width = JDIMENSION(image->Width());
    ci.image_height = JDIMENSION(image->Height());
    // Rows go in as they are stored (blue, green, red); the library does the
    // colour conversion and the component order itself.
    ci.input_components = cmykInput ? 4 : 3;
    ci.in_color_space = cmykInput ? JCS_CMYK : JCS_EXT_BGR;
    e->colorSpace = space;
    ok = JpegProtectedCall(e->err, BodySetup, e);
  }
  if (ok) {
    // Density unit 1 is dots per inch. A dpi of 0 uses DefaultDpi, and values are clamped to the
    // 16-bit field: 70000 becomes 65535.
    auto density = [](int dpi) { return UINT16(std::clamp(dpi == 0 ? DefaultDpi() : dpi, 1, 65535)); };
    ci.density_unit = 1;
    ci.X_density = density(params.fDpiX);
    ci.Y_density = density(params.fDpiY);
    ci.dct_method = JpegDctMethod(params.fJPEG_DCTMethod);
    ci.optimize_coding = params.fJPEG_OptimalHuffman ? TRUE : FALSE;
    ci.smoothing_factor = std::clamp(params.fJPEG_Smooth, 0, 100);
    // Quality is clamped to 1 to 100, and smoothing to 0 to 100 above.
    e->quality = std::clamp(params.fJPEG_Quality, 1, 100);
    ok = JpegProtectedCall(e->err, BodyQuality, e);
  }
  if (ok) {
    if (space == ioJPEG_YCbCr || space == ioJPEG_RGB) {
      // Sampling factors only matter for YCbCr; RGB stays 1 x 1.
      int h = 1, v = 1;
      // The first component gets 2 × 1 or 2 × 2 factors while the chroma components stay 1 × 1, so
      // chroma is halved across or both ways.
      if (space == ioJPEG_YCbCr && params.fJPEG_CromaSubsampling == ioJPEG_MEDIUM) h = 2;
      if (space == ioJPEG_YCbCr && params.fJPEG_CromaSubsampling == ioJPEG_HIGH) h = 2, v = 2;
      ci.comp_info[0].h_samp_factor = h;
      ci.comp_info[0].v_samp_factor = v;
      for (int c = 1; c < 3; ++c) ci.comp_info[c].h_samp_factor = ci.comp_info[c].v_samp_factor = 1;
    }
    // For CMYK output the JFIF header is requested as well.
    if (space == ioJPEG_CMYK) ci.write_JFIF_header = TRUE;
    if (params.fJPEG_Progressive) ok = JpegProtectedCall(e->err, BodyProgression, e);
  }
  if (ok) ok = JpegProtectedCall(e->err, BodyStart, e);
  if (ok) {
    // Sorting a copy leaves the record's order untouched; an EXIF APP1 goes first in its group.
    TIOMarkerList markers = params.fJPEG_MarkerList;
    SortMarkerList(markers);
    for (const TIOMarker& marker : markers) {
      // The library writes the Adobe marker itself; a marker longer than a
      // segment can hold cannot be written.
      if (marker.Marker == kMarkerAPP14 || marker.Data.size() > 65533) continue;
      e->marker = &marker;
      if (!(ok = JpegProtectedCall(e->err, BodyMarker, e))) break;
    }
  }
  if (ok) {
    // This buffer is used only for CMYK input, at four bytes per pixel.
    std::vector<uint8_t> rowBuffer(cmykInput ? size_t(image->Width()) * 4 : 0);
    const int height = image->Height();
    int done = 0;
    while (done < height && !*aborting) {
      const uint8_t* row = image->ScanLine(done);
      if (cmykInput) {
        const auto* in = reinterpret_cast<const TRGB*>(row);
        uint8_t* out = rowBuffer.data();
        for (int x = 0; x < image->Width(); ++x, out += 4) RGBToCMYK(in[x], out[0], out[1], out[2], out[3]);
        e->row = rowBuffer.data();
      } else {
        e->row = const_cast<uint8_t*>(row);  // the library only reads input rows
      }
      if (!(ok = JpegProtectedCall(e->err, BodyRow, e))) break;
      // A call that accepts no row ends the loop instead of repeating it.
      if (e->rowsWritten == 0) break;
      done += int(e->rowsWritten);
      // The 64-bit product avoids int overflow: 30 000 000 rows times 100 exceeds 2^31.
      progress.Report(int(int64_t(done) * 100 / height));
    }
  }
  // Finishes only when every step succeeded and no abort was flagged; an abort returns without an
  // exception and leaves the struct to TEncoderOwner.
  if (ok && !*aborting) ok = JpegProtectedCall(e->err, BodyFinish, e);
  if (!ok) {
    // The text is copied before the struct is destroyed, and created is cleared so the owner does
    // not destroy it again. "Corrupted" is used when the library gave no message.
    const std::string message = e->err.message;
    *aborting = true;
    jpeg_destroy_compress(&e->cinfo);
    owner.created = false;
    throw EJPEGError(message.empty() ? std::string("Corrupted") : message);
  }
}

// --- in-memory helpers -----------------------------------------------------------

bool EncodeJPEGToMemory(const TPxBitmap& bitmap, TIOParamsVals& params, std::vector<uint8_t>& out,
                        std::string* error) {
  // Cleared first so out is empty on every false return.
  out.clear();
  TMemoryStream stream;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  // Exceptions from the writer become false, with their text put in error when one is given.
  try {
    WriteJPEGStream(stream, bitmap, params, progress);
  } catch (const std::exception& e) {
    if (error != nullptr) *error = e.what();
    return false;
  }
  if (aborting) return false;
  out = std::move(stream.Data());
  return true;
}

bool EncodeJPEGToMemory(const TPxBitmap& bitmap, int quality, std::vector<uint8_t>& out) {
  TIOParamsVals params;
  params.fJPEG_Quality = quality;
  // A dpi of 0 makes the writer use DefaultDpi.
  params.fDpiX = params.fDpiY = 0;
  return EncodeJPEGToMemory(bitmap, params, out);
}

bool DecodeJPEGFromMemory(std::span<const uint8_t> data, TPxBitmap& bitmap) {
  TIOParamsVals params;
  TMemoryStream stream(data.data(), data.size());
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  TJPEGReadOptions options;
  // ICC and metadata reading are off, so decoding an EXIF thumbnail does not reenter
  // ReadMarkerMetadata.
  options.ReadICC = false;
  options.DropICCMarkers = false;
  options.ReadMetadata = false;
  ReadJPEGStream(stream, nullptr, bitmap, options, progress, params);
  // Success needs no abort and a non-empty bitmap.
  return !aborting && !bitmap.IsEmpty();
}

bool TestJPEGStream(TStream& stream) {
  const int64_t start = stream.Position();
  uint8_t head[3] = {};
  const int64_t got = stream.Read(head, 3);
  stream.SetPosition(start);
  // Only the current position is checked, unlike FindStart, which tries kStartSearch positions.
  return got == 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

// --- metadata markers before a save ----------------------------------------------

void RefreshJPEGMetadataMarkers(TIOParamsVals& params) {
  TIOMarkerList& markers = params.fJPEG_MarkerList;
  auto findMarker = [&](auto predicate) { return std::find_if(markers.begin(), markers.end(), predicate); };

  // The resolution resource of the Photoshop block follows the record.
  auto app13 = findMarker([](const TIOMarker& m) { return m.Marker == kMarkerAPP13; });
  // The resolution resource is rewritten with the current dpi when present; a block without one
  // stays as it is.
  if (app13 != markers.end()) RewriteAPP13Resolution(app13->Data, params.fDpiX, params.fDpiY);

  // IPTC: rebuilt when the list differs from what the file held, or when it
  // holds records and there are no markers yet. Only the IPTC resource of the
  // Photoshop block is replaced; its other resources stay.
  TIPTCList fileIPTC;
  // Without APP13, fileIPTC stays empty, so any records in the parameter record count as changed.
  if (app13 != markers.end()) ReadIPTCFromAPP13(app13->Data, fileIPTC);
  const bool changed = fileIPTC != params.fIPTC_Info;
  if (changed || (!params.fIPTC_Info.empty() && markers.empty())) {
    std::vector<TPhotoshopResource> resources;
    if (app13 != markers.end()) ParsePhotoshopResources(app13->Data, resources);
    // Other resources are kept, and the rebuilt IPTC resource is put first.
    std::erase_if(resources, [](const TPhotoshopResource& r) { return r.Id == 0x0404; });
    if (!params.fIPTC_Info.empty()) {
      TPhotoshopResource iptc;
      iptc.Id = 0x0404;
      iptc.Data = BuildIPTCDataSets(params.fIPTC_Info);
      resources.insert(resources.begin(), std::move(iptc));
    }
    // With no resources left the APP13 marker is removed; when there was none, a new one is
    // appended.
    if (resources.empty()) {
      if (app13 != markers.end()) markers.erase(app13);
    } else if (app13 != markers.end()) {
      app13->Data = BuildPhotoshopResources(resources);
    } else {
      markers.push_back(TIOMarker{kMarkerAPP13, BuildPhotoshopResources(resources)});
    }
  }

  // EXIF: rebuilt from the record's fields.
  if (params.fEXIF_HasEXIFData) {
    std::vector<uint8_t> thumbnail;
    if (params.fEXIF_Bitmap && !params.fEXIF_Bitmap->IsEmpty())
      EncodeJPEGToMemory(*params.fEXIF_Bitmap, 80, thumbnail);
    std::vector<uint8_t> block = BuildEXIFBlock(params, thumbnail);
    // A block that came out empty with a thumbnail is built again without one.
    if (block.empty() && !thumbnail.empty()) block = BuildEXIFBlock(params, {});
    auto old = findMarker([](const TIOMarker& m) { return m.Marker == kMarkerAPP1 && IsEXIFMarker(m.Data); });
    // Only the first EXIF marker is replaced. The new one is appended, and SortMarkerList moves it
    // to the front of the APP1 group when writing.
    if (old != markers.end()) markers.erase(old);
    if (!block.empty()) markers.push_back(TIOMarker{kMarkerAPP1, std::move(block)});
  }

  // XMP.
  auto xmp = findMarker([](const TIOMarker& m) { return m.Marker == kMarkerAPP1 && IsXMPMarker(m.Data); });
  // Only the first XMP marker is removed; an empty packet leaves no XMP marker behind.
  if (xmp != markers.end()) markers.erase(xmp);
  if (!params.fXMP_Info.empty()) {
    // The payload is the signature with its terminating zero, then the packet: the form
    // XMPPacketOf reads back.
    std::vector<uint8_t> data(kXMPSignature, kXMPSignature + std::strlen(kXMPSignature) + 1);
    data.insert(data.end(), params.fXMP_Info.begin(), params.fXMP_Info.end());
    markers.push_back(TIOMarker{kMarkerAPP1, std::move(data)});
  }
}

}  // namespace glassmere
