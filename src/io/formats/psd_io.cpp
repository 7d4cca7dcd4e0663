// PSD: the format record and the load and save methods of TImageIO. The
// layers travel between the reader or writer and the attached view, and a
// single layer's transparency becomes the image's alpha channel.
#include <algorithm>

#include "codecs/psd/psd.h"
#include "io/format_table.h"
#include "io/image_io.h"

namespace glassmere {

namespace {

// Copies everything of `source` into `dest`, keeping dest's bitmap object
// (the view's layer 0 is the I/O component's buffer).
void AssignLayer(TPxLayer& dest, const TPxLayer& source) {
  dest.Bitmap->Assign(*source.Bitmap);
  dest.CopyFieldsFrom(source);
}

// Removes every layer but the first and clears it.
void ClearViewLayers(TAttachedView& view) {
  TPxLayerList& list = view.Layers();
  if (list.size() > 1) list.erase(list.begin() + 1, list.end());
  if (!list.empty()) AssignLayer(list[0], TPxLayer());
}

// The first layer read goes into the current layer (layer 0); when it is
// offset from (0, 0) an empty, transparent, locked layer of the document's
// size takes that place and the layer follows it.
void GiveLayersToView(TAttachedView& view, TPxLayerList& layers, int docWidth, int docHeight) {
  if (layers.empty()) return;
  TPxLayerList& list = view.Layers();
  if (list.empty()) list.emplace_back();
  size_t next = 0;
  if (layers[0].PosX != 0 || layers[0].PosY != 0) {
    TPxLayer blank;
    if (blank.Bitmap->Allocate(std::max(docWidth, 1), std::max(docHeight, 1), px24RGB)) {
      blank.Bitmap->AlphaChannel().Fill(0);
    }
    blank.Locked = true;
    AssignLayer(list[0], blank);
  } else {
    AssignLayer(list[0], layers[0]);
    next = 1;
  }
  for (; next < layers.size(); ++next) list.push_back(std::move(layers[next]));
}

// The image's alpha becomes the layer's alpha placed at (PosX, PosY), with
// 0 outside the layer (255 inside a layer without transparency).
void TakeLayerAlpha(TPxBitmap& image, const TPxLayer& layer) {
  if (image.IsEmpty()) return;
  auto alpha = TPxBitmap::CreateAsAlphaChannel(image.Width(), image.Height());
  if (!alpha || alpha->IsEmpty()) return;
  alpha->Fill(0);
  const TPxBitmap& bmp = *layer.Bitmap;
  const TPxBitmap* source = bmp.AlphaChannelIfAny();
  const int64_t x0 = std::max<int64_t>(0, layer.PosX);
  const int64_t x1 = std::min<int64_t>(image.Width(), int64_t(layer.PosX) + bmp.Width());
  const int64_t y0 = std::max<int64_t>(0, layer.PosY);
  const int64_t y1 = std::min<int64_t>(image.Height(), int64_t(layer.PosY) + bmp.Height());
  for (int64_t y = y0; y < y1; ++y) {
    uint8_t* dst = alpha->ScanLine(int(y));
    const uint8_t* src = source != nullptr ? source->ScanLine(int(y - layer.PosY)) : nullptr;
    for (int64_t x = x0; x < x1; ++x) dst[x] = src != nullptr ? src[x - layer.PosX] : 255;
  }
  image.SetAlphaChannel(std::move(alpha));
}

void ReadPSDFile(TImageIO& io, TStream& stream, TProgressRec& progress, std::unique_ptr<TPxMask>&,
               const TReadOptions&) {
  TIOParamsVals& params = io.Params();
  TAttachedView* view = io.AttachedView();
  // Without a view there is nowhere to put the layers: the merged image is
  // read instead.
  const bool toView = params.fPSD_LoadLayers && view != nullptr;
  if (toView && params.fPSD_ReplaceLayers) ClearViewLayers(*view);
  TPxLayerList layers;
  ReadPSD(stream, io.Bitmap(), params, &layers, toView, progress);
  if (toView) {
    GiveLayersToView(*view, layers, params.fWidth, params.fHeight);
    return;
  }
  // A user mask counts as a layer: a masked layer keeps the merged image's
  // own transparency.
  if (layers.size() == 1 && !params.fGetThumbnail) TakeLayerAlpha(*io.Bitmap(), layers[0]);
}

void WritePSDFile(TImageIO& io, TStream& stream, TProgressRec& progress) {
  if (TAttachedView* view = io.AttachedView()) {
    TPxBitmap merged;
    view->LayersDrawTo(merged);
    TPxLayerList& layers = view->Layers();
    if (!layers.empty() && !merged.IsEmpty() && !layers[0].Bitmap->IsEmpty()) {
      merged.SetPixelFormat(layers[0].Bitmap->PixelFormat());
    }
    WritePSD(stream, io.Params(), progress, layers, &merged);
    return;
  }
  // Without a view the image itself is the one layer, as in the program,
  // so that its transparency is kept.
  TPxLayerList layers(1);
  layers[0].Bitmap = std::make_unique<TPxBitmap>(*io.Bitmap());
  WritePSD(stream, io.Params(), progress, layers, io.Bitmap());
}

}  // namespace

extern constinit const TFormatRecord kPSDFormat{
    .Id = ftPSD,
    .Name = "psd",
    .Description = "Photoshop PSD",
    .Extensions = "PSD",
    .InOpenDialog = true,
    .SaveDialogPosition = 3,
    .IsContent = IsPSDStream,
    .Read = ReadPSDFile,
    .Write = WritePSDFile,
};

void TImageIO::LoadFromFilePSD(const std::filesystem::path& fileName) { LoadFileAs(kPSDFormat, fileName); }
void TImageIO::LoadFromStreamPSD(TStream& stream) { LoadStreamAs(kPSDFormat, stream); }
void TImageIO::SaveToFilePSD(const std::filesystem::path& fileName) { SaveFileAs(kPSDFormat, fileName); }
void TImageIO::SaveToStreamPSD(TStream& stream) { SaveStreamAs(kPSDFormat, stream); }

}  // namespace glassmere
