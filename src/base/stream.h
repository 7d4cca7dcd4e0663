// The library's own small stream: codecs read and write through it, so that
// a file, a block of memory or a read buffer over either serve alike.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace glassmere {

enum TSeekOrigin : uint8_t { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  virtual ~TStream() = default;

  // Reads up to count bytes and returns how many were read; never throws on
  // a short read.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes count bytes and returns how many were written.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Moves the position and returns the new one (clamped at 0).
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t Size() = 0;

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, soBeginning); }

  // The system error of the last failed read or write (0: none). A short
  // read with no error is the end of the data; with one, the data may go on.
  virtual int LastError() const { return lastError_; }

  // Reads exactly count bytes or returns false (what was read stays read).
  bool ReadExact(void* buffer, int64_t count) { return Read(buffer, count) == count; }
  bool WriteExact(const void* buffer, int64_t count) { return Write(buffer, count) == count; }

 protected:
  int lastError_ = 0;
};

// Raised when a file cannot be opened or created; the message names the file
// and carries the system's reason.
class EStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum TFileMode : uint8_t { fmOpenRead, fmCreate, fmOpenReadWrite };

class TFileStream : public TStream {
 public:
  // Throws EStreamError with "Cannot open file "%s". %s" (read modes) or
  // "Cannot create file "%s". %s" (fmCreate).
  TFileStream(const std::filesystem::path& path, TFileMode mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;

  // Creates an empty file beside `target` for writing its replacement; its
  // name is returned in tempPath. Throws "Cannot create file "<target>". %s".
  static std::unique_ptr<TFileStream> CreateBeside(const std::filesystem::path& target,
                                                   std::filesystem::path& tempPath);

 private:
  TFileStream() = default;
  int fd_ = -1;
};

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<uint8_t> data) : data_(std::move(data)) {}
  TMemoryStream(const void* data, size_t size);

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return int64_t(data_.size()); }

  const std::vector<uint8_t>& Data() const { return data_; }
  std::vector<uint8_t>& Data() { return data_; }

 private:
  std::vector<uint8_t> data_;
  size_t pos_ = 0;
};

// A read buffer (8192 bytes by default) over another stream, which it does
// not own. Writes go straight through after the buffer is dropped.
class TBufferedReadStream : public TStream {
 public:
  explicit TBufferedReadStream(TStream& source, size_t bufferSize = 8192);
  ~TBufferedReadStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return source_.Size(); }
  int LastError() const override { return source_.LastError(); }

 private:
  void Drop();  // forgets the buffered bytes, leaving source at our position

  TStream& source_;
  std::vector<uint8_t> buf_;
  size_t bufPos_ = 0;
  size_t bufLen_ = 0;
  int64_t bufStart_ = 0;  // source position of buf_[0]
};

// Reads the whole rest of a stream into memory (for codecs that parse from a
// span). Returns false when the stream is larger than maxBytes.
bool ReadRest(TStream& stream, std::vector<uint8_t>& out, uint64_t maxBytes = uint64_t(1) << 32);

}  // namespace glassmere
