// A stand-in for the external page-splitting library, built as Plexar.dll for the tests only:
// it writes every page of the input, losslessly and with its descriptive texts, XMP, IPTC,
// Photoshop resources and EXIF and GPS directories, as a TIFF file of its own into the folder.
//
// Tests steer it through environment variables, read at each call:
//   PLEXAR_DOUBLE_RESULT=<n>     return n at once without writing anything (0: an empty folder)
//   PLEXAR_DOUBLE_SUBFOLDER=<s>  also create the sub-folder s in the folder
//   PLEXAR_DOUBLE_FAIL_AFTER_SPLIT=<n>  write the pages, then return n all the same
//   PLEXAR_DOUBLE_SOURCE=<file>  split this file instead of the input copy: a library that
//                                reads the input otherwise than the program does, repairing
//                                a page the program cannot decode or spoiling one it can
//   PLEXAR_DOUBLE_CALLS=<file>   append one line per call describing the arguments and what
//                                the double found at the two paths
// Built with PLEXAR_DOUBLE_WITHOUT_ENTRY it exports no PlexarSameName, for the missing-entry
// case.
#include <sys/stat.h>
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

// Silences libtiff for the double's lifetime in a call: the program's handlers would log the
// double's reads and count them as the program's errors.
class QuietTiff {
 public:
  QuietTiff()
      : oldError_(TIFFSetErrorHandler(nullptr)), oldWarning_(TIFFSetWarningHandler(nullptr)) {}
  ~QuietTiff() {
    TIFFSetErrorHandler(oldError_);
    TIFFSetWarningHandler(oldWarning_);
  }

 private:
  TIFFErrorHandler oldError_;
  TIFFErrorHandler oldWarning_;
};

template <typename T>
void CopyTag(TIFF* in, TIFF* out, uint32_t tag) {
  T value{};
  if (TIFFGetField(in, tag, &value)) TIFFSetField(out, tag, value);
}

void CopyTags(TIFF* in, TIFF* out) {
  for (uint32_t tag : {TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH, TIFFTAG_TILEWIDTH,
                       TIFFTAG_TILELENGTH, TIFFTAG_ROWSPERSTRIP}) {
    CopyTag<uint32_t>(in, out, tag);
  }
  for (uint32_t tag : {TIFFTAG_BITSPERSAMPLE, TIFFTAG_SAMPLESPERPIXEL, TIFFTAG_COMPRESSION,
                       TIFFTAG_PHOTOMETRIC, TIFFTAG_FILLORDER, TIFFTAG_PLANARCONFIG,
                       TIFFTAG_RESOLUTIONUNIT, TIFFTAG_SAMPLEFORMAT, TIFFTAG_PREDICTOR}) {
    CopyTag<uint16_t>(in, out, tag);
  }
  for (uint32_t tag : {TIFFTAG_T4OPTIONS, TIFFTAG_T6OPTIONS}) CopyTag<uint32_t>(in, out, tag);
  for (uint32_t tag : {TIFFTAG_XRESOLUTION, TIFFTAG_YRESOLUTION}) {
    float value = 0;
    if (TIFFGetField(in, tag, &value)) TIFFSetField(out, tag, static_cast<double>(value));
  }
  uint32_t count = 0;
  void* tables = nullptr;
  if (TIFFGetField(in, TIFFTAG_JPEGTABLES, &count, &tables) && count > 0 && tables != nullptr) {
    TIFFSetField(out, TIFFTAG_JPEGTABLES, count, tables);
  }
  uint16_t* red = nullptr;
  uint16_t* green = nullptr;
  uint16_t* blue = nullptr;
  if (TIFFGetField(in, TIFFTAG_COLORMAP, &red, &green, &blue)) {
    TIFFSetField(out, TIFFTAG_COLORMAP, red, green, blue);
  }
  uint16_t extraCount = 0;
  uint16_t* extra = nullptr;
  if (TIFFGetField(in, TIFFTAG_EXTRASAMPLES, &extraCount, &extra)) {
    TIFFSetField(out, TIFFTAG_EXTRASAMPLES, extraCount, extra);
  }
}

// Copies the page's descriptive texts, XMP, IPTC and Photoshop blocks, as a splitter that keeps
// what a page carries would.
void CopyDescription(TIFF* in, TIFF* out) {
  for (uint32_t tag : {TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_DOCUMENTNAME, TIFFTAG_PAGENAME,
                       TIFFTAG_MAKE, TIFFTAG_MODEL, TIFFTAG_SOFTWARE, TIFFTAG_DATETIME,
                       TIFFTAG_ARTIST, TIFFTAG_HOSTCOMPUTER, TIFFTAG_COPYRIGHT}) {
    char* text = nullptr;
    if (TIFFGetField(in, tag, &text)) TIFFSetField(out, tag, text);
  }
  for (uint32_t tag : {TIFFTAG_XMLPACKET, TIFFTAG_RICHTIFFIPTC, TIFFTAG_PHOTOSHOP}) {
    uint32_t count = 0;
    void* bytes = nullptr;
    if (TIFFGetField(in, tag, &count, &bytes) && count > 0) TIFFSetField(out, tag, count, bytes);
  }
}

// Copies every entry of the custom directory side has read into the one out has created: texts,
// counted and fixed arrays and single numbers, by the forms libtiff gives for the tag.
void CopyEntries(TIFF* side, TIFF* out) {
  for (int i = 0; i < TIFFGetTagListCount(side); ++i) {
    const uint32_t tag = TIFFGetTagListEntry(side, i);
    const TIFFField* field = TIFFFindField(side, tag, TIFF_ANY);
    if (field == nullptr || TIFFFieldIsAnonymous(field)) continue;
    const TIFFDataType type = TIFFFieldDataType(field);
    if (TIFFFieldPassCount(field)) {
      void* data = nullptr;
      if (TIFFFieldSetGetCountSize(field) == 2) {
        uint16_t count = 0;
        if (TIFFGetField(side, tag, &count, &data)) TIFFSetField(out, tag, count, data);
      } else {
        uint32_t count = 0;
        if (TIFFGetField(side, tag, &count, &data)) TIFFSetField(out, tag, count, data);
      }
    } else if (type == TIFF_ASCII || TIFFFieldReadCount(field) > 1) {
      void* data = nullptr;
      if (TIFFGetField(side, tag, &data)) TIFFSetField(out, tag, data);
    } else if (TIFFFieldReadCount(field) == 1) {
      alignas(8) unsigned char number[8] = {};
      if (!TIFFGetField(side, tag, number)) continue;
      const int size = TIFFFieldSetGetSize(field);
      const bool floating = type == TIFF_RATIONAL || type == TIFF_SRATIONAL || type == TIFF_FLOAT ||
                            type == TIFF_DOUBLE;
      if (floating) {
        TIFFSetField(out, tag,
                     size == 4 ? double{*reinterpret_cast<float*>(number)}
                               : *reinterpret_cast<double*>(number));
      } else if (size == 8) {
        TIFFSetField(out, tag, *reinterpret_cast<uint64_t*>(number));
      } else if (size == 4) {
        TIFFSetField(out, tag, *reinterpret_cast<uint32_t*>(number));
      } else {
        TIFFSetField(out, tag,
                     size == 2 ? int{*reinterpret_cast<uint16_t*>(number)} : int{number[0]});
      }
    }
  }
}

// Writes the EXIF and GPS directories of page n (from 1) of the file at input into out, whose
// page directory is still empty, and sets out up for that page's tags again; returns their
// offsets (0: none).
std::pair<uint64_t, uint64_t> CopyExifAndGps(const char* input, int n, TIFF* out) {
  std::pair<uint64_t, uint64_t> offsets{0, 0};
  TIFF* side = TIFFOpen(input, "r");
  if (side == nullptr) return offsets;
  uint64_t exif = 0;
  uint64_t gps = 0;
  if (TIFFSetDirectory(side, static_cast<tdir_t>(n - 1))) {
    TIFFGetField(side, TIFFTAG_EXIFIFD, &exif);
    TIFFGetField(side, TIFFTAG_GPSIFD, &gps);
  }
  if (exif != 0 && TIFFReadEXIFDirectory(side, exif)) {
    TIFFCreateEXIFDirectory(out);
    CopyEntries(side, out);
    TIFFWriteCustomDirectory(out, &offsets.first);
  }
  // Creating a directory clears the custom directory's values without freeing them
  // (libtiff 4.5): they are freed first.
  if (gps != 0 && TIFFReadGPSDirectory(side, gps)) {
    TIFFFreeDirectory(out);
    TIFFCreateGPSDirectory(out);
    CopyEntries(side, out);
    TIFFWriteCustomDirectory(out, &offsets.second);
  }
  if (offsets.first != 0 || offsets.second != 0) {
    TIFFFreeDirectory(out);
    TIFFCreateDirectory(out);
  }
  TIFFClose(side);
  return offsets;
}

// Copies the stored strips or tiles of the current page unchanged.
bool CopyData(TIFF* in, TIFF* out) {
  const bool tiled = TIFFIsTiled(in) != 0;
  const uint32_t chunks = tiled ? TIFFNumberOfTiles(in) : TIFFNumberOfStrips(in);
  uint64_t* sizes = nullptr;
  if (!TIFFGetField(in, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &sizes)) {
    return false;
  }
  std::vector<unsigned char> buffer;
  for (uint32_t i = 0; i < chunks; ++i) {
    buffer.resize(static_cast<size_t>(sizes[i]));
    const tmsize_t size = static_cast<tmsize_t>(sizes[i]);
    const tmsize_t got = tiled ? TIFFReadRawTile(in, i, buffer.data(), size)
                               : TIFFReadRawStrip(in, i, buffer.data(), size);
    if (got < 0) return false;
    const tmsize_t put = tiled ? TIFFWriteRawTile(out, i, buffer.data(), got)
                               : TIFFWriteRawStrip(out, i, buffer.data(), got);
    if (put < 0) return false;
  }
  return true;
}

// Writes page n of the open input (the file at input) to folder/Page_<n>.tif, with what the
// page carries; false on any failure.
bool WritePage(TIFF* in, const char* input, const std::string& folder, int n) {
  char name[32];
  std::snprintf(name, sizeof name, "/Page_%03d.tif", n);
  TIFF* out = TIFFOpen((folder + name).c_str(), "w");
  if (out == nullptr) return false;
  const std::pair<uint64_t, uint64_t> offsets = CopyExifAndGps(input, n, out);
  CopyTags(in, out);
  CopyDescription(in, out);
  if (offsets.first != 0) TIFFSetField(out, TIFFTAG_EXIFIFD, offsets.first);
  if (offsets.second != 0) TIFFSetField(out, TIFFTAG_GPSIFD, offsets.second);
  const bool copied = CopyData(in, out);
  TIFFClose(out);
  return copied;
}

// Splits every page that libtiff can read; a broken link to a further page ends the split
// like the end of the file, as a forgiving splitter would.
int32_t Split(const char* input, const std::string& folder) {
  QuietTiff quiet;
  TIFF* in = TIFFOpen(input, "r");
  if (in == nullptr) return 2;
  int n = 1;
  do {
    if (!WritePage(in, input, folder, n++)) {
      TIFFClose(in);
      return 3;
    }
  } while (TIFFReadDirectory(in));
  TIFFClose(in);
  return 0;
}

// One line per call: the five arguments, then the permission bits of the input copy and of
// the folder as the double found them (0 when absent).
void RecordCall(const char* input, const char* folder, int32_t a, int32_t b, int32_t c) {
  const char* log = std::getenv("PLEXAR_DOUBLE_CALLS");
  if (log == nullptr) return;
  FILE* file = std::fopen(log, "a");
  if (file == nullptr) return;
  struct stat inputInfo {};
  struct stat folderInfo {};
  const bool hasInput = ::lstat(input, &inputInfo) == 0 && S_ISREG(inputInfo.st_mode);
  const bool hasFolder = ::lstat(folder, &folderInfo) == 0 && S_ISDIR(folderInfo.st_mode);
  std::fprintf(file, "%s|%s|%d|%d|%d|input %o|folder %o\n", input, folder, static_cast<int>(a),
               static_cast<int>(b), static_cast<int>(c),
               hasInput ? static_cast<unsigned>(inputInfo.st_mode & 07777) : 0u,
               hasFolder ? static_cast<unsigned>(folderInfo.st_mode & 07777) : 0u);
  std::fclose(file);
}

}  // namespace

// The variant without the entry exports the same function under another name.
#ifdef PLEXAR_DOUBLE_WITHOUT_ENTRY
#define PLEXAR_ENTRY PlexarOtherName
#else
#define PLEXAR_ENTRY PlexarSameName
#endif

extern "C" __attribute__((visibility("default"))) int32_t PLEXAR_ENTRY(const char* input,
                                                                       const char* folder,
                                                                       int32_t a, int32_t b,
                                                                       int32_t c) {
  RecordCall(input, folder, a, b, c);
  if (const char* forced = std::getenv("PLEXAR_DOUBLE_RESULT")) {
    return static_cast<int32_t>(std::atoi(forced));
  }
  if (const char* sub = std::getenv("PLEXAR_DOUBLE_SUBFOLDER")) {
    ::mkdir((std::string(folder) + "/" + sub).c_str(), 0700);
  }
  const char* source = std::getenv("PLEXAR_DOUBLE_SOURCE");
  const int32_t result = Split(source != nullptr ? source : input, folder);
  if (const char* late = std::getenv("PLEXAR_DOUBLE_FAIL_AFTER_SPLIT")) {
    return static_cast<int32_t>(std::atoi(late));
  }
  return result;
}
