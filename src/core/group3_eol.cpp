// Whether a page's Group 3 fax data has the EOL codes that readers need to decode it.
#include "core/group3_eol.h"

bool Group3OpensWithEol(TIFF* tif) {
  unsigned char start[8] = {};
  const tmsize_t read = TIFFIsTiled(tif) ? TIFFReadRawTile(tif, 0, start, sizeof start)
                                         : TIFFReadRawStrip(tif, 0, start, sizeof start);
  if (read <= 0) return false;
  uint16_t fillOrder = FILLORDER_MSB2LSB;
  TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
  if (fillOrder == FILLORDER_LSB2MSB) TIFFReverseBits(start, read);
  int zeros = 0;
  for (tmsize_t i = 0; i < read; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      if ((start[i] >> bit & 1) != 0) return zeros >= 11;
      ++zeros;
    }
  }
  return false;
}
