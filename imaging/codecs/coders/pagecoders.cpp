#include "imaging/codecs/coders/pagecoders.h"

#include <algorithm>

#include "imaging/model/numerics.h"

bool FitToPage(int width, int height, int boxWidth, int boxHeight, int& fittedWidth, int& fittedHeight) {
  if (width <= 0 || height <= 0) return false;
  const double s = std::min(static_cast<double>(boxWidth) / width, static_cast<double>(boxHeight) / height);
  fittedWidth = static_cast<int>(LXTrunc(width * s));
  fittedHeight = static_cast<int>(LXTrunc(height * s));
  if (fittedWidth == 0) fittedWidth = 1;
  if (fittedHeight == 0) fittedHeight = 1;
  return true;
}

int64_t Ascii85Encode(const uint8_t* data, int64_t length, std::vector<uint8_t>& output, int64_t& count) {
  const size_t start = output.size();
  int onLine = 0;
  for (int64_t i = 0; i < length; i += 4) {
    const int n = static_cast<int>(std::min<int64_t>(4, length - i));
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v = (v << 8) | (k < n ? data[i + k] : 0u);
    if (n == 4 && v == 0) {
      output.push_back('z');
      ++onLine;
      ++count;
    } else {
      char digits[5];
      for (int k = 4; k >= 0; --k) {
        digits[k] = static_cast<char>(v % 85 + 33);
        v /= 85;
      }
      output.insert(output.end(), digits, digits + n + 1);
      onLine += n + 1;
      count += n + 1;
    }
    if (onLine >= 75) {
      output.push_back('\r');
      output.push_back('\n');
      onLine = 0;
    }
  }
  for (const char c : {'~', '>', '\r', '\n'}) output.push_back(static_cast<uint8_t>(c));
  return static_cast<int64_t>(output.size() - start);
}

int64_t RunLengthEncode(const uint8_t* data, int64_t length, std::vector<uint8_t>& output) {
  const size_t start = output.size();
  int64_t i = 0;
  while (i < length) {
    int64_t run = 1;
    while (run < 128 && i + run < length && data[i + run] == data[i]) ++run;
    if (run >= 2) {
      output.push_back(static_cast<uint8_t>(257 - run));
      output.push_back(data[i]);
      i += run;
      continue;
    }
    // A literal block takes bytes while each differs from the one before it;
    // the first byte of a repeated pair ends it (and belongs to it).
    int64_t n = 1;
    while (n < 128 && i + n < length && data[i + n] != data[i + n - 1]) ++n;
    output.push_back(static_cast<uint8_t>(n - 1));
    output.insert(output.end(), data + i, data + i + n);
    i += n;
  }
  output.push_back(128);
  return static_cast<int64_t>(output.size() - start);
}
