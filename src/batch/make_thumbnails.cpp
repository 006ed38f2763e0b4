// Thumbnails: a TIFF page read through libtiff's RGBA interface a band at a time, averaged
// into a small picture and written with libjpeg.
#include "batch/make_thumbnails.h"

#include <tiffio.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

// libjpeg's header needs size_t and FILE declared first.
#include <jpeglib.h>

#include "batch/document_lock.h"
#include "platform/file_ops.h"

namespace {

constexpr uint32_t kBandRows = 64;
constexpr uint32_t kWidestPage = 200000;  // wider pages get no thumbnail: a band would be huge

struct Picture {
  int width = 0, height = 0, channels = 1;
  std::vector<unsigned char> samples;  // rows top to bottom, channels interleaved
};

// Sums of the page's pixels in each thumbnail pixel, in stored order.
struct Sums {
  int width, height;
  std::vector<uint64_t> rgb;    // three a pixel
  std::vector<uint32_t> count;  // source pixels a pixel
};

// Reads the page in bands of rows into sums; false when libtiff cannot read it.
bool SumPage(TIFF* tif, Sums* sums, bool* colour) {
  char message[1024];
  TIFFRGBAImage image;
  if (!TIFFRGBAImageOK(tif, message) || !TIFFRGBAImageBegin(&image, tif, 0, message)) return false;
  std::unique_ptr<TIFFRGBAImage, decltype(&TIFFRGBAImageEnd)> owned(&image, &TIFFRGBAImageEnd);
  const uint32_t width = image.width, height = image.height;
  if (width == 0 || height == 0 || width > kWidestPage) return false;
  // Stored order: the thumbnail is turned afterwards, a band at a time cannot be.
  image.req_orientation = image.orientation;
  *colour = image.samplesperpixel >= 3 && image.photometric != PHOTOMETRIC_SEPARATED;
  // Never larger than the page: a small page keeps its size.
  const uint32_t longer = width > height ? width : height;
  const uint64_t side = std::min<uint32_t>(longer, kThumbnailSide);
  sums->width = static_cast<int>(std::max<uint64_t>(1, width * side / longer));
  sums->height = static_cast<int>(std::max<uint64_t>(1, height * side / longer));
  sums->rgb.assign(static_cast<size_t>(sums->width) * sums->height * 3, 0);
  sums->count.assign(static_cast<size_t>(sums->width) * sums->height, 0);
  // Four by four samples a thumbnail pixel are enough for its average: every step-th pixel
  // of every step-th row is summed.
  const uint32_t step = std::max<uint32_t>(1, static_cast<uint32_t>(longer / (side * 4)));
  std::vector<int> column(width);
  for (uint32_t x = 0; x < width; ++x) {
    column[x] = static_cast<int>(uint64_t{x} * sums->width / width);
  }
  std::vector<uint32_t> band(static_cast<size_t>(width) * kBandRows);
  for (uint32_t top = 0; top < height; top += kBandRows) {
    const uint32_t rows = std::min(kBandRows, height - top);
    image.row_offset = static_cast<int>(top);
    if (!TIFFRGBAImageGet(&image, band.data(), width, rows)) return false;
    for (uint32_t y = (step - top % step) % step; y < rows; y += step) {
      const size_t row =
          static_cast<size_t>(uint64_t{top + y} * sums->height / height) * sums->width;
      const uint32_t* pixel = &band[static_cast<size_t>(y) * width];
      for (uint32_t x = 0; x < width; x += step) {
        const size_t at = row + static_cast<size_t>(column[x]);
        sums->rgb[at * 3] += TIFFGetR(pixel[x]);
        sums->rgb[at * 3 + 1] += TIFFGetG(pixel[x]);
        sums->rgb[at * 3 + 2] += TIFFGetB(pixel[x]);
        ++sums->count[at];
      }
    }
  }
  return true;
}

// The averages, turned from stored order as the orientation tag says (1 to 8).
Picture Turned(const Sums& sums, int orientation, bool colour) {
  const bool transposed = orientation >= 5 && orientation <= 8;
  Picture picture;
  picture.width = transposed ? sums.height : sums.width;
  picture.height = transposed ? sums.width : sums.height;
  picture.channels = colour ? 3 : 1;
  picture.samples.resize(static_cast<size_t>(picture.width) * picture.height * picture.channels);
  const int w = sums.width, h = sums.height;
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      int x = c, y = r;  // where stored column c of row r is shown
      switch (orientation) {
        case ORIENTATION_TOPRIGHT:
          x = w - 1 - c;
          break;
        case ORIENTATION_BOTRIGHT:
          x = w - 1 - c;
          y = h - 1 - r;
          break;
        case ORIENTATION_BOTLEFT:
          y = h - 1 - r;
          break;
        case ORIENTATION_LEFTTOP:
          x = r;
          y = c;
          break;
        case ORIENTATION_RIGHTTOP:
          x = h - 1 - r;
          y = c;
          break;
        case ORIENTATION_RIGHTBOT:
          x = h - 1 - r;
          y = w - 1 - c;
          break;
        case ORIENTATION_LEFTBOT:
          x = r;
          y = w - 1 - c;
          break;
        default:
          break;
      }
      const size_t from = static_cast<size_t>(r) * w + c;
      const uint32_t n = sums.count[from] > 0 ? sums.count[from] : 1;
      unsigned char* to =
          &picture.samples[(static_cast<size_t>(y) * picture.width + x) * picture.channels];
      if (colour) {
        for (int k = 0; k < 3; ++k) to[k] = static_cast<unsigned char>(sums.rgb[from * 3 + k] / n);
      } else {
        // Rec. 601 luma, as a grey page's three equal samples give back.
        const uint64_t grey = (299 * sums.rgb[from * 3] + 587 * sums.rgb[from * 3 + 1] +
                               114 * sums.rgb[from * 3 + 2]) /
                              1000;
        *to = static_cast<unsigned char>(grey / n);
      }
    }
  }
  return picture;
}

struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void JumpOut(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }

// Compresses the picture into *bytes (allocated by libjpeg; the caller frees it). No object
// with a destructor lives in this frame, so libjpeg's errors may jump out of it.
bool CompressJpeg(const Picture& picture, unsigned char** bytes, unsigned long* size) {
  jpeg_compress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = JumpOut;
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, bytes, size);
  info.image_width = static_cast<JDIMENSION>(picture.width);
  info.image_height = static_cast<JDIMENSION>(picture.height);
  info.input_components = picture.channels;
  info.in_color_space = picture.channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 70, TRUE);
  jpeg_start_compress(&info, TRUE);
  const size_t stride = static_cast<size_t>(picture.width) * picture.channels;
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<unsigned char*>(&picture.samples[info.next_scanline * stride]);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

bool WriteJpeg(const Picture& picture, const std::string& path) {
  unsigned char* bytes = nullptr;
  unsigned long size = 0;
  const bool compressed = CompressJpeg(picture, &bytes, &size);
  std::unique_ptr<unsigned char, decltype(&std::free)> owned(bytes, &std::free);
  if (!compressed) return false;
  const std::string temporary = path + ".tmp." + HostName() + "." + std::to_string(::getpid());
  if (!WriteFileBytes(temporary, bytes, size, false)) {
    DeleteFile(temporary);
    return false;
  }
  if (RenameFile(temporary, path)) return true;
  DeleteFile(temporary);
  return false;
}

}  // namespace

std::string InputThumbnailPath(const std::string& stateFolder, const std::string& id) {
  return stateFolder + "/" + id + ".input.jpg";
}

std::string ResultThumbnailPath(const std::string& stateFolder, const std::string& id, int page) {
  return stateFolder + "/" + id + ".page" + std::to_string(page) + ".jpg";
}

bool MakeThumbnail(const std::string& tiffPath, int page, const std::string& jpegPath) {
  std::unique_ptr<TIFF, decltype(&TIFFClose)> tif(TIFFOpen(tiffPath.c_str(), "rm"), &TIFFClose);
  if (!tif || !TIFFSetDirectory(tif.get(), static_cast<tdir_t>(page))) return false;
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);
  Sums sums{};
  bool colour = false;
  if (!SumPage(tif.get(), &sums, &colour)) return false;
  return WriteJpeg(Turned(sums, orientation, colour), jpegPath);
}

int MakeDocumentThumbnails(const ManifestEntry& entry, const std::string& stateFolder,
                           long long resultPages) {
  int made = 0;
  if (MakeThumbnail(entry.sInput, 0, InputThumbnailPath(stateFolder, entry.sId))) {
    ++made;
  } else {
    DeleteFile(InputThumbnailPath(stateFolder, entry.sId));
  }
  for (int page = 1; page <= kThumbnailPages; ++page) {
    const std::string path = ResultThumbnailPath(stateFolder, entry.sId, page);
    if (page <= resultPages && MakeThumbnail(entry.sResult, page - 1, path)) {
      ++made;
    } else {
      DeleteFile(path);
    }
  }
  return made;
}
