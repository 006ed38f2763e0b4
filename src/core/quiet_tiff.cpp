// libtiff handles whose messages stay with their owner.
#include "core/quiet_tiff.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

int KeepFirstError(TIFF*, void* user, const char*, const char* format, va_list arguments) {
  auto* messages = static_cast<QuietMessages*>(user);
  if (!messages->failed) {
    char text[260];
    std::vsnprintf(text, sizeof text, format, arguments);
    messages->firstError = text;
    messages->failed = true;
  }
  return 1;  // handled: the run's handlers never see it
}

int DropWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

int NoClose(thandle_t) { return 0; }
int NoMap(thandle_t, void**, toff_t*) { return 0; }
void NoUnmap(thandle_t, void*, toff_t) {}

using Options = std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)>;

Options QuietOptions(QuietMessages* messages) {
  Options options(TIFFOpenOptionsAlloc(), &TIFFOpenOptionsFree);
  if (options) {
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), &KeepFirstError, messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), &DropWarning, messages);
  }
  return options;
}

}  // namespace

TiffHandle MemoryTiffFile::Open(const std::string& name, const char* mode,
                                QuietMessages* messages) {
  position_ = 0;
  Options options = QuietOptions(messages);
  if (!options) return TiffHandle(nullptr, &TIFFClose);
  // Never mapped: the bytes may grow while the handle writes.
  const std::string unmapped = std::string(mode) + "m";
  TiffHandle handle(TIFFClientOpenExt(name.c_str(), unmapped.c_str(), this, &Read, &Write, &Seek,
                                      &Close, &Size, &NoMap, &NoUnmap, options.get()),
                    &TIFFClose);
  // A handle that has read the header only has no directory set up yet, which reading a
  // custom directory needs.
  if (handle && std::strchr(mode, 'h') != nullptr) TIFFCreateDirectory(handle.get());
  return handle;
}

tmsize_t MemoryTiffFile::Read(thandle_t file, void* data, tmsize_t size) {
  auto* self = static_cast<MemoryTiffFile*>(file);
  if (size < 0 || self->position_ >= self->bytes_.size()) return 0;
  const size_t count =
      std::min<uint64_t>(static_cast<uint64_t>(size), self->bytes_.size() - self->position_);
  std::memcpy(data, self->bytes_.data() + self->position_, count);
  self->position_ += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t MemoryTiffFile::Write(thandle_t file, void* data, tmsize_t size) {
  auto* self = static_cast<MemoryTiffFile*>(file);
  if (size < 0) return -1;
  const uint64_t end = self->position_ + static_cast<uint64_t>(size);
  if (end > self->bytes_.size()) self->bytes_.resize(end);
  std::memcpy(&self->bytes_[self->position_], data, static_cast<size_t>(size));
  self->position_ = end;
  return size;
}

toff_t MemoryTiffFile::Seek(thandle_t file, toff_t offset, int whence) {
  auto* self = static_cast<MemoryTiffFile*>(file);
  if (whence == SEEK_CUR) offset += self->position_;
  if (whence == SEEK_END) offset += self->bytes_.size();
  self->position_ = offset;
  return offset;
}

int MemoryTiffFile::Close(thandle_t) { return 0; }

toff_t MemoryTiffFile::Size(thandle_t file) {
  return static_cast<MemoryTiffFile*>(file)->bytes_.size();
}

TiffHandle OpenSecondReader(TIFF* source, QuietMessages* messages) {
  Options options = QuietOptions(messages);
  if (!options) return TiffHandle(nullptr, &TIFFClose);
  // Every later read of libtiff's seeks first, so the two handles can share the file's
  // position; only the header is read from where the file stands.
  TIFFGetSeekProc(source)(TIFFClientdata(source), 0, SEEK_SET);
  TiffHandle handle(
      TIFFClientOpenExt(TIFFFileName(source), "rhm", TIFFClientdata(source),
                        TIFFGetReadProc(source), TIFFGetWriteProc(source), TIFFGetSeekProc(source),
                        &NoClose, TIFFGetSizeProc(source), &NoMap, &NoUnmap, options.get()),
      &TIFFClose);
  if (handle) TIFFCreateDirectory(handle.get());  // see MemoryTiffFile::Open
  return handle;
}

TiffHandle OpenQuietTiff(const std::string& path, QuietMessages* messages) {
  Options options = QuietOptions(messages);
  if (!options) return TiffHandle(nullptr, &TIFFClose);
  // Never mapped, as OpenTiff reads files.
  return TiffHandle(TIFFOpenExt(path.c_str(), "rm", options.get()), &TIFFClose);
}
