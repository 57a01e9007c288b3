#include "imaging/codecs/pnmfilt.h"

#include <cctype>
#include <cstdint>

#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreamguard.h"

namespace {

bool IsAlnum(uint8_t b) { return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && static_cast<uint8_t>(s[a]) <= ' ') ++a;
  while (b > a && static_cast<uint8_t>(s[b - 1]) <= ' ') --b;
  return s.substr(a, b - a);
}

// A decimal token as a positive int; 0 for anything else (letters, overflow).
int PnmNumber(const std::string& t) {
  if (t.empty()) return 0;
  int64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
    if (v > INT32_MAX) return 0;
  }
  return static_cast<int>(v);
}

}  // namespace

std::string ReadPnmToken(TLXStream& stream) {
  uint8_t b;
  do {
    if (!stream.TryReadByte(b)) return "";
  } while (!IsAlnum(b) && b != '#');
  std::string token(1, static_cast<char>(b));
  if (b == '#') {
    while (stream.TryReadByte(b) && b != '\r' && b != '\n')
      if (token.size() < PnmTokenMax) token.push_back(static_cast<char>(b));
    return std::string("#").append(Trim(token.substr(1)));
  }
  while (stream.TryReadByte(b) && IsAlnum(b))
    if (token.size() < PnmTokenMax) token.push_back(static_cast<char>(b));
  return token;
}

bool IsPnmStream(TLXStream& stream) {
  TLXStreamPosGuard guard(stream);
  int budget = 501;
  // The next token that is not a comment, within the token budget.
  auto next = [&]() -> std::string {
    while (budget > 0) {
      --budget;
      std::string t = ReadPnmToken(stream);
      if (t.empty() || t[0] != '#') return t;
    }
    return "";
  };
  const std::string magic = next();
  if (magic.size() != 2 || magic[0] != 'P' || magic[1] < '1' || magic[1] > '6') return false;
  const int width = PnmNumber(next());
  const int height = PnmNumber(next());
  if (magic[1] != '1' && magic[1] != '4') next();
  return width > 0 && height > 0;
}
