// glassmere-cli: the batch companion of the desktop program. It drives the
// same core, so that a conversion here gives what the window gives.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/mime_types.h"
#include "io/image_io.h"
#include "io/save_check.h"
#include "proc/colour_box.h"
#include "proc/image_proc.h"

namespace glassmere {
namespace {

// These match the exit codes listed in the help text; Run maps every TUsageError to kExitUsage.
constexpr int kExitOk = 0;
constexpr int kExitFileError = 1;
constexpr int kExitUsage = 2;

constexpr const char* kHelp = R"(Usage:
  glassmere-cli info FILE...
  glassmere-cli decode IN OUT.pam [--read KEY=VALUE]...
  glassmere-cli convert IN OUT [--read KEY=VALUE]... [OPS]... [--param KEY=VALUE]...
  glassmere-cli convert --to EXT --out-dir DIR [--jobs N] [--read ...] [OPS]... [--param ...] IN...
  glassmere-cli formats [--mime-types]
  glassmere-cli --version

A file name "-" is standard input or output: the input's format comes from
--from EXT (or from its content), the output's from --to EXT, e.g.
  cat logo.bmp | glassmere-cli convert - - --to png --transparent 255,255,255 > logo.png

Commands:
  info      prints KEY=VALUE lines per file: FILE, FILETYPE, FILETYPESTR, WIDTH,
            HEIGHT, BITSPERSAMPLE, SAMPLESPERPIXEL, DPIX, DPIY, IMAGECOUNT,
            PIXELFORMAT and HASALPHA (0/1) of the loaded image.
  decode    writes an 8-bit PAM (P7, TUPLTYPE RGB_ALPHA): each pixel's colour
            and its alpha (255 without an alpha channel).
  convert   loads IN, applies OPS in the order given, sets the writer
            parameters and saves by the extension of OUT. The batch form
            converts every IN to DIR/<name>.EXT; a failing file is reported
            and the others go on.
  formats   lists the formats: name, extensions, read and write; with
            --mime-types the MIME types of every format that is read, one
            list separated by ";".

Options:
  --read KEY=VALUE     set a parameter before loading (e.g. GIF_IMAGEINDEX=2)
  --param KEY=VALUE    set a writer parameter before saving (e.g. PNG_COMPRESSION=9)
  --transparent R,G,B  make every pixel of exactly that colour transparent
  --tolerance N        --transparent also takes every colour whose largest
                       channel difference from R,G,B is at most N (0-255,
                       default 0)
  --clean-edges        --transparent un-blends the colours within the
                       tolerance from R,G,B and makes them partly transparent
                       by their distance ("colour to alpha")
  --verify             read each written file back and compare it with the
                       image meant; a difference fails the file
  --rotate 90|-90|180  turn counter-clockwise by that angle
  --flip h|v           mirror left-right (h) or upside down (v)
  --max-pixels N       refuse images larger than N pixels (default 268435456,
                       256 megapixels); a larger file fails as "too large"
  --to EXT             batch form: extension of the outputs (png, gif, psd, ...);
                       with OUT "-": the format written to standard output
  --from EXT           with IN "-": the format read from standard input
  --out-dir DIR        batch form: folder of the outputs (made if missing)
  --jobs N             batch form: files converted at once (default: the
                       number of processors); messages keep the input order
  -h, --help           this text
  --version            the program's version

Exit codes: 0 success, 1 a file could not be read or written, 2 usage error.
)";

// One operation from the command line, kept in the order given. Only the field of its kind is
// read: colour for kTransparent, angle for kRotate, flip for kFlip.
struct TOperation {
  enum Kind : uint8_t { kTransparent, kRotate, kFlip } kind;
  TRGB colour{};
  double angle = 0;
  TFlipDir flip = fdHorizontal;
};

// Filled by ParseOptions. tolerance and cleanEdges are shared by every --transparent operation.
// batchExtension also names the format written to standard output.
struct TOptions {
  std::vector<std::string> reads;   // KEY=VALUE
  std::vector<std::string> params;  // KEY=VALUE
  std::vector<TOperation> operations;
  std::vector<std::string> files;
  std::string batchExtension;
  std::string inputExtension;
  std::string outDir;
  TDecodeLimits limits;
  int tolerance = 0;
  bool cleanEdges = false;
  bool verify = false;
  bool mimeTypes = false;
  int jobs = 0;  // 0: the number of processors
};

// The name that stands for standard input or output.
bool IsStdio(const std::filesystem::path& file) { return file == "-"; }

// Every throw of this type ends in Run as a message to stderr and exit code 2.
class TUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Only the final component of the path is shown, not its folders.
std::string FileLabel(const std::filesystem::path& file) {
  return IsStdio(file) ? std::string("(standard stream)") : file.filename().string();
}

// Where one file's messages go: straight to stderr, or kept until the files
// before it have reported (the batch form with several jobs).
struct TMessages {
  bool buffered = false;
  std::string text;
};

// Buffered lines are printed later, by ConvertBatch in input order. Otherwise they go to stderr at
// once.
void Complain(TMessages& messages, const std::filesystem::path& file, const std::string& what) {
  const std::string line = "glassmere-cli: " + FileLabel(file) + ": " + what + "\n";
  if (messages.buffered) {
    messages.text += line;
  } else {
    std::cerr << line;
  }
}

void ApplyKeyValue(TIOParamsVals& params, const std::string& pair) {
  const size_t eq = pair.find('=');
  // The key must be present, so "=9" and "PNG_COMPRESSION" fail. An empty value such as "KEY=" is
  // accepted.
  if (eq == std::string::npos || eq == 0) throw TUsageError("expected KEY=VALUE, got \"" + pair + "\"");
  const std::string key = pair.substr(0, eq);
  // A key the parameter set does not know is detected by GetProperty returning the text "INVALID
  // PROPERTY".
  if (params.GetProperty(key) == "INVALID PROPERTY") throw TUsageError("unknown parameter \"" + key + "\"");
  params.SetProperty(key, pair.substr(eq + 1));
}

TRGB ParseColour(const std::string& text) {
  int r, g, b;
  char tail;
  // The %c catches any character after the third number, so "1,2,3x" or "1,2,3 " scans 4 items and
  // is refused. "255,255,255" scans exactly 3.
  if (std::sscanf(text.c_str(), "%d,%d,%d%c", &r, &g, &b, &tail) != 3 || r < 0 || r > 255 || g < 0 ||
      g > 255 || b < 0 || b > 255) {
    throw TUsageError("--transparent expects R,G,B with values 0-255, got \"" + text + "\"");
  }
  return MakeTRGB(uint8_t(r), uint8_t(g), uint8_t(b));
}

// Shows a progress bar on stderr when it is a terminal.
class TProgressBar {
 public:
  // Progress is hooked only when stderr (descriptor 2) is a terminal, so redirected output gets no
  // bar characters.
  explicit TProgressBar(TImageIO& io) : enabled_(::isatty(2) != 0) {
    if (enabled_) io.fOnProgress = [this](void*, int percent) { Show(percent); };
  }
  ~TProgressBar() { Clear(); }
  void Show(int percent) {
    // At 100 percent or more, the line is cleared instead of drawing a full bar.
    if (percent >= 100) {
      Clear();
      return;
    }
    // E.g. 45 percent gives 45*30/100 = 13 filled marks. The %.*s takes that many from the
    // 30-character string, and %*s pads the other 17 with spaces.
    const int filled = percent * 30 / 100;
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "##############################", 30 - filled, "", percent);
    shown_ = true;
  }
  void Clear() {
    // The bar takes 1+30+1+1+3+1 = 37 columns, so 40 spaces cover it before the cursor returns.
    if (shown_) std::fprintf(stderr, "\r%*s\r", 40, "");
    shown_ = false;
  }

 private:
  bool enabled_;
  bool shown_ = false;
};

// Why a load or save failed, in words: the status and the message that names
// the value that failed.
std::string FailureText(const TImageIO& io, const char* verb) {
  const TIOFailure& failure = io.Failure();
  // A failure with status iosOK means nothing was recorded, so only the verb is given.
  if (failure.Status == iosOK) return std::string(verb) + ": the operation failed";
  return std::string(verb) + " (" + IOStatusName(failure.Status) + "): " + failure.Message;
}

// Runs one load or save with a progress bar; a raised error or a set
// fAborting is reported as `verb` failing, with the reason.
template <typename Action, typename Reason>
bool RunIO(TImageIO& io, TMessages& messages, const std::filesystem::path& file, const char* verb,
           Action action, Reason abortReason) {
  try {
    std::optional<TProgressBar> bar;
    // Buffered messages mean several jobs share stderr, so no bar is drawn. The bar lives inside
    // the try, so its line is cleared before any complaint is printed.
    if (!messages.buffered) bar.emplace(io);
    action();
  } catch (const std::exception& error) {
    // A reader that recorded where and why before raising says more than
    // the bare exception does.
    Complain(messages, file, io.Failure().Status != iosOK ? abortReason() : std::string(verb) + ": " + error.what());
    return false;
  }
  // LoadStdin and SaveStdout record a failure and set fAborting without throwing, so this path
  // reports them.
  if (io.fAborting) {
    Complain(messages, file, abortReason());
    return false;
  }
  return true;
}

// The format record of an extension given with --from or --to ("png",
// ".png"); throws a usage error when no format has it.
const TFormatRecord& RecordOfExtension(const std::string& extension, bool writing) {
  // E.g. "png" becomes ".png", while ".png" and an empty string are kept.
  const std::string ext = extension.empty() || extension.front() == '.' ? extension : "." + extension;
  // Writing first looks for a save record. The "x" turns the extension into a file name from which
  // the extension is taken. The read-side table is the fallback.
  const TFormatRecord* record = writing ? FindSaveRecord(ExtractLowerExtension("x" + ext)) : nullptr;
  if (record == nullptr) {
    const TPxFileFormatInfo* info = FindFormatByExtension(ext);
    record = info != nullptr ? FindFormatRecord(info->FileType) : nullptr;
  }
  if (record == nullptr) throw TUsageError("no format has the extension \"" + extension + "\"");
  return *record;
}

std::vector<uint8_t> ReadAll(std::FILE* in) {
  std::vector<uint8_t> data;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), in)) > 0) data.insert(data.end(), buffer, buffer + n);
  return data;
}

// Standard input into io's buffer: the format from --from, else from the
// content.
void LoadStdin(TImageIO& io, const TOptions& options) {
  // All of standard input goes into a memory stream, which, unlike the pipe, can seek for format
  // detection and decoding.
  TMemoryStream stream(ReadAll(stdin));
  const TFormatRecord* record = nullptr;
  if (!options.inputExtension.empty()) {
    record = &RecordOfExtension(options.inputExtension, false);
  } else {
    record = FindFormatRecord(FindFileFormat(stream));
    if (record == nullptr) {
      // No format matched the content. Fail records the reason and fAborting makes RunIO report
      // it.
      io.Fail(iosUnsupported, "the data on standard input is in no known format; name it with --from EXT");
      io.fAborting = true;
      return;
    }
  }
  io.LoadStreamAs(*record, stream);
}

// io's buffer to standard output in the format of --to; nothing is written
// when the writer fails.
void SaveStdout(TImageIO& io, const TOptions& options) {
  TMemoryStream stream;
  // The image is encoded into memory first, so nothing reaches stdout when the writer aborts.
  io.SaveStreamAs(RecordOfExtension(options.batchExtension, true), stream);
  if (io.fAborting) return;
  const std::vector<uint8_t>& data = stream.Data();
  // A partial fwrite or a failed flush is reported as an I/O failure of the save.
  if (std::fwrite(data.data(), 1, data.size(), stdout) != data.size() || std::fflush(stdout) != 0) {
    io.Fail(iosIOError, "standard output took only part of the image");
    io.fAborting = true;
  }
}

bool Load(TImageIO& io, TMessages& messages, const std::filesystem::path& file, const TOptions& options) {
  // A bad pair throws TUsageError here, outside RunIO's catch, so it ends the command with exit
  // code 2.
  for (const std::string& pair : options.reads) ApplyKeyValue(io.Params(), pair);
  const auto reason = [&] { return FailureText(io, "cannot read"); };
  const auto load = [&] {
    if (IsStdio(file)) {
      LoadStdin(io, options);
    } else {
      io.LoadFromFile(file);
    }
  };
  if (!RunIO(io, messages, file, "cannot read", load, reason)) return false;
  // A load that raises nothing but leaves an empty bitmap still fails the file.
  if (io.Bitmap()->IsEmpty()) {
    Complain(messages, file, "cannot read: the file holds no image");
    return false;
  }
  return true;
}

bool Save(TImageIO& io, TMessages& messages, const std::filesystem::path& file, const TOptions& options) {
  for (const std::string& pair : options.params) ApplyKeyValue(io.Params(), pair);
  const auto save = [&] {
    if (IsStdio(file)) {
      SaveStdout(io, options);
    } else {
      io.SaveToFile(file);
    }
  };
  if (!RunIO(io, messages, file, "cannot write", save, [&] { return FailureText(io, "cannot write"); })) {
    return false;
  }
  // Standard output cannot be read back, so --verify is skipped there.
  if (!options.verify || IsStdio(file)) return true;
  const TSaveCheck check = CheckSavedFile(file, *io.Bitmap());
  // Any other result of the check counts as a pass.
  if (check.Result == scDiffers || check.Result == scUnreadable) {
    Complain(messages, file, "written, but not as meant: " + check.Message);
    return false;
  }
  return true;
}

void ApplyOperations(TPxBitmap& image, const TOptions& options) {
  TImageProc proc(&image);
  // Operations run in command-line order, so "--rotate 90 --flip h" differs from the reverse.
  for (const TOperation& op : options.operations) {
    switch (op.kind) {
      case TOperation::kTransparent:
        proc.SetTransparentNear(op.colour, options.tolerance, options.cleanEdges);
        break;
      case TOperation::kRotate: proc.Rotate(op.angle, false, pxrFast, -1); break;
      case TOperation::kFlip: proc.Flip(op.flip); break;
    }
  }
}

int Info(const TOptions& options) {
  // The keys are printed in this order. Their values come from the parameters that the load filled
  // in.
  static const char* kKeys[] = {"FILETYPE", "FILETYPESTR", "WIDTH", "HEIGHT", "BITSPERSAMPLE",
                                "SAMPLESPERPIXEL", "DPIX", "DPIY", "IMAGECOUNT"};
  // A failed file sets exit code 1, but the files after it are still printed.
  int status = kExitOk;
  TMessages messages;
  for (const std::string& name : options.files) {
    TPxBitmap image;
    TImageIO io(&image);
    io.fDecodeLimits = options.limits;
    if (!Load(io, messages, name, options)) {
      status = kExitFileError;
      continue;
    }
    std::cout << "FILE=" << name << "\n";
    for (const char* key : kKeys) std::cout << key << "=" << io.Params().GetProperty(key) << "\n";
    std::cout << "PIXELFORMAT=" << PixelFormatName(image.PixelFormat()) << "\n";
    std::cout << "HASALPHA=" << (image.HasAlphaChannel() ? 1 : 0) << "\n";
  }
  return status;
}

// One PAM row: red, green, blue, alpha per pixel. 24-bit rows are converted
// directly; other formats go through the pixel reader.
void PamRow(const TPxBitmap& image, const TPxBitmap* alpha, int y, uint8_t* p) {
  // The alpha channel, when present, is read as one byte per pixel of row y.
  const uint8_t* a = alpha != nullptr ? alpha->ScanLine(y) : nullptr;
  const int width = image.Width();
  // 24-bit rows take the fast path that reads bytes directly, instead of calling GetPixelRGB for
  // each pixel.
  if (image.PixelFormat() == px24RGB) {
    const uint8_t* s = image.ScanLine(y);  // blue, green, red
    for (int x = 0; x < width; ++x, s += 3, p += 4) {
      p[0] = s[2];
      p[1] = s[1];
      p[2] = s[0];
      p[3] = a != nullptr ? a[x] : 255;
    }
    return;
  }
  for (int x = 0; x < width; ++x, p += 4) {
    const TRGB c = image.GetPixelRGB(x, y);
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
    p[3] = a != nullptr ? a[x] : 255;
  }
}

// Converts rows into a block of about 4 MiB and hands each full block to
// `write`; false as soon as a write fails.
template <typename W>
bool WritePamRows(const TPxBitmap& image, W&& write) {
  const int w = image.Width(), h = image.Height();
  const size_t rowBytes = size_t(w) * 4;
  // E.g. width 1000: rows are 4000 bytes, and 4194304/4000 gives 1048 rows per block. Rows wider
  // than 4 MiB give 1. The max with 1 avoids dividing by zero at width 0.
  const int rowsPerBlock = int(std::max<size_t>(1, (size_t(4) << 20) / std::max<size_t>(rowBytes, 1)));
  // A short image gets a smaller block. E.g. 10 rows of width 1000 take 40000 bytes, not 4 MiB.
  // Height 0 still sizes one row.
  std::vector<uint8_t> block(rowBytes * size_t(std::min(rowsPerBlock, std::max(h, 1))));
  const TPxBitmap* alpha = image.AlphaChannelIfAny();
  for (int y = 0; y < h;) {
    const int rows = std::min(rowsPerBlock, h - y);
    for (int i = 0; i < rows; ++i) PamRow(image, alpha, y + i, block.data() + size_t(i) * rowBytes);
    if (!write(block.data(), size_t(rows) * rowBytes)) return false;
    y += rows;
  }
  return true;
}

bool WritePAM(const TPxBitmap& image, const std::filesystem::path& file) {
  TMessages messages;
  const int w = image.Width(), h = image.Height();
  // DEPTH 4 and MAXVAL 255 match the four one-byte samples PamRow writes per pixel.
  std::string header = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
                       "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  if (IsStdio(file)) {
    // Standard output is written directly; a short write or a failed flush fails the decode.
    bool ok = std::fwrite(header.data(), 1, header.size(), stdout) == header.size();
    ok = ok && WritePamRows(image, [](const uint8_t* data, size_t n) { return std::fwrite(data, 1, n, stdout) == n; });
    if (!ok || std::fflush(stdout) != 0) Complain(messages, file, "cannot write: short write");
    return ok;
  }
  std::filesystem::path temp;
  try {
    // The PAM goes to a temporary file beside OUT and is renamed over it only when complete, so
    // OUT is never left half written.
    auto out = TFileStream::CreateBeside(file, temp);
    bool ok = out->WriteExact(header.data(), int64_t(header.size()));
    ok = ok && WritePamRows(image, [&](const uint8_t* data, size_t n) { return out->WriteExact(data, int64_t(n)); });
    // Closing the stream before remove or rename makes sure the descriptor is released first.
    out.reset();
    if (!ok) {
      std::filesystem::remove(temp);
      Complain(messages, file, "cannot write: short write");
      return false;
    }
    // rename throws std::filesystem::filesystem_error on failure, which the catch below reports.
    std::filesystem::rename(temp, file);
  } catch (const std::exception& error) {
    Complain(messages, file, std::string("cannot write: ") + error.what());
    return false;
  }
  return true;
}

int Decode(const TOptions& options) {
  // decode needs exactly IN and OUT and takes no operations; --read pairs are still applied by
  // Load.
  if (options.files.size() != 2 || !options.operations.empty()) throw TUsageError("decode takes IN and OUT.pam");
  TPxBitmap image;
  TImageIO io(&image);
  io.fDecodeLimits = options.limits;
  TMessages messages;
  if (!Load(io, messages, options.files[0], options)) return kExitFileError;
  return WritePAM(image, options.files[1]) ? kExitOk : kExitFileError;
}

// One TImageIO serves the load and the save, so the save sees the parameters the load set plus
// every --param.
bool ConvertOne(const std::filesystem::path& in, const std::filesystem::path& out, const TOptions& options,
                TMessages& messages) {
  TPxBitmap image;
  TImageIO io(&image);
  io.fDecodeLimits = options.limits;
  if (!Load(io, messages, in, options)) return false;
  ApplyOperations(image, options);
  return Save(io, messages, out, options);
}

// Applies every --read and --param to a scratch record, so that a mistyped
// key is a usage error before any file is touched.
void CheckKeyValues(const TOptions& options) {
  TPxBitmap scratch;
  TImageIO io(&scratch);
  for (const std::string& pair : options.reads) ApplyKeyValue(io.Params(), pair);
  for (const std::string& pair : options.params) ApplyKeyValue(io.Params(), pair);
}

// The batch form: each file is loaded, changed and written by one of `jobs`
// threads. Messages are printed in the order of the inputs: a file's
// messages wait until every file before it has reported.
bool ConvertBatch(const TOptions& options, const std::string& ext, int jobs) {
  const size_t count = options.files.size();
  std::vector<TMessages> messages(count);
  std::vector<char> done(count, 0);
  std::vector<char> ok(count, 0);
  // With a single job, messages go straight to stderr, and each text stays empty.
  for (TMessages& m : messages) m.buffered = jobs > 1;
  std::mutex lock;
  size_t printed = 0;
  std::atomic<size_t> next{0};
  auto work = [&] {
    // next++ is atomic, so each index goes to exactly one thread, and every thread stops once the
    // index reaches count.
    for (size_t i = next++; i < count; i = next++) {
      const std::filesystem::path in(options.files[i]);
      // E.g. "pics/cat.bmp" with ".png" and outDir "out" gives "out/cat.png".
      const std::filesystem::path out = std::filesystem::path(options.outDir) / (in.stem().string() + ext);
      bool converted = false;
      try {
        converted = ConvertOne(in, out, options, messages[i]);
      } catch (const std::exception& error) {
        // Nothing may leave a worker thread; the file fails with the reason.
        Complain(messages[i], in, error.what());
      }
      const std::lock_guard<std::mutex> guard(lock);
      ok[i] = converted;
      done[i] = 1;
      // Under the lock, every consecutive finished file from printed on is flushed. E.g. with
      // three files, if file 2 finishes first nothing prints; when 0 finishes it prints; when 1
      // finishes, 1 and 2 print.
      for (; printed < count && done[printed]; ++printed) std::cerr << messages[printed].text;
    }
  };
  // One job runs on the calling thread without starting any thread.
  if (jobs <= 1) {
    work();
  } else {
    std::vector<std::thread> threads;
    for (int t = 0; t < jobs; ++t) threads.emplace_back(work);
    for (std::thread& thread : threads) thread.join();
  }
  // True only when every file converted.
  return std::all_of(ok.begin(), ok.end(), [](char v) { return v != 0; });
}

int Convert(const TOptions& options) {
  // Standard output is the single form with OUT "-" and no --out-dir. There --to names the format
  // instead of a batch.
  const bool toStdout = options.files.size() == 2 && IsStdio(options.files[1]) && options.outDir.empty();
  if (toStdout) {
    if (options.batchExtension.empty()) throw TUsageError("writing to \"-\" needs --to EXT");
    // An unknown extension fails as a usage error before standard input is read.
    RecordOfExtension(options.batchExtension, true);  // a usage error before anything is read
  } else if (options.batchExtension.empty() != options.outDir.empty()) {
    throw TUsageError("the batch form needs both --to and --out-dir");
  }
  if (options.outDir.empty()) {
    if (options.files.size() != 2) throw TUsageError("convert takes IN and OUT (or --to EXT --out-dir DIR IN...)");
    TMessages messages;
    return ConvertOne(options.files[0], options.files[1], options, messages) ? kExitOk : kExitFileError;
  }
  if (options.files.empty()) throw TUsageError("no input files");
  // Keys are checked and "-" is refused before the output folder is made or any thread starts.
  CheckKeyValues(options);
  if (std::any_of(options.files.begin(), options.files.end(), [](const std::string& f) { return IsStdio(f); })) {
    throw TUsageError("the batch form reads files, not \"-\"");
  }
  std::string ext = options.batchExtension;
  // ext is non-empty here: a non-empty outDir passed the check that needs --to with it.
  if (ext.front() != '.') ext.insert(ext.begin(), '.');
  // The output folder is made when it is not there yet, as `mkdir -p` would.
  std::error_code error;
  std::filesystem::create_directories(options.outDir, error);
  if (error) {
    std::cerr << "glassmere-cli: " << options.outDir << ": cannot make the output folder: " << error.message() << "\n";
    return kExitFileError;
  }
  // hardware_concurrency may return 0, so at least 1 is used.
  const int processors = int(std::max(1u, std::thread::hardware_concurrency()));
  // No more jobs than files. E.g. 3 files on 8 processors run 3 threads.
  const int jobs = std::min<int>(options.jobs > 0 ? options.jobs : processors, int(options.files.size()));
  return ConvertBatch(options, ext, jobs) ? kExitOk : kExitFileError;
}

int Formats(const TOptions& options) {
  if (!options.files.empty()) throw TUsageError("formats takes no files");
  if (options.mimeTypes) {
    // Each readable extension without a MIME type is reported, and the list is not printed (exit
    // code 1).
    const std::vector<std::string> missing = UnmappedReadableExtensions();
    if (!missing.empty()) {
      for (const std::string& ext : missing) std::cerr << "glassmere-cli: no MIME type for the readable extension " << ext << "\n";
      return kExitFileError;
    }
    std::cout << ReadableMimeTypes() << "\n";
    return kExitOk;
  }
  for (const TFormatRecord* record : FormatRecords()) {
    // Records that can neither read nor write are left out of the table.
    if (!record->CanRead() && !record->CanWrite()) continue;
    std::cout << record->Name << "\t" << record->Extensions << "\t" << (record->CanRead() ? "read" : "-")
              << "\t" << (record->CanWrite() ? "write" : "-") << "\n";
  }
  return kExitOk;
}

// A whole number in [low, high] for `option`.
int ParseBounded(const std::string& text, const char* option, int low, int high) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars rejects a leading '+' or spaces, and the end check rejects trailing text. E.g.
  // "--jobs 0" is outside 1 to 1024.
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    throw TUsageError(std::string(option) + " takes a whole number from " + std::to_string(low) + " to " +
                      std::to_string(high) + ", got \"" + text + "\"");
  }
  return value;
}

// first is 2 because argv[1] is the command. Options and files may mix in any order. --read,
// --param and operations accumulate, while a repeated single-value option keeps its last value.
TOptions ParseOptions(int argc, char** argv, int first) {
  TOptions options;
  // The lambda moves i onto the value it takes, so the loop does not see the value again as an
  // argument.
  auto value = [&](int& i) -> std::string {
    if (i + 1 >= argc) throw TUsageError(std::string(argv[i]) + " needs a value");
    return argv[++i];
  };
  for (int i = first; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--read") {
      options.reads.push_back(value(i));
    } else if (arg == "--param") {
      options.params.push_back(value(i));
    } else if (arg == "--transparent") {
      TOperation op{TOperation::kTransparent};
      op.colour = ParseColour(value(i));
      options.operations.push_back(op);
    } else if (arg == "--rotate") {
      const std::string angle = value(i);
      // Only these three spellings are accepted, so stod always gets a valid number.
      if (angle != "90" && angle != "-90" && angle != "180") throw TUsageError("--rotate takes 90, -90 or 180");
      TOperation op{TOperation::kRotate};
      op.angle = std::stod(angle);
      options.operations.push_back(op);
    } else if (arg == "--flip") {
      const std::string dir = value(i);
      if (dir != "h" && dir != "v") throw TUsageError("--flip takes h or v");
      TOperation op{TOperation::kFlip};
      op.flip = dir == "h" ? fdHorizontal : fdVertical;
      options.operations.push_back(op);
    } else if (arg == "--max-pixels") {
      const std::string text = value(i);
      uint64_t pixels = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pixels);
      // Zero is refused. from_chars rejects a minus sign for an unsigned value.
      if (error != std::errc() || end != text.data() + text.size() || pixels == 0) {
        throw TUsageError("--max-pixels takes a positive whole number");
      }
      options.limits.MaxPixels = pixels;
    } else if (arg == "--tolerance") {
      options.tolerance = ParseBounded(value(i), "--tolerance", 0, kMaxTolerance);
    } else if (arg == "--clean-edges") {
      options.cleanEdges = true;
    } else if (arg == "--verify") {
      options.verify = true;
    } else if (arg == "--mime-types") {
      options.mimeTypes = true;
    } else if (arg == "--jobs") {
      options.jobs = ParseBounded(value(i), "--jobs", 1, 1024);
    } else if (arg == "--from") {
      options.inputExtension = value(i);
    } else if (arg == "--to") {
      options.batchExtension = value(i);
    } else if (arg == "--out-dir") {
      options.outDir = value(i);
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
      throw TUsageError("unknown option " + arg);
    } else {
      options.files.push_back(arg);
    }
  }
  return options;
}

int Run(int argc, char** argv) {
  // Without a command, the help goes to stderr as a usage error; asking for it prints to stdout
  // with exit code 0.
  if (argc < 2) {
    std::cerr << kHelp;
    return kExitUsage;
  }
  const std::string command = argv[1];
  if (command == "-h" || command == "--help" || command == "help") {
    std::cout << kHelp;
    return kExitOk;
  }
  if (command == "--version") {
    std::cout << "glassmere-cli " << GLASSMERE_VERSION << "\n";
    return kExitOk;
  }
  // The format table and the process-wide coders, once, before any worker
  // thread reads them.
  InitializeImageIO();
  try {
    // Every TUsageError from parsing or from a command ends here with exit code 2.
    const TOptions options = ParseOptions(argc, argv, 2);
    if (command == "info") {
      if (options.files.empty() || !options.operations.empty()) throw TUsageError("info takes FILE...");
      return Info(options);
    }
    if (command == "decode") return Decode(options);
    if (command == "convert") return Convert(options);
    if (command == "formats") return Formats(options);
    throw TUsageError("unknown command \"" + command + "\"");
  } catch (const TUsageError& error) {
    std::cerr << "glassmere-cli: " << error.what() << "\nTry 'glassmere-cli --help'.\n";
    return kExitUsage;
  }
}

}  // namespace
}  // namespace glassmere

int main(int argc, char** argv) { return glassmere::Run(argc, argv); }
