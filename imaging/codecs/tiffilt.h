// TIFF codec (module tiffilt). For now: the two content tests that file type
// recognition uses; the reader and writer join this module later.
#pragma once

class TLXStream;

// More than 8 bytes; "II" with a first-IFD offset below the stream size, or
// "MM" with the big-endian offset below the size and byte 8 not 0xBA.
// The position is restored.
bool IsTiffStream(TLXStream& stream);

// Reads IFD 0 of the TIFF at the position and tells camera raw files that
// are TIFF-structured from plain TIFF: a DNG version tag (50706, BYTE x 4),
// a CFA or linear-raw photometric interpretation (32803, 34892), or SubIFDs
// plus a TIFF/EP id (330 and 37398) with a main image below 200 x 200
// (a thumbnail in front of the sensor data). The position is restored.
bool IsCameraRawTiff(TLXStream& stream);
