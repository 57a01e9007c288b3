// The descriptor of one file format: everything the library knows about it
// in one place. Each codec module defines its descriptors; the format list
// (imaging/formats) names the built-in ones, LXAddFormat adds more, and the
// registry, content detection, load and save dispatch, the readable/writable
// answers, the type text, the fields `korvel info` shows and the writing
// options are derived from them. No table is indexed by a type code.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "imaging/io/iocodecs.h"

class TLXStream;
class TIOParamsVals;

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
constexpr int lxftWEBP = 22;
constexpr int lxftHEIF = 23;  // HEIC and HEIF
constexpr int lxftAVIF = 24;
constexpr int lxftJXL = 25;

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

// How much a content test proves, which decides when it runs. Tests of one
// priority run in the order of the format list.
enum class TLXDetectPriority : uint8_t {
  Signature,  // a fixed magic at a fixed place
  Plausible,  // header fields of plausible values, no magic
  Search,     // a marker found somewhere near the start
  // After the tests of formats registered through the entry registry:
  Late,       // structures that other formats' files may also hold
  Fallback,   // so weak that every other test goes first
};

struct TLXContentTest {
  TLXContentTestProc Test = nullptr;  // nullptr: no test
  TLXDetectPriority Priority = TLXDetectPriority::Signature;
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

// --- writing options ---------------------------------------------------------------------

// One writing option of a format: the command line's --NAME, the key of a
// conversion job's format options, and what it sets in the parameter record.
// Several formats may declare an option of the same name (PostScript and PDF
// pages follow the JPEG quality): it is one option to the user.
struct TLXFormatOption {
  const char* Name = "";      // "jpeg-quality"
  // The value's name in the help text ("Q", "C"); empty for a flag, whose
  // value is 1 when it is given (Min 0, Max 1).
  const char* Value = "N";
  // A number from Min to Max, or (Choices not empty) one of the ";"-separated
  // words, its value being the word's place from 0.
  int Min = 0, Max = 0;
  const char* Choices = "";
  // The command line's value when the option is not given; NoDefault leaves
  // the writer's own.
  static constexpr int NoDefault = -1;
  int Default = NoDefault;
  const char* Help = "";
  // Sets the value in the parameter record; nullptr: the value is kept in
  // the record's FormatOptions under Name, where the writer finds it.
  void (*Apply)(TIOParamsVals& params, int value) = nullptr;
};

// The colour choices of a conversion, as the output format needs to know them.
enum class TLXColorMode : uint8_t {
  Unchanged,  // as read
  BW,         // black and white, ordered dither
  Gray16,
  Gray256,
  Colors16,
  Colors256,
  TrueColor,
  Bit32,
};

// What the conversion chose, in terms every format understands.
struct TLXWriteChoices {
  TLXColorMode Color = TLXColorMode::Unchanged;
  // Bits per pixel of the chosen colour mode (1, 4, 8, 24, 32), with the
  // colour mode.
  int BitsPerPixel = 0;
  // The size the resize step gave (Sized: the step ran).
  bool Sized = false;
  int Width = 0, Height = 0;
  // The page of page formats, in points (0: the writer's own).
  int PaperWidth = 0, PaperHeight = 0;
};

// --- what the format tells about a file ------------------------------------------------------

// One field of `korvel info`: its name and value, with the value's kind so
// that JSON can be written.
struct TLXInfoField {
  enum class TKind : uint8_t { Number, Boolean, Text };
  std::string Name;
  TKind Kind = TKind::Number;
  std::string Value;
};
using TLXInfoFields = std::vector<TLXInfoField>;
inline TLXInfoField LXNumberField(std::string name, long long value) {
  return {std::move(name), TLXInfoField::TKind::Number, std::to_string(value)};
}
inline TLXInfoField LXBoolField(std::string name, bool value) {
  return {std::move(name), TLXInfoField::TKind::Boolean, value ? "true" : "false"};
}
inline TLXInfoField LXTextField(std::string name, std::string value) {
  return {std::move(name), TLXInfoField::TKind::Text, std::move(value)};
}

// The entry of a table of texts, "" for an index outside it.
template <size_t N>
const char* LXTextAt(const char* const (&texts)[N], size_t index) {
  return index < N ? texts[index] : "";
}

// A reader of a format that is read from files only (drawn or decoded by a
// library that opens files), with what such readers need beyond the codec call.
struct TIOFileReadCall {
  const std::string& FileName;
  TLXBitmap& Bitmap;
  TIOParamsVals& Params;
  TProgressRec& Progress;
  uint32_t Background = 0;  // TColor under drawings
  int Width = -1, Height = -1;  // size to draw at (-1: from the file)
  bool WithAlpha = true;        // drawings: transparency into the alpha channel
  // Only the file's fields into Params (metafiles: their own size), no image.
  bool ParamsOnly = false;
  // Set by the reader when it put a new image into Bitmap.
  bool ImageChanged = false;
};
using TIOFileReadProc = void (*)(TIOFileReadCall& call);

// An open video file whose frames are decoded on request.
class TLXVideoFile {
 public:
  virtual ~TLXVideoFile() = default;
  virtual int FrameCount() const = 0;
  // Milliseconds per frame (0: unknown).
  virtual int FrameDelay() const = 0;
  // Decodes frame index (below the frame count) into bitmap, its fields into
  // params; false, with bitmap untouched, when the decoder cannot give it.
  virtual bool ReadFrame(uint32_t index, TLXBitmap& bitmap, TIOParamsVals& params) = 0;
};
// Opens a video file; nullptr with a reason when it cannot.
using TIOVideoOpenProc = std::unique_ptr<TLXVideoFile> (*)(const std::string& fileName, std::string& reason);

struct TLXFormatDescriptor {
  int Code = 0;
  // The format's name: the registry's full name for registered formats, the
  // name messages use.
  const char* Name = nullptr;
  bool Registered = true;          // has an entry in the format registry
  const char* Extensions = "";     // extensions, upper case: "TIF;TIFF"
  const char* SaveExtensions = ""; // extensions SaveImageFile writes in this format: "tif;tiff"
  uint16_t DialogPages = 0;
  TIOCodecProc Read = nullptr;     // stream reader; nullptr: none
  TIOCodecProc Write = nullptr;    // nullptr: not writable
  // Reads a file-only format from its path (FileOnly formats).
  TIOFileReadProc ReadFile = nullptr;
  // Opens a video file for frame-by-frame reading.
  TIOVideoOpenProc OpenVideo = nullptr;
  // ReadFileParams runs the reader in parameters-only mode (a format that
  // has this but no reader yet fails those reads with a reason).
  bool ParamsOnlyRead = false;
  bool FileOnly = false;           // read from files only, never from streams
  // The reader turns the image upright by its orientation tag when its
  // parameters ask for it (JPEG_, TIFF_ and WEBP_EnableAdjustOrientation).
  bool OrientsOnRead = false;
  // The writer keeps more than 8 bits per sample of lxRGB48 (and lx16g)
  // images: 16 when the parameters ask for BitsPerSample 16 (HEIF and AVIF:
  // 10 with their heif-depth option); the others write 8 bits, rounded.
  bool Writes16Bit = false;
  // The writer embeds the record's ICC profile (InputICC).
  bool WritesIcc = false;
  // Whether the reader and writer can run now (nullptr: always): a format
  // whose coder is a library-wide hook follows that hook.
  bool (*CanRead)() = nullptr;
  bool (*CanWrite)() = nullptr;
  // The library's 12-byte stream header: its magic (empty: none), a second
  // magic readers also accept, and whether a reader looks for the header
  // even when stream headers are off (the stream is rewound without one).
  std::string_view HeaderMagic = {};
  std::string_view HeaderAltMagic = {};
  bool HeaderAlwaysLooked = false;
  TLXContentTest Tests[3] = {};
  // Content codes that are this format when the file's extension names it
  // (camera raw files are TIFF-structured).
  int ClaimsContent[2] = {};
  // Content codes that pass the extension check for this format (an icon
  // named .cur, a cursor named .ico).
  int AcceptsContent[2] = {};
  // The format's part of the type text: what follows the registry
  // description ("TIFF Bitmap (TIF)" + " LZW").
  std::string (*TypeText)(const TIOParamsVals& params) = nullptr;
  // The fields of the format that `korvel info` shows.
  void (*InfoFields)(const TIOParamsVals& params, TLXInfoFields& fields) = nullptr;
  // The lines the batch log shows for a file written in this format.
  void (*WrittenLog)(const TIOParamsVals& params, std::vector<std::string>& lines) = nullptr;
  // The writing options.
  std::span<const TLXFormatOption> Options = {};
  // Sets the format's own fields from the conversion's neutral choices.
  void (*ApplyChoices)(const TLXWriteChoices& choices, TIOParamsVals& params) = nullptr;
};
