// JPEG inside TIFF: new-style (compression 7, one JPEG stream per strip or
// tile, tables shared through JPEGTables) and old-style (compression 6, one
// stream for the whole image or one per strip behind a stored header).
#pragma once

#include <cstdint>

#include "base/progress.h"
#include "codecs/tiff/tiff_ifd.h"
#include "codecs/tiff/tiff_private.h"
#include "image/io_params.h"
#include "image/px_bitmap.h"

namespace glassmere {

struct TTIFFJPEGPage {
  const TTIFFEnv& env;
  const TTIFFVars& v;
  TPxBitmap& bitmap;
  TIOParamsVals& params;
  TProgressRec& progress;
  int64_t fileSize;
};

// Decodes every strip or tile (or only tile `onlyTile` when it is >= 0)
// into a px24RGB buffer allocated here. The JPEG reader runs on a record of
// its own, so the page's fields stay as the directory gave them. A block
// that does not decode is reported after the others were tried.
void ReadJPEGPage(TTIFFJPEGPage& page, int onlyTile);

// Decodes an old-style JPEG page into a px24RGB buffer allocated here.
void ReadOldJPEGPage(TTIFFJPEGPage& page);

}  // namespace glassmere
