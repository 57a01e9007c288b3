// Windows metafiles (WMF, with or without the placeable header): reading the
// headers and playing the records into a TMFDevice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class TMFDevice;

struct TWmfInfo {
  bool Placeable = false;
  int Left = 0, Top = 0, Right = 0, Bottom = 0;  // logical picture bounds
  int UnitsPerInch = 0;                          // placeable header
  size_t FirstRecord = 0;                        // byte offset of the first record
  size_t End = 0;                                // end of the records
  int Objects = 0;                               // object table size
  int Width = 0, Height = 0;                     // natural size in pixels (96 per inch)
};

// Checks the headers (placeable and metafile header) at the start of data:
// the offset of the first record, or 0 with a reason. Content detection and
// the reader use this one check.
size_t WmfCheckHeader(const uint8_t* data, size_t size, std::string& reason);

// Checks the headers and every record's size against the file; false with
// a reason for a file that cannot be played.
bool WmfReadInfo(const uint8_t* data, size_t size, TWmfInfo& info, std::string& reason);

// Plays the records so that the picture bounds fill the rectangle (x, y, w, h)
// of the device's canvas.
void WmfPlay(const uint8_t* data, const TWmfInfo& info, TMFDevice& device, double x, double y, double w, double h);
