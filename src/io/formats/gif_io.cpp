// GIF: the format record and the load and save methods of TImageIO. Loading runs the reader once per
// frame up to the wanted one and, for an animated file, composes the frames
// on a canvas of the logical screen size.
#include <algorithm>
#include <cstring>

#include "codecs/gif/gif.h"
#include "io/format_table.h"
#include "io/image_io.h"

namespace glassmere {

namespace {

struct TFrameRect {
  int x = 0, y = 0, width = 0, height = 0;
};

// Draws `frame` (px24RGB, alpha 0 or 255 when it has a channel) onto the
// canvas at (x, y): opaque pixels replace the canvas, transparent ones leave
// it; the canvas alpha over the frame becomes the larger of the two.
void DrawFrame(TPxBitmap& canvas, const TPxBitmap& frame, int x, int y) {
  const TPxBitmap* frameAlpha = frame.AlphaChannelIfAny();
  TPxBitmap& canvasAlpha = canvas.AlphaChannel();
  const int x0 = std::max(x, 0), y0 = std::max(y, 0);
  const int x1 = int(std::min<int64_t>(int64_t(x) + frame.Width(), canvas.Width()));
  const int y1 = int(std::min<int64_t>(int64_t(y) + frame.Height(), canvas.Height()));
  for (int cy = y0; cy < y1; ++cy) {
    const uint8_t* src = frame.ScanLine(cy - y);
    const uint8_t* srcAlpha = frameAlpha != nullptr ? frameAlpha->ScanLine(cy - y) : nullptr;
    uint8_t* dst = canvas.ScanLine(cy);
    uint8_t* dstAlpha = canvasAlpha.ScanLine(cy);
    for (int cx = x0; cx < x1; ++cx) {
      const int fx = cx - x;
      const uint8_t a = srcAlpha != nullptr ? srcAlpha[fx] : 255;
      if (a == 255) std::memcpy(dst + size_t(cx) * 3, src + size_t(fx) * 3, 3);
      dstAlpha[cx] = std::max(dstAlpha[cx], a);
    }
  }
  canvasAlpha.SetFull(false);
}

bool BlackAndWhiteOnly(const TPxBitmap& image24) {
  for (int y = 0; y < image24.Height(); ++y) {
    const uint8_t* p = image24.ScanLine(y);
    for (int x = 0; x < image24.Width() * 3; x += 3)
      if ((p[x] != 0 && p[x] != 255) || p[x + 1] != p[x] || p[x + 2] != p[x]) return false;
  }
  return true;
}

// Gives `target` the image of `source` (with its alpha channel) in `format`.
void TakeImage(TPxBitmap& target, TPxBitmap& source, TPxPixelFormat format, bool keepSource) {
  if (keepSource) {
    target.Assign(source);
  } else {
    source.SwitchTo(target);
  }
  if (!target.IsEmpty() && target.PixelFormat() != format) target.SetPixelFormat(format);
}

}  // namespace

int TImageIO::LoadFromStreamGIF(TStream& stream) {
  struct TEnd {
    TImageIO& io;
    ~TEnd() { io.EndOperation(); }
  };
  fAborting = false;
  fFailure.Clear();
  if (!PrepareBuffer()) {
    fAborting = true;
    EndOperation();
    return 0;
  }
  TEnd end{*this};
  TIOParamsVals& p = Params();
  p.ResetInfo();
  p.fFileName.clear();
  fPxBitmap->RemoveAlphaChannel(false);
  const int64_t start = stream.Position();
  const int64_t fileSize = stream.Size() - start;
  const int wanted = p.fGIF_ImageIndex;
  TProgressRec progress = MakeProgress();
  TProgressRec quiet;  // frames after the first report no progress of their own
  quiet.Aborting = &fAborting;
  TProgressRec& frameProgress = wanted > 0 ? quiet : progress;

  int count = 0;
  if (PreviewOnly()) {
    std::unique_ptr<TPxMask> mask;
    TPxBitmap scratch;
    ReadGIF(stream, scratch, count, p, frameProgress, true, mask, false);
    ApplyDefaultDpi();
  } else {
    TPxBitmap canvas;
    std::unique_ptr<TPxBitmap> saved;  // the canvas before a frame that restores it
    TFrameRect previous;
    TPxGIFAction previousAction = ioGIF_None;
    for (int i = 0;; ++i) {
      TPxBitmap frame;
      std::unique_ptr<TPxMask> mask;
      stream.SetPosition(start);
      p.fGIF_ImageIndex = i;
      ReadGIF(stream, frame, count, p, frameProgress, false, mask, false);
      if (fAborting) break;
      const TPxPixelFormat frameFormat = frame.PixelFormat();
      ApplyDefaultDpi();
      if (mask) {
        frame.AlphaChannel().CopyFromTPxMask(mask.get());
        mask.reset();
      }
      const bool last = i == wanted || i + 1 >= count;
      if (count > 1 && !frame.IsEmpty()) {
        const TColor background = TRGBToColor(p.fGIF_Background);
        if (previousAction == ioGIF_DrawBackground && !canvas.IsEmpty()) {
          const int x2 = previous.x + previous.width - 1, y2 = previous.y + previous.height - 1;
          canvas.FillRect(previous.x, previous.y, x2, y2, double(background));
          canvas.AlphaChannel().FillRect(previous.x, previous.y, x2, y2, 0);
        } else if (previousAction == ioGIF_RestorePrev && saved) {
          canvas.Assign(*saved);
        }
        const int width = std::max(p.fGIF_WinWidth, frame.Width());
        const int height = std::max(p.fGIF_WinHeight, frame.Height());
        // A logical screen far larger than the file could fill is refused
        // (a few hundred bytes declaring a screen of gigabytes).
        const uint64_t screenPixels = uint64_t(width) * uint64_t(height);
        if (screenPixels > uint64_t(frame.Width()) * uint64_t(frame.Height()) &&
            screenPixels > GIFMaxPixelsFromData(fileSize)) {
          fAborting = true;
          break;
        }
        if (canvas.IsEmpty()) {
          if (!canvas.Allocate(width, height, px24RGB)) {
            fAborting = true;
            break;
          }
          canvas.Fill(double(background));
          canvas.AlphaChannel().Fill(0);
        }
        if (canvas.PixelFormat() != px24RGB) canvas.SetPixelFormat(px24RGB);
        if (canvas.Width() < width || canvas.Height() < height) {
          canvas.Resize(std::max(canvas.Width(), width), std::max(canvas.Height(), height), double(background),
                        255, pxhLeft, pxvTop);
        }
        if (p.fGIF_Action == ioGIF_RestorePrev && !last) {
          saved = std::make_unique<TPxBitmap>(canvas);
        }
        if (frame.PixelFormat() != px24RGB) frame.SetPixelFormat(px24RGB);
        DrawFrame(canvas, frame, p.fGIF_XPos, p.fGIF_YPos);
        previous = {p.fGIF_XPos, p.fGIF_YPos, frame.Width(), frame.Height()};
        previousAction = p.fGIF_Action;
        p.fGIF_Action = ioGIF_DrawBackground;
        p.fGIF_XPos = 0;
        p.fGIF_YPos = 0;
        // A 1-bit file goes back to px1g only when the composed picture still
        // holds nothing but black and white; otherwise it keeps its colours.
        if (last) {
          const bool keepColours = frameFormat == px1g && !BlackAndWhiteOnly(canvas);
          TakeImage(*fPxBitmap, canvas, keepColours ? px24RGB : frameFormat, false);
        }
      } else if (last) {
        TakeImage(*fPxBitmap, frame, frameFormat, false);
      }
      if (count > 0) progress.Report(i * (100 / count));
      if (last) break;
    }
    if (fAborting && !canvas.IsEmpty()) {
      // What was composed before the failing frame stays in the buffer.
      TakeImage(*fPxBitmap, canvas, canvas.PixelFormat(), false);
    }
    // A file without a frame to show (no image block, or an empty frame)
    // loads nothing.
    if (fPxBitmap->IsEmpty()) fAborting = true;
  }
  p.fGIF_ImageIndex = wanted;
  EqualizeDpi();
  const TRGB offered = p.fGIF_FlagTranspColor ? p.fGIF_TranspColor : p.fGIF_Background;
  if (AttachedView() == nullptr) {
    fBackground = TRGBToColor(offered);
  } else if (fChangeBackground) {
    SetBackground(TRGBToColor(offered));
  }
  p.fFileType = ftGIF;
  PassDpiToView();
  Update();
  return count;
}

namespace {

void LoadGIF(TImageIO& io, TStream& stream) { io.LoadFromStreamGIF(stream); }

void WriteGIFFile(TImageIO& io, TStream& stream, TProgressRec& progress) {
  WriteGIF(stream, *io.Bitmap(), io.Params(), progress);
}

}  // namespace

extern constinit const TFormatRecord kGIFFormat{
    .Id = ftGIF,
    .Name = "gif",
    .Description = "CompuServe Bitmap",
    .Extensions = "GIF",
    .DialogPage = ppGIF,
    .InOpenDialog = true,
    .SaveDialogPosition = 2,
    .IsContent = IsGIFStream,
    .LoadStream = LoadGIF,
    .Write = WriteGIFFile,
};

int TImageIO::LoadFromFileGIF(const std::filesystem::path& fileName) {
  LoadFileAs(kGIFFormat, fileName);
  return Params().fImageCount;
}

void TImageIO::SaveToFileGIF(const std::filesystem::path& fileName) { SaveFileAs(kGIFFormat, fileName); }
void TImageIO::SaveToStreamGIF(TStream& stream) { SaveStreamAs(kGIFFormat, stream); }

}  // namespace glassmere
