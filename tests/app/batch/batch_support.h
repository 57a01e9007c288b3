// Fixtures shared by the batch-run and command-line tests: small BMP photos
// written with the library's own writer.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "app/batch/batchrun.h"

#include "imaging/io/lumivexio.h"
#include "imaging/model/lxbitmap.h"
#include "tests/support/testhelpers.h"

// Writes a w x h true-color BMP with a gradient (seed shifts the colors) at
// the given resolution; returns the path.
inline std::string MakeBmpPhoto(const std::string& path, int w, int h, int dpi = 96, int seed = 0) {
  TLXBitmap image(w, h, lx24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      image.SetPixel24(x, y,
                       TRGB(static_cast<uint8_t>((x * 255) / (w > 1 ? w - 1 : 1)),
                            static_cast<uint8_t>((y * 255) / (h > 1 ? h - 1 : 1)),
                            static_cast<uint8_t>((x * 7 + y * 13 + seed * 41) & 0xFF)));
  TLumivexIO io;
  io.SetAttachedBitmap(&image);
  io.Params().SetDpiX(dpi);
  io.Params().SetDpiY(dpi);
  io.SaveImageFile(path);
  return path;
}

// The bit count of a BMP file's info header (0 when the file is too short).
inline int BmpBitCount(const std::string& bytes) {
  if (bytes.size() < 30) return 0;
  return static_cast<int>(testsupport::Get16(bytes, 28));
}

// Width and height of a BMP's info header (40-byte form).
inline int BmpWidth(const std::string& bytes) {
  if (bytes.size() < 26) return 0;
  return static_cast<int32_t>(testsupport::Get32(bytes, 18));
}
inline int BmpHeight(const std::string& bytes) {
  if (bytes.size() < 26) return 0;
  return static_cast<int32_t>(testsupport::Get32(bytes, 22));
}

// A size rule in a test's trace: "fit 800 x 600", "exact 20 x 0 keep-aspect
// shrink-only".
inline std::ostream& operator<<(std::ostream& out, const TSizeRule& rule) {
  static const char* const kModes[] = {"none", "exact", "fit", "long side", "percent"};
  out << kModes[static_cast<int>(rule.Mode)] << " " << rule.Width << " x " << rule.Height << " side " << rule.LongSide
      << " " << rule.Percent << "%";
  if (rule.KeepAspect) out << " keep-aspect";
  if (rule.ShrinkOnly) out << " shrink-only";
  return out;
}

// A reporter that keeps the log lines and ignores everything else.
class TLogRecorder : public TBatchReporter {
 public:
  std::vector<std::string> log;
  void Information(const std::string&) override {}
  void Warning(const std::string&) override {}
  void SetPreviewsVisible(bool) override {}
  void ClearLog() override { log.clear(); }
  void Log(const std::string& line) override { log.push_back(line); }
  void SetProgressMax(int) override {}
  void ShowStatus() override {}
  void HideStatus() override {}
  void FileFinished(const TBatchFileResult&) override {}
};
