// Helpers for tests that check our files against independent programs
// ("peers": ImageMagick, netpbm, libtiff tools, ...): find a peer, run it
// without a shell, decode the PNM/PAM it prints, and a scratch directory.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

class TLXBitmap;

// True when an executable of that name is on PATH.
bool PeerAvailable(const char* tool);
// True when every one of the tools is on PATH; each missing one is named on
// standard error ("*** convert missing: ..."), so that skipped checks are seen.
bool PeersAvailable(std::initializer_list<const char*> tools);

struct TPeerResult {
  int ExitCode = -1;   // -1 when the program could not be started or was killed
  std::string Output;  // everything written to stdout
  std::string Errors;  // everything written to stderr
};

// Runs argv[0] (looked up on PATH) with the given arguments, feeding input to
// its stdin, and collects stdout and stderr. No shell is involved. A peer still
// running after timeoutSeconds is killed (ExitCode -1).
TPeerResult RunPeer(const std::vector<std::string>& argv, const std::string& input = {}, int timeoutSeconds = 120);

// Decodes a PBM, PGM or PPM (P1..P6, 8- or 16-bit samples; 16-bit samples
// keep their high byte) or a PAM (P7: BLACKANDWHITE, GRAYSCALE, RGB and their
// _ALPHA forms) into an lx24RGB bitmap. Alpha samples go to the bitmap's
// alpha channel. Returns false (bitmap untouched) for anything else.
bool DecodePNM(const std::string& data, TLXBitmap& bitmap);

// Runs a peer and decodes what it prints (e.g. {"convert", "x.bmp", "-depth",
// "8", "ppm:-"}). False when the peer fails or prints no decodable image.
bool PeerDecode(const std::vector<std::string>& argv, TLXBitmap& bitmap, std::string* errors = nullptr);

// Encodes any bitmap as a binary PPM (P6, maxval 255) through PixelAsRGB.
std::string EncodePPM(TLXBitmap& bitmap);
// Encodes a bitmap with its alpha channel as a PAM (P7, RGB_ALPHA).
std::string EncodePAM(TLXBitmap& bitmap);

// A fresh directory under $TMPDIR (or /tmp), removed with its content when
// the object goes away.
class TPeerTempDir {
 public:
  TPeerTempDir();
  ~TPeerTempDir();
  TPeerTempDir(const TPeerTempDir&) = delete;
  TPeerTempDir& operator=(const TPeerTempDir&) = delete;

  const std::string& Path() const { return path_; }
  // Path of a file inside the directory.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Whole-file helpers.
std::string ReadFileBytes(const std::string& fileName);
bool WriteFileBytes(const std::string& fileName, const std::string& data);
