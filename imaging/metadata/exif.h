// EXIF: the TIFF structure of an EXIF block (IFD 0 with the EXIF and GPS
// sub-directories, IFD 1 the thumbnail image) and the EXIF_ fields of the
// parameter record. JPEG carries the block in APP1 behind "Exif", 0, 0 (the
// payload these functions take and give), PNG bare in eXIf; the TIFF codec
// reads and writes the same tags in the first directory of its pages.
//
// The thumbnail needs image coders, which live in the codecs above this
// module: they install themselves in the hooks below when the library starts
// (the JPEG codec the JPEG pair, the TIFF codec the page decoder). Without
// them a parse leaves EXIF_Bitmap empty and a build writes no thumbnail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/model/lxsetting.h"

class TLXBitmap;
class TLXStream;
class TIOParamsVals;
struct TIOExifFields;
class TTIFFDir;
class TTIFFDirWriter;

// --- thumbnail coders

// Decodes page `page` of the TIFF structure at the stream's position (offsets
// count from there) into image as a thumbnail: no page above 400 x 400, no
// alpha, true color unless bilevel. False when it cannot.
using TExifThumbnailPageDecoder = bool (*)(TLXStream& tiff, int page, TLXBitmap& image);
// Decodes one JPEG datastream (the whole of data) into image; false when it
// cannot.
using TExifThumbnailDecoder = bool (*)(const uint8_t* data, size_t size, TLXBitmap& image);
// Encodes image (any pixel format; turned true color) as one baseline JPEG
// datastream of that quality (1 to 100); empty when it cannot.
using TExifThumbnailEncoder = std::vector<uint8_t> (*)(TLXBitmap& image, int quality);

extern TLXSetting<TExifThumbnailPageDecoder> ExifThumbnailPageDecoder;
extern TLXSetting<TExifThumbnailDecoder> ExifThumbnailDecoder;
extern TLXSetting<TExifThumbnailEncoder> ExifThumbnailEncoder;

// --- the tags of a directory (shared with the TIFF codec)

// The EXIF fields IFD 0 holds (resolution unit and values, make, model, date,
// software, artist, the XP texts, white point, chromaticities, YCbCr
// coefficients and positioning, reference black and white, copyright). Tags
// that are absent leave their field alone; the orientation is not read here.
void ExifReadMainTags(const TTIFFDir& ifd0, TIOExifFields& exif);

// The EXIF sub-directory ifd0 points to (tag 34665): when it loads,
// EXIF_HasEXIFData is set and its fields are read (the maker note copied into
// a little-endian IFD image of its own).
void ExifReadSubDirectory(const TTIFFDir& ifd0, TIOExifFields& exif);

// The IFD 0 tags that describe the image beyond its pixels. With
// EXIF_HasEXIFData: the EXIF fields, the EXIF sub-directory and the GPS
// directory (both written here); otherwise TIFF_ImageDescription and the
// resolution in dots per inch.
void ExifWriteMainTags(TTIFFDirWriter& ifd0, const TIOParamsVals& params);

// --- the EXIF block

// Parses an APP1 payload into the EXIF fields of params and, when the block
// holds a second image of at most 400 x 400, decodes it into EXIF_Bitmap
// (turned by the EXIF orientation). Sets EXIF_HasEXIFData. Returns false, changing nothing, when
// the payload is not an EXIF block or its TIFF structure cannot be read.
bool ExifParsePayload(const uint8_t* data, size_t size, TIOParamsVals& params);

// The orientation (1 to 8) the first directory of an APP1 EXIF payload
// gives; 1 when it gives none or the payload cannot be read. Reads that
// directory only (no thumbnail).
int ExifPayloadOrientation(const uint8_t* data, size_t size);

// The TIFF structure of an EXIF block built from the EXIF fields of params,
// with EXIF_Bitmap as the thumbnail image when it holds one (stored the way
// the orientation says, as an old-style JPEG page). Empty on failure.
std::vector<uint8_t> ExifBuildTiff(const TIOParamsVals& params);

// The APP1 payload: "Exif", 0, 0 and ExifBuildTiff. Empty on failure.
std::vector<uint8_t> ExifBuildPayload(const TIOParamsVals& params);

// The GPS directory of a TIFF structure (an EXIF block without its "Exif"
// prefix) as a little-endian IFD image with offsets from its own start, or
// empty when there is none or it cannot be read within the data.
std::vector<uint8_t> ExifExtractGpsIfd(const uint8_t* tiff, size_t size);
