// The metadata blocks JPEG files carry in application markers: the EXIF block
// (APP1: "Exif", 0, 0 and a TIFF structure) and the IPTC block (APP13: a
// Photoshop resource 0x0404 holding IPTC datasets). The JPEG codec calls these
// when it reads and writes markers; the EXIF block is read and written with
// the TIFF codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TIOParamsVals;

// Parses an APP1 payload into the EXIF fields of params and, when the block
// holds a second image, decodes it into EXIF_Bitmap (turned by the EXIF
// orientation). Sets EXIF_HasEXIFData. Returns false, changing nothing, when
// the payload is not an EXIF block or its TIFF structure cannot be read.
bool JpegParseExifPayload(const uint8_t* data, size_t size, TIOParamsVals& params);

// The orientation (1 to 8) the first directory of an APP1 EXIF payload
// gives; 1 when it gives none or the payload cannot be read. Reads that
// directory only (no thumbnail).
int JpegExifOrientation(const uint8_t* data, size_t size);

// Builds the APP1 payload ("Exif", 0, 0, TIFF structure) from the EXIF fields
// of params, with EXIF_Bitmap as the thumbnail image when it holds one.
std::vector<uint8_t> JpegBuildExifPayload(TIOParamsVals& params);

// Parses an APP13 payload into IPTC_Info (cleared first; its user-changed
// flag cleared at the end). Stops quietly at data it cannot take.
void JpegParseIptcPayload(const uint8_t* data, size_t size, TIOParamsVals& params);

// Builds the APP13 payload from IPTC_Info.
std::vector<uint8_t> JpegBuildIptcPayload(TIOParamsVals& params);

// The GPS directory of a TIFF structure (an EXIF block without its "Exif"
// prefix) as a little-endian IFD image with offsets from its own start, or
// empty when there is none or it cannot be read within the data.
std::vector<uint8_t> ExifExtractGpsIfd(const uint8_t* tiff, size_t size);

// The XMP packet of the first APP1 marker holding one (the text after the
// "http://ns.adobe.com/xap/1.0/" name), or empty.
std::string JpegXmpPacket(const TIOParamsVals& params);
