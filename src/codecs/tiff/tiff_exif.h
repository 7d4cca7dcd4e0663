// EXIF and GPS fields of the parameter record, read from TIFF directories and
// written back as an EXIF block.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codecs/tiff/tiff_ifd.h"
#include "image/io_params.h"

namespace glassmere {

// Tags that lead to the other directories.
inline constexpr uint16_t kTagExifIFD = 34665;
inline constexpr uint16_t kTagGPSIFD = 34853;

// The EXIF fields held in the main directory: description, make, model,
// date, software, artist, copyright, orientation, resolution (as stored,
// without unit conversion), the chromaticity arrays, the XP tags. Fields are
// written directly, so the dpi fields do not move.
void ReadEXIFMainFields(const TTIFFEnv& main, TIOParamsVals& params);
// The fields of the EXIF directory; absent tags give the record's "no data"
// values (-1, -1000 or 0 as the record defines).
void ReadEXIFDirectoryFields(const TTIFFEnv& exif, TIOParamsVals& params);
// The GPS fields; absent numbers give 0, absent texts empty strings.
void ReadGPSFields(const TTIFFEnv& gps, TIOParamsVals& params);

// Parses a whole TIFF structure holding EXIF data (an APP1 block without
// its "Exif\0\0" prefix): main directory, EXIF and GPS directories, maker
// note; sets fEXIF_HasEXIFData. When `thumbnail` is given it receives the
// JPEG bytes of the second directory's thumbnail (empty when none). False
// when the data is not a TIFF structure with a main directory.
bool ReadEXIFBlock(std::span<const uint8_t> tiff, TIOParamsVals& params, std::vector<uint8_t>* thumbnail);

// Builds an EXIF APP1 payload ("Exif\0\0" and a little-endian TIFF
// structure) from the record's EXIF fields; fields holding their "no data"
// value are left out. A non-empty `thumbnailJpeg` is stored in a second
// directory. Empty when the block would exceed one JPEG marker.
std::vector<uint8_t> BuildEXIFBlock(const TIOParamsVals& params, std::span<const uint8_t> thumbnailJpeg);

}  // namespace glassmere
