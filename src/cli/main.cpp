// glassmere-cli: the batch companion of the desktop program. It drives the
// same core, so that a conversion here gives what the window gives.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "io/image_io.h"
#include "proc/image_proc.h"

namespace glassmere {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFileError = 1;
constexpr int kExitUsage = 2;

constexpr const char* kHelp = R"(Usage:
  glassmere-cli info FILE...
  glassmere-cli decode IN OUT.pam [--read KEY=VALUE]...
  glassmere-cli convert IN OUT [--read KEY=VALUE]... [OPS]... [--param KEY=VALUE]...
  glassmere-cli convert --to EXT --out-dir DIR [--read ...] [OPS]... [--param ...] IN...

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

Options:
  --read KEY=VALUE     set a parameter before loading (e.g. GIF_IMAGEINDEX=2)
  --param KEY=VALUE    set a writer parameter before saving (e.g. PNG_COMPRESSION=9)
  --transparent R,G,B  make every pixel of exactly that colour transparent
  --rotate 90|-90|180  turn counter-clockwise by that angle
  --flip h|v           mirror left-right (h) or upside down (v)
  --max-pixels N       refuse images larger than N pixels (default 268435456,
                       256 megapixels); a larger file fails as "too large"
  --to EXT             batch form: extension of the outputs (png, gif, psd, ...)
  --out-dir DIR        batch form: folder of the outputs
  -h, --help           this text

Exit codes: 0 success, 1 a file could not be read or written, 2 usage error.
)";

struct TOperation {
  enum Kind : uint8_t { kTransparent, kRotate, kFlip } kind;
  TRGB colour{};
  double angle = 0;
  TFlipDir flip = fdHorizontal;
};

struct TOptions {
  std::vector<std::string> reads;   // KEY=VALUE
  std::vector<std::string> params;  // KEY=VALUE
  std::vector<TOperation> operations;
  std::vector<std::string> files;
  std::string batchExtension;
  std::string outDir;
  TDecodeLimits limits;
};

class TUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string FileLabel(const std::filesystem::path& file) { return file.filename().string(); }

void Complain(const std::filesystem::path& file, const std::string& what) {
  std::cerr << "glassmere-cli: " << FileLabel(file) << ": " << what << "\n";
}

void ApplyKeyValue(TIOParamsVals& params, const std::string& pair) {
  const size_t eq = pair.find('=');
  if (eq == std::string::npos || eq == 0) throw TUsageError("expected KEY=VALUE, got \"" + pair + "\"");
  const std::string key = pair.substr(0, eq);
  if (params.GetProperty(key) == "INVALID PROPERTY") throw TUsageError("unknown parameter \"" + key + "\"");
  params.SetProperty(key, pair.substr(eq + 1));
}

TRGB ParseColour(const std::string& text) {
  int r, g, b;
  char tail;
  if (std::sscanf(text.c_str(), "%d,%d,%d%c", &r, &g, &b, &tail) != 3 || r < 0 || r > 255 || g < 0 ||
      g > 255 || b < 0 || b > 255) {
    throw TUsageError("--transparent expects R,G,B with values 0-255, got \"" + text + "\"");
  }
  return MakeTRGB(uint8_t(r), uint8_t(g), uint8_t(b));
}

// Shows a progress bar on stderr when it is a terminal.
class TProgressBar {
 public:
  explicit TProgressBar(TImageIO& io) : enabled_(::isatty(2) != 0) {
    if (enabled_) io.fOnProgress = [this](void*, int percent) { Show(percent); };
  }
  ~TProgressBar() { Clear(); }
  void Show(int percent) {
    if (percent >= 100) {
      Clear();
      return;
    }
    const int filled = percent * 30 / 100;
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "##############################", 30 - filled, "", percent);
    shown_ = true;
  }
  void Clear() {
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
  if (failure.Status == iosOK) return std::string(verb) + ": the operation failed";
  return std::string(verb) + " (" + IOStatusName(failure.Status) + "): " + failure.Message;
}

// Runs one load or save with a progress bar; a raised error or a set
// fAborting is reported as `verb` failing, with the reason.
template <typename Action, typename Reason>
bool RunIO(TImageIO& io, const std::filesystem::path& file, const char* verb, Action action,
           Reason abortReason) {
  try {
    TProgressBar bar(io);
    action();
  } catch (const std::exception& error) {
    Complain(file, std::string(verb) + ": " + error.what());
    return false;
  }
  if (io.fAborting) {
    Complain(file, abortReason());
    return false;
  }
  return true;
}

bool Load(TImageIO& io, const std::filesystem::path& file, const TOptions& options) {
  for (const std::string& pair : options.reads) ApplyKeyValue(io.Params(), pair);
  const auto reason = [&] { return FailureText(io, "cannot read"); };
  if (!RunIO(io, file, "cannot read", [&] { io.LoadFromFile(file); }, reason)) return false;
  if (io.Bitmap()->IsEmpty()) {
    Complain(file, "cannot read: the file holds no image");
    return false;
  }
  return true;
}

bool Save(TImageIO& io, const std::filesystem::path& file, const TOptions& options) {
  for (const std::string& pair : options.params) ApplyKeyValue(io.Params(), pair);
  return RunIO(io, file, "cannot write", [&] { io.SaveToFile(file); },
               [&] { return FailureText(io, "cannot write"); });
}

void ApplyOperations(TPxBitmap& image, const std::vector<TOperation>& operations) {
  TImageProc proc(&image);
  for (const TOperation& op : operations) {
    switch (op.kind) {
      case TOperation::kTransparent: proc.SetTransparentColors(op.colour, op.colour, 0); break;
      case TOperation::kRotate: proc.Rotate(op.angle, false, pxrFast, -1); break;
      case TOperation::kFlip: proc.Flip(op.flip); break;
    }
  }
}

int Info(const TOptions& options) {
  static const char* kKeys[] = {"FILETYPE", "FILETYPESTR", "WIDTH", "HEIGHT", "BITSPERSAMPLE",
                                "SAMPLESPERPIXEL", "DPIX", "DPIY", "IMAGECOUNT"};
  int status = kExitOk;
  for (const std::string& name : options.files) {
    TPxBitmap image;
    TImageIO io(&image);
    io.fDecodeLimits = options.limits;
    if (!Load(io, name, options)) {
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

bool WritePAM(const TPxBitmap& image, const std::filesystem::path& file) {
  const int w = image.Width(), h = image.Height();
  std::string header = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
                       "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  std::vector<uint8_t> row(size_t(w) * 4);
  const TPxBitmap* alpha = image.AlphaChannelIfAny();
  std::filesystem::path temp;
  try {
    auto out = TFileStream::CreateBeside(file, temp);
    bool ok = out->WriteExact(header.data(), int64_t(header.size()));
    for (int y = 0; ok && y < h; ++y) {
      const uint8_t* a = alpha != nullptr ? alpha->ScanLine(y) : nullptr;
      for (int x = 0; x < w; ++x) {
        const TRGB c = image.GetPixelRGB(x, y);
        uint8_t* p = &row[size_t(x) * 4];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
        p[3] = a != nullptr ? a[x] : 255;
      }
      ok = out->WriteExact(row.data(), int64_t(row.size()));
    }
    out.reset();
    if (!ok) {
      std::filesystem::remove(temp);
      Complain(file, "cannot write: short write");
      return false;
    }
    std::filesystem::rename(temp, file);
  } catch (const std::exception& error) {
    Complain(file, std::string("cannot write: ") + error.what());
    return false;
  }
  return true;
}

int Decode(const TOptions& options) {
  if (options.files.size() != 2 || !options.operations.empty()) throw TUsageError("decode takes IN and OUT.pam");
  TPxBitmap image;
  TImageIO io(&image);
  io.fDecodeLimits = options.limits;
  if (!Load(io, options.files[0], options)) return kExitFileError;
  return WritePAM(image, options.files[1]) ? kExitOk : kExitFileError;
}

bool ConvertOne(const std::filesystem::path& in, const std::filesystem::path& out, const TOptions& options) {
  TPxBitmap image;
  TImageIO io(&image);
  io.fDecodeLimits = options.limits;
  if (!Load(io, in, options)) return false;
  ApplyOperations(image, options.operations);
  return Save(io, out, options);
}

int Convert(const TOptions& options) {
  if (options.batchExtension.empty() != options.outDir.empty()) {
    throw TUsageError("the batch form needs both --to and --out-dir");
  }
  if (options.batchExtension.empty()) {
    if (options.files.size() != 2) throw TUsageError("convert takes IN and OUT (or --to EXT --out-dir DIR IN...)");
    return ConvertOne(options.files[0], options.files[1], options) ? kExitOk : kExitFileError;
  }
  if (options.files.empty()) throw TUsageError("no input files");
  std::string ext = options.batchExtension;
  if (ext.front() != '.') ext.insert(ext.begin(), '.');
  int status = kExitOk;
  for (const std::string& name : options.files) {
    const std::filesystem::path in(name);
    const std::filesystem::path out = std::filesystem::path(options.outDir) / (in.stem().string() + ext);
    if (!ConvertOne(in, out, options)) status = kExitFileError;
  }
  return status;
}

TOptions ParseOptions(int argc, char** argv, int first) {
  TOptions options;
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
      if (error != std::errc() || end != text.data() + text.size() || pixels == 0) {
        throw TUsageError("--max-pixels takes a positive whole number");
      }
      options.limits.MaxPixels = pixels;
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
  if (argc < 2) {
    std::cerr << kHelp;
    return kExitUsage;
  }
  const std::string command = argv[1];
  if (command == "-h" || command == "--help" || command == "help") {
    std::cout << kHelp;
    return kExitOk;
  }
  try {
    const TOptions options = ParseOptions(argc, argv, 2);
    if (command == "info") {
      if (options.files.empty() || !options.operations.empty()) throw TUsageError("info takes FILE...");
      return Info(options);
    }
    if (command == "decode") return Decode(options);
    if (command == "convert") return Convert(options);
    throw TUsageError("unknown command \"" + command + "\"");
  } catch (const TUsageError& error) {
    std::cerr << "glassmere-cli: " << error.what() << "\nTry 'glassmere-cli --help'.\n";
    return kExitUsage;
  }
}

}  // namespace
}  // namespace glassmere

int main(int argc, char** argv) { return glassmere::Run(argc, argv); }
