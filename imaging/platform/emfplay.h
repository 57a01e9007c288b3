// Enhanced metafiles (EMF): reading the header and playing the records into
// a TMFDevice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class TMFDevice;

struct TEmfInfo {
  int32_t Bounds[4] = {};  // reference device pixels, inclusive
  int32_t Frame[4] = {};   // 0.01 mm, inclusive
  int32_t DevicePixels[2] = {};
  int32_t DeviceMillimeters[2] = {};
  int Handles = 0;
  size_t End = 0;          // end of the records
  int Width = 0, Height = 0;  // natural size in pixels (96 per inch)
};

bool EmfReadInfo(const uint8_t* data, size_t size, TEmfInfo& info, std::string& reason);

// Plays the records so that the picture frame fills the rectangle (x, y, w, h).
void EmfPlay(const uint8_t* data, const TEmfInfo& info, TMFDevice& device, double x, double y, double w, double h);
