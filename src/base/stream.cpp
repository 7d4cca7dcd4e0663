/*
 * Implements the stream types: a file stream over a POSIX descriptor, a growable in-memory stream,
 * and a read buffer that sits over any other stream. The file stream's Read and Write loop until
 * the count is met, retry on EINTR and keep errno in lastError_, so a short count can be told
 * apart from the end of the data. The buffered reader keeps bufStart_ as the source position of
 * its first buffered byte, and every path that moves the source (refill, bypass read, Drop, Seek)
 * updates it so that Position stays right. ReadRest sizes its output from Position and Size, then
 * reads once.
 */
#include "base/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace glassmere {

namespace {

// Gives the pattern, the path in double quotes, a period and the system's text for err, e.g.
// Cannot open file "a.png". followed by the reason for ENOENT.
std::string Quoted(const char* pattern, const std::filesystem::path& path, int err) {
  std::string text;
  text.append(pattern).append(1, '"').append(path.string()).append("\". ").append(std::strerror(err));
  return text;
}

}  // namespace

TFileStream::TFileStream(const std::filesystem::path& path, TFileMode mode) {
  // O_CLOEXEC keeps the descriptor from passing into programs started by exec.
  int flags = O_CLOEXEC;
  switch (mode) {
    case fmOpenRead: flags |= O_RDONLY; break;
    // fmCreate empties a file that already exists.
    case fmCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case fmOpenReadWrite: flags |= O_RDWR; break;
  }
  // The mode 0666 only matters when O_CREAT makes the file; the process umask narrows it.
  fd_ = ::open(path.c_str(), flags, 0666);
  if (fd_ < 0) {
    throw EStreamError(Quoted(mode == fmCreate ? "Cannot create file " : "Cannot open file ", path, errno));
  }
  struct stat st {};
  // A read-only open of a directory succeeds, so the read modes reject it here with EISDIR;
  // fmCreate asks for O_RDWR, which open itself refuses on a directory.
  if (mode != fmCreate && ::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    throw EStreamError(Quoted("Cannot open file ", path, EISDIR));
  }
}

std::unique_ptr<TFileStream> TFileStream::CreateBeside(const std::filesystem::path& target,
                                                       std::filesystem::path& tempPath) {
  // mkostemp rewrites the trailing six X characters in place, so it needs a writable,
  // NUL-terminated copy rather than the string's const buffer. The file sits in the target's own
  // directory, so a later rename stays on one filesystem.
  std::string pattern = target.string() + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) throw EStreamError(Quoted("Cannot create file ", target, errno));
  // mkostemp creates the file private to its owner; give it the mode an
  // ordinary new file gets.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  // tempPath receives the name after mkostemp has filled in the six characters.
  tempPath = name.data();
  // The private constructor opens nothing. The stream takes over fd, and its destructor closes it.
  std::unique_ptr<TFileStream> stream(new TFileStream());
  stream->fd_ = fd;
  return stream;
}

TFileStream::~TFileStream() {
  // Only a descriptor that was opened is closed.
  if (fd_ >= 0) ::close(fd_);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  int64_t total = 0;
  auto* out = static_cast<uint8_t*>(buffer);
  while (total < count) {
    // read may return fewer bytes than asked, so the loop asks again for the rest.
    const ssize_t got = ::read(fd_, out + total, size_t(count - total));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) lastError_ = errno;
    // A return of 0 (end of file) or an error stops the loop with what was read. E.g. count 10:
    // reads of 6 and then 0 return 6, and lastError_ is not touched. lastError_ is never cleared
    // here.
    if (got <= 0) break;
    total += got;
  }
  return total;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  int64_t total = 0;
  const auto* in = static_cast<const uint8_t*>(buffer);
  while (total < count) {
    const ssize_t put = ::write(fd_, in + total, size_t(count - total));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) lastError_ = errno;
    if (put <= 0) break;
    total += put;
  }
  return total;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
  off_t pos = ::lseek(fd_, off_t(offset), whence);
  // When lseek fails, a negative offset lands at 0 and any other stays at the current position.
  // E.g. at 5, Seek(-10, soCurrent) fails with EINVAL and ends at 0.
  if (pos < 0) pos = ::lseek(fd_, 0, offset < 0 ? SEEK_SET : SEEK_CUR);
  return int64_t(pos);
}

int64_t TFileStream::Size() {
  struct stat st {};
  return ::fstat(fd_, &st) == 0 ? int64_t(st.st_size) : 0;
}

TMemoryStream::TMemoryStream(const void* data, size_t size)
    : data_(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size) {}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || pos_ >= data_.size()) return 0;
  const size_t n = std::min(size_t(count), data_.size() - pos_);
  std::memcpy(buffer, data_.data() + pos_, n);
  pos_ += n;
  return int64_t(n);
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const size_t end = pos_ + size_t(count);
  // Writing past the end grows the vector and zero-fills any gap. E.g. size 4, Seek to 10, Write
  // 2: the size becomes 12 and bytes 4 to 9 are 0.
  if (end > data_.size()) data_.resize(end);
  std::memcpy(data_.data() + pos_, buffer, size_t(count));
  pos_ = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? int64_t(pos_) : int64_t(data_.size());
  int64_t target = base + offset;
  // Negative targets clamp to 0. Targets past the end are kept; Read then returns 0 and Write
  // fills the gap.
  pos_ = size_t(std::max<int64_t>(0, target));
  return int64_t(pos_);
}

TBufferedReadStream::TBufferedReadStream(TStream& source, size_t bufferSize)
    : source_(source), buf_(bufferSize) {
  // The buffer starts empty at the source's current position, so bufStart_ matches the source.
  bufStart_ = source_.Position();
}

TBufferedReadStream::~TBufferedReadStream() { Drop(); }

void TBufferedReadStream::Drop() {
  // The source is ahead of the logical position by the unread bytes, so it is moved back. E.g.
  // bufStart_ 100, bufLen_ 8192, bufPos_ 10: the source moves from 8292 to 110, and bufStart_
  // becomes 110. With nothing buffered, the source already sits at bufStart_.
  if (bufLen_ != 0) source_.SetPosition(bufStart_ + int64_t(bufPos_));
  bufStart_ += int64_t(bufPos_);
  bufPos_ = bufLen_ = 0;
}

int64_t TBufferedReadStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t total = 0;
  while (total < count) {
    if (bufPos_ == bufLen_) {
      bufStart_ += int64_t(bufLen_);
      bufPos_ = bufLen_ = 0;
      // Once the buffer is used up, a request of at least the buffer's size goes straight into the
      // caller's memory in one source read. E.g. 10000 bytes with a buffer of 8192.
      if (size_t(count - total) >= buf_.size()) {  // large reads bypass the buffer
        const int64_t got = source_.Read(out + total, count - total);
        bufStart_ += got;
        return total + got;
      }
      bufLen_ = size_t(source_.Read(buf_.data(), int64_t(buf_.size())));
      // The source has ended, so a partial total is returned.
      if (bufLen_ == 0) break;
    }
    const size_t n = std::min(bufLen_ - bufPos_, size_t(count - total));
    std::memcpy(out + total, buf_.data() + bufPos_, n);
    bufPos_ += n;
    total += int64_t(n);
  }
  return total;
}

int64_t TBufferedReadStream::Write(const void* buffer, int64_t count) {
  Drop();
  const int64_t put = source_.Write(buffer, count);
  // The write leaves the source past the written bytes, so the empty buffer is rebased there.
  bufStart_ = source_.Position();
  return put;
}

int64_t TBufferedReadStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int64_t current = bufStart_ + int64_t(bufPos_);
  int64_t target = origin == soBeginning ? offset : origin == soCurrent ? current + offset : Size() + offset;
  if (target < 0) target = 0;
  // A target inside the buffered window, or at its end, only moves bufPos_. E.g. bufStart_ 100,
  // bufLen_ 50, target 120: bufPos_ becomes 20 and the source is not called.
  if (target >= bufStart_ && target <= bufStart_ + int64_t(bufLen_)) {
    bufPos_ = size_t(target - bufStart_);
    return target;
  }
  bufPos_ = bufLen_ = 0;
  // Otherwise the buffer is emptied and the source's reported position becomes the new base.
  bufStart_ = source_.Seek(target, soBeginning);
  return bufStart_;
}

bool ReadRest(TStream& stream, std::vector<uint8_t>& out, uint64_t maxBytes) {
  const int64_t pos = stream.Position();
  const int64_t size = stream.Size();
  // A position past the end leaves 0 bytes.
  const uint64_t left = size > pos ? uint64_t(size - pos) : 0;
  if (left > maxBytes) return false;
  out.resize(size_t(left));
  // The second resize trims out to what Read delivered, so a short read still returns true with
  // fewer bytes.
  out.resize(size_t(stream.Read(out.data(), int64_t(left))));
  return true;
}

}  // namespace glassmere
