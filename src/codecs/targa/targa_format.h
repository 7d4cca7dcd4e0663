// Layout of the Targa header, TGA 2.0 extension area and footer, shared by
// the reader and the writer.
#pragma once

#include <cstddef>

namespace glassmere::targa {

inline constexpr size_t kHeaderSize = 18;
inline constexpr size_t kFooterSize = 26;
inline constexpr size_t kSignatureSize = 18;  // the text and its zero byte
inline constexpr char kSignature[] = "TRUEVISION-XFILE.";

// Extension area: 495 bytes, offsets from its start.
inline constexpr size_t kExtSize = 495;
inline constexpr size_t kExtAuthor = 2;
inline constexpr size_t kExtTextSize = 41;  // author and job name, zero-padded
inline constexpr size_t kExtComments = 43;  // four lines of 81 bytes
inline constexpr size_t kExtMonth = 367;
inline constexpr size_t kExtDay = 369;
inline constexpr size_t kExtYear = 371;
inline constexpr size_t kExtHour = 373;
inline constexpr size_t kExtMinute = 375;
inline constexpr size_t kExtSecond = 377;
inline constexpr size_t kExtJobName = 379;
inline constexpr size_t kExtJobTime = 420;
inline constexpr size_t kExtSoftwareId = 426;
inline constexpr size_t kExtSoftwareVersion = 467;
// Four bytes; this library reads and writes red, green, blue at +1..+3.
inline constexpr size_t kExtKeyColor = 470;
inline constexpr size_t kExtAspect = 474;  // numerator, denominator
inline constexpr size_t kExtGamma = 478;   // numerator, denominator
inline constexpr size_t kExtColorCorrection = 482;
inline constexpr size_t kExtPostageStamp = 486;
inline constexpr size_t kExtScanLine = 490;
inline constexpr size_t kExtAttributes = 494;

}  // namespace glassmere::targa
