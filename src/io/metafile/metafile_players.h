// The two record players. Each walks its records, checks every size,
// count and offset against the record and the file, and calls the shared
// device context.
#pragma once

#include <span>

#include "base/progress.h"
#include "io/metafile/metafile.h"
#include "io/metafile/metafile_dc.h"

namespace glassmere::metafile {

void PlayWMFRecords(std::span<const uint8_t> data, const TMetafileHeader& header, TMetafileDC& dc,
                    TProgressRec& progress);
void PlayEMFRecords(std::span<const uint8_t> data, const TMetafileHeader& header, TMetafileDC& dc,
                    TProgressRec& progress);

}  // namespace glassmere::metafile
