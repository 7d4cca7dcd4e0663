/*
 * Decodes one fax-coded TIFF row with the row decoder for its compression code, and advances a
 * byte cursor for code 2 or a bit cursor for codes 3 and 4 so the next call resumes there.
 */
#include "codecs/tiff/tiff_ccitt_step.h"

#include "codecs/tiff/tiff_fax.h"

namespace glassmere {

bool DecodeTIFFFaxRow(const TTIFFVars& v, std::span<const uint8_t> data, uint8_t* row, int width, size_t& srcPos,
                      uint64_t& bitPos, uint8_t* refRow) {
  switch (v.Compression) {
    case kCompCCITTRLE:
      if (srcPos < data.size()) {
        srcPos += DecodeFaxMHRow(row, data.data() + srcPos, data.size() - srcPos, v.FillOrder, width);
      } else {
        DecodeFaxMHRow(row, nullptr, 0, v.FillOrder, width);
        // The decoder still writes the row, from no input. Setting srcPos past the size keeps
        // every later row on this branch.
        srcPos = data.size() + 1;  // the rows ran past the data
      }
      return true;
    case kCompCCITTFax3:
      bitPos = (v.T4Options & 1) != 0
                   ? DecodeFax2DRow(row, data.data(), data.size(), true, v.FillOrder, size_t(bitPos), refRow, width)
                   : DecodeFax1DRow(row, data.data(), data.size(), v.FillOrder, size_t(bitPos), width);
      return true;
    case kCompCCITTFax4:
      bitPos = DecodeFax2DRow(row, data.data(), data.size(), (v.T4Options & 4) != 0, v.FillOrder, size_t(bitPos),
                              refRow, width);
      return true;
    default: return false;
  }
}

}  // namespace glassmere
