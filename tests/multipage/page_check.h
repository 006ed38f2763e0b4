// Test helpers for the lossless page copy: comparing pages and damaging fixture files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pagecheck {

// One "tag=value" text for every tag of the raw page copy's list that directory `directory`
// of the file has, in tag-list order (JPEGTables only under Compression 7).
std::vector<std::string> CopiedTagValues(const std::string& path, int directory);

// Expects directory `copyDirectory` of `copy` to be a lossless copy of directory
// `sourceDirectory` of `source`: the same tag values and byte-identical raw strips or tiles.
void ExpectSamePage(const std::string& source, int sourceDirectory, const std::string& copy,
                    int copyDirectory);

// Expects directory `copyDirectory` of `copy` to decode to exactly the pixels of directory
// `sourceDirectory` of `source`, both read by libtiff's decoders: the same decoded strips or
// tiles (samples in the machine's byte order) and, for pages libtiff can render, the same RGBA
// picture (which applies the colour tags: YCbCr subsampling and coefficients, reference black
// and white, colour map, ...).
void ExpectSamePixels(const std::string& source, int sourceDirectory, const std::string& copy,
                      int copyDirectory);

// The page at the directory rendered by libtiff as RGBA, top row first; empty when libtiff
// cannot render it.
std::vector<uint32_t> RgbaPixels(const std::string& path, int directory);

// Opens source at the directory, copies it with CopyTiffDirectory into a new file at
// destination and closes both (the destination's directory is written even after a failed
// copy). Returns what the copy returned, or -1 when a file could not be opened.
int CopyOnePage(const std::string& source, int directory, const std::string& destination);

// Overwrites element `index` of the array of tag `tag` (SHORT, LONG or LONG8) in directory
// `directory` of a little-endian classic or BigTIFF file. Returns false when it is not found.
bool PatchTagArray(const std::string& path, int directory, uint16_t tag, uint32_t index,
                   uint64_t value);

// Overwrites the value-or-offset field of the entry of tag `tag`: for an array stored apart
// from the entry, this moves the array to another file offset.
bool PatchTagOffsetField(const std::string& path, int directory, uint16_t tag, uint64_t value);

}  // namespace pagecheck
