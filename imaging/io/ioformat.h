// The descriptor of one file format: everything the library knows about it
// in one place. Each codec module defines its descriptors; the list in
// ioformats.cpp names them, and the registry, content detection, load and
// save dispatch and the readable/writable answers are derived from it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "imaging/io/iocodecs.h"

class TLXStream;

// File type codes; stored in parameter records and compared by callers.
constexpr int lxftUnknown = 0;
constexpr int lxftTIFF = 1;
constexpr int lxftGIF = 2;
constexpr int lxftJPEG = 3;
constexpr int lxftPCX = 4;
constexpr int lxftBMP = 5;
constexpr int lxftICO = 6;
constexpr int lxftCUR = 7;
constexpr int lxftPNG = 8;
constexpr int lxftWMF = 9;
constexpr int lxftEMF = 10;
constexpr int lxftTGA = 11;
constexpr int lxftPXM = 12;
constexpr int lxftJP2 = 13;
constexpr int lxftJ2K = 14;
constexpr int lxftAVI = 15;
constexpr int lxftWBMP = 16;
constexpr int lxftPS = 17;
constexpr int lxftPDF = 18;
constexpr int lxftDCX = 19;
constexpr int lxftRAW = 20;
constexpr int lxftRawPixels = 21;

// The first bytes of a stream under detection (read once, shared by the tests).
struct TLXDetectHead {
  const uint8_t* Bytes = nullptr;
  int64_t Avail = 0;  // bytes in Bytes
  int64_t Size = 0;   // size of the whole stream
  // The first n bytes as zero-terminated text.
  std::string Text(int n) const;
  bool StartsWith(std::string_view s) const;
};

// True when the stream at its position holds this format. The detector puts
// the position back after every test.
using TLXContentTestProc = bool (*)(TLXStream& stream, const TLXDetectHead& head);

struct TLXContentTest {
  int Rank = 0;  // place in the detection order, from 1; 0: no test
  TLXContentTestProc Test = nullptr;
};


// Parameter-dialog page bits (used only by parameter dialogs).
constexpr uint16_t ioppJPEG = 4;
constexpr uint16_t ioppTIFF = 8;
constexpr uint16_t ioppGIF = 16;
constexpr uint16_t ioppBMP = 32;
constexpr uint16_t ioppPCX = 64;
constexpr uint16_t ioppPNG = 128;
constexpr uint16_t ioppTGA = 256;
constexpr uint16_t ioppJ2000 = 512;

// Tests ranked after this run only when the registered formats' own tests
// (at this place) found nothing.
constexpr int LXDetectRankRegistry = 21;

struct TLXFormatDescriptor {
  int Code = 0;
  const char* Name = nullptr;      // registry full name; nullptr: no registry entry
  const char* Extensions = "";     // registry extensions, upper case: "TIF;TIFF"
  const char* SaveExtensions = ""; // extensions SaveImageFile writes in this format: "tif;tiff"
  uint16_t DialogPages = 0;
  TIOCodecProc Read = nullptr;     // nullptr: not readable
  TIOCodecProc Write = nullptr;    // nullptr: not writable
  // ReadFileParams runs the reader in parameters-only mode (a format that
  // has this but no reader yet fails those reads with a reason).
  bool ParamsOnlyRead = false;
  bool FileOnly = false;           // read from files only, never from streams
  // The library's 12-byte stream header: its magic (empty: none), a second
  // magic readers also accept, and whether a reader looks for the header
  // even when stream headers are off (the stream is rewound without one).
  std::string_view HeaderMagic = {};
  std::string_view HeaderAltMagic = {};
  bool HeaderAlwaysLooked = false;
  TLXContentTest Tests[3] = {};
};
