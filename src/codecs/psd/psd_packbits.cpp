// PackBits rows of the PSD codec and the IPTC block of its resources.
#include <algorithm>

#include "codecs/psd/psd.h"
#include "codecs/psd/psd_private.h"

namespace glassmere {

// Shorter runs advance pos one byte and join the literal block begun at literalStart; runs of 4 or
// more close it and become a pair. Example: five 0x00 bytes give 0xFC 0x00, since 1 - 5 = -4 is
// byte 252 and the decoder repeats 257 - 252 = 5 times.
void PSDPackBitsEncode(std::span<const uint8_t> row, std::vector<uint8_t>& out) {
  const size_t n = row.size();
  size_t pos = 0, literalStart = 0;
  // Writes bytes literalStart..pos as one block headed by its length minus 1, so 1..128 bytes give
  // 0..127; an empty block writes nothing.
  auto flushLiterals = [&] {
    const size_t k = pos - literalStart;
    if (k == 0) return;
    out.push_back(uint8_t(k - 1));
    out.insert(out.end(), row.begin() + ptrdiff_t(literalStart), row.begin() + ptrdiff_t(pos));
  };
  while (pos < n) {
    size_t run = 1;
    while (run < 128 && pos + run < n && row[pos + run] == row[pos]) ++run;
    if (run > 3) {
      flushLiterals();
      out.push_back(uint8_t(int8_t(1 - int(run))));
      out.push_back(row[pos]);
      pos += run;
      literalStart = pos;
    } else if (pos - literalStart == 128) {
      flushLiterals();
      literalStart = pos;
    } else {
      ++pos;
    }
  }
  flushLiterals();
}

size_t PSDPackBitsDecode(std::span<const uint8_t> in, std::span<uint8_t> out) {
  size_t ip = 0, op = 0;
  // Stops when either side runs out, so a short input leaves the rest of out as it was.
  while (ip < in.size() && op < out.size()) {
    const uint8_t b = in[ip++];
    if (b < 128) {
      // Literal block: both the input left and the row left bound the copy.
      const size_t want = size_t(b) + 1;
      const size_t count = std::min({want, in.size() - ip, out.size() - op});
      std::copy_n(in.begin() + ptrdiff_t(ip), count, out.begin() + ptrdiff_t(op));
      // The input moves past the whole declared block even when the row cut the copy short, so the
      // next header byte is read from the right place.
      ip += want < in.size() - ip ? want : in.size() - ip;
      op += count;
    } else {
      // 128 repeats 129 times, as the document's writers expect.
      if (ip >= in.size()) break;
      const uint8_t value = in[ip++];
      const size_t count = std::min(size_t(257 - b), out.size() - op);
      std::fill_n(out.begin() + ptrdiff_t(op), count, value);
      op += count;
    }
  }
  return op;
}

namespace psd {

std::vector<uint8_t> IPTCToBinary(const TIPTCList& list) {
  std::vector<uint8_t> out;
  for (const TIPTCRecord& rec : list) {
    out.push_back(0x1C);
    out.push_back(rec.Record);
    out.push_back(rec.DataSet);
    const size_t len = rec.Data.size();
    // Example: 40000 bytes of data are written as 80 04 00 00 9C 40.
    if (len < 0x8000) {
      out.push_back(uint8_t(len >> 8));
      out.push_back(uint8_t(len));
    } else {
      // Extended data set: the length word gives the size of a 4-byte length.
      out.push_back(0x80);
      out.push_back(4);
      for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(len >> shift));
    }
    out.insert(out.end(), rec.Data.begin(), rec.Data.end());
  }
  return out;
}

TIPTCList IPTCFromBinary(const std::vector<uint8_t>& data) {
  TIPTCList list;
  size_t pos = 0;
  while (pos + 5 <= data.size() && data[pos] == 0x1C) {
    TIPTCRecord rec;
    rec.Record = data[pos + 1];
    rec.DataSet = data[pos + 2];
    uint64_t len = (uint64_t(data[pos + 3]) << 8) | data[pos + 4];
    pos += 5;
    // With the top bit set, the low 15 bits count the length bytes that follow; more than 8 cannot
    // fit in 64 bits and end the list.
    if (len & 0x8000) {
      const size_t lenBytes = size_t(len & 0x7FFF);
      if (lenBytes > 8 || pos + lenBytes > data.size()) break;
      len = 0;
      for (size_t i = 0; i < lenBytes; ++i) len = (len << 8) | data[pos + i];
      pos += lenBytes;
    }
    // A data set longer than the bytes left ends the list, and the records read before it are
    // kept.
    if (len > data.size() - pos) break;
    rec.Data.assign(data.begin() + ptrdiff_t(pos), data.begin() + ptrdiff_t(pos + len));
    pos += size_t(len);
    list.push_back(std::move(rec));
  }
  return list;
}

}  // namespace psd
}  // namespace glassmere
