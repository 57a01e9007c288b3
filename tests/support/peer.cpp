#include "tests/support/peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "imaging/model/lxbitmap.h"

extern char** environ;

bool PeerAvailable(const char* tool) {
  const char* path = std::getenv("PATH");
  if (tool == nullptr || *tool == '\0' || path == nullptr) return false;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) dir.assign(1, '.');  // not = ".": GCC 12 at -O3 warns falsely on a one-character literal
    const std::string candidate = dir + "/" + tool;
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) return true;
  }
  return false;
}

bool PeersAvailable(std::initializer_list<const char*> tools) {
  bool all = true;
  for (const char* tool : tools)
    if (!PeerAvailable(tool)) {
      std::fprintf(stderr, "*** %s missing: the checks that need it are skipped\n", tool);
      all = false;
    }
  return all;
}

TPeerResult RunPeer(const std::vector<std::string>& argv, const std::string& input, int timeoutSeconds) {
  TPeerResult result;
  if (argv.empty()) return result;
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe(inPipe) != 0) return result;
  if (pipe(outPipe) != 0) {
    close(inPipe[0]);
    close(inPipe[1]);
    return result;
  }
  if (pipe(errPipe) != 0) {
    close(inPipe[0]);
    close(inPipe[1]);
    close(outPipe[0]);
    close(outPipe[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
    posix_spawn_file_actions_addclose(&actions, fd);
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    result.Errors = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
    return result;
  }
  // A peer that exits early must not kill the test with SIGPIPE.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);

  size_t written = 0;
  int inFd = inPipe[1];
  // A blocking write could wait for a child that is itself waiting for us to
  // read its output.
  fcntl(inFd, F_SETFL, fcntl(inFd, F_GETFL) | O_NONBLOCK);
  if (input.empty()) {
    close(inFd);
    inFd = -1;
  }
  int outFd = outPipe[0], errFd = errPipe[0];
  char buf[65536];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  bool killed = false;
  while (outFd >= 0 || errFd >= 0 || inFd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      kill(pid, SIGKILL);  // a hung peer must not hang the test run
      killed = true;
      for (int fd : {inFd, outFd, errFd}) {
        if (fd >= 0) close(fd);
      }
      result.Errors += "\n" + argv[0] + ": killed after " + std::to_string(timeoutSeconds) + " s";
      break;
    }
    const int ready = poll(fds, n, static_cast<int>(std::min<long long>(left, 1000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == inFd) {
        const ssize_t k = write(inFd, input.data() + written, input.size() - written);
        if (k > 0) written += static_cast<size_t>(k);
        const bool retry = k < 0 && (errno == EAGAIN || errno == EINTR);
        if ((k <= 0 && !retry) || written == input.size()) {
          close(inFd);
          inFd = -1;
        }
      } else {
        const ssize_t k = read(fds[i].fd, buf, sizeof buf);
        std::string& sink = fds[i].fd == outFd ? result.Output : result.Errors;
        if (k > 0) {
          sink.append(buf, static_cast<size_t>(k));
        } else {
          close(fds[i].fd);
          (fds[i].fd == outFd ? outFd : errFd) = -1;
        }
      }
    }
  }
  sigaction(SIGPIPE, &previous, nullptr);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.ExitCode = (!killed && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return result;
}

namespace {

// Reads the PNM header tokens, skipping blanks and comments.
class TPnmTokens {
 public:
  TPnmTokens(const std::string& d, size_t pos) : d_(d), pos_(pos) {}
  bool Number(long& v) {
    SkipBlanks();
    if (pos_ >= d_.size() || d_[pos_] < '0' || d_[pos_] > '9') return false;
    v = 0;
    while (pos_ < d_.size() && d_[pos_] >= '0' && d_[pos_] <= '9') {
      v = v * 10 + (d_[pos_++] - '0');
      if (v > 1000000000L) return false;
    }
    return true;
  }
  // For binary formats: exactly one blank follows the last header token.
  bool EndHeader() {
    if (pos_ >= d_.size()) return false;
    ++pos_;
    return true;
  }
  bool Line(std::string& line) {
    if (pos_ >= d_.size()) return false;
    size_t e = d_.find('\n', pos_);
    if (e == std::string::npos) e = d_.size();
    line = d_.substr(pos_, e - pos_);
    pos_ = e + 1;
    return true;
  }
  size_t Pos() const { return pos_; }

 private:
  void SkipBlanks() {
    while (pos_ < d_.size()) {
      const char c = d_[pos_];
      if (c == '#') {
        while (pos_ < d_.size() && d_[pos_] != '\n') ++pos_;
      } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++pos_;
      } else {
        break;
      }
    }
  }
  const std::string& d_;
  size_t pos_;
};

}  // namespace

bool DecodePNM(const std::string& data, TLXBitmap& bitmap) {
  if (data.size() < 3 || data[0] != 'P' || data[1] < '1' || data[1] > '7') return false;
  const int kind = data[1] - '0';
  TPnmTokens tok(data, 2);
  long width = 0, height = 0, maxval = 1, depth = 0;
  bool hasAlpha = false;
  if (kind == 7) {
    std::string line, tupleType;
    while (tok.Line(line)) {
      std::istringstream ls(line);
      std::string key;
      ls >> key;
      if (key == "WIDTH") ls >> width;
      else if (key == "HEIGHT") ls >> height;
      else if (key == "DEPTH") ls >> depth;
      else if (key == "MAXVAL") ls >> maxval;
      else if (key == "TUPLTYPE") ls >> tupleType;
      else if (key == "ENDHDR") break;
    }
    hasAlpha = tupleType.find("_ALPHA") != std::string::npos;
    if (depth < 1 || depth > 4) return false;
  } else {
    if (!tok.Number(width) || !tok.Number(height)) return false;
    if (kind != 1 && kind != 4 && !tok.Number(maxval)) return false;
    depth = (kind == 3 || kind == 6) ? 3 : 1;
    if ((kind >= 4) && !tok.EndHeader()) return false;
  }
  if (width <= 0 || height <= 0 || maxval <= 0 || maxval > 65535 || width * height > (1L << 28)) return false;

  const bool ascii = kind <= 3;
  const bool bits = kind == 1 || kind == 4;
  const int sampleBytes = maxval > 255 ? 2 : 1;
  size_t pos = tok.Pos();
  std::vector<long> samples(static_cast<size_t>(width * height * depth));
  if (kind == 4) {
    const size_t rowBytes = static_cast<size_t>((width + 7) / 8);
    if (pos + rowBytes * height > data.size()) return false;
    for (long y = 0; y < height; ++y) {
      for (long x = 0; x < width; ++x) {
        const unsigned char b = static_cast<unsigned char>(data[pos + y * rowBytes + x / 8]);
        samples[y * width + x] = (b >> (7 - x % 8)) & 1;
      }
    }
  } else if (ascii) {
    for (long& s : samples) {
      if (bits) {
        while (pos < data.size() && data[pos] != '0' && data[pos] != '1') ++pos;
        if (pos >= data.size()) return false;
        s = data[pos++] - '0';
      } else {
        TPnmTokens t(data, pos);
        if (!t.Number(s)) return false;
        pos = t.Pos();
      }
    }
  } else {
    if (pos + samples.size() * sampleBytes > data.size()) return false;
    for (size_t i = 0; i < samples.size(); ++i) {
      const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data()) + pos + i * sampleBytes;
      samples[i] = sampleBytes == 2 ? (p[0] << 8 | p[1]) : p[0];
    }
  }
  auto to8 = [&](long s) -> uint8_t {
    if (bits) return s ? 0 : 255;  // PBM: 1 is black
    if (kind == 7 && maxval == 1) return s ? 255 : 0;  // BLACKANDWHITE: 1 is white
    if (sampleBytes == 2) return static_cast<uint8_t>((s * 65535 / maxval) >> 8);
    return static_cast<uint8_t>(s * 255 / maxval);
  };
  bitmap.Allocate(static_cast<int>(width), static_cast<int>(height), lx24RGB);
  const long colorChannels = (depth >= 3) ? 3 : 1;
  for (long y = 0; y < height; ++y) {
    uint8_t* row = bitmap.Scanline(static_cast<int>(y));
    for (long x = 0; x < width; ++x) {
      const long* s = &samples[(y * width + x) * depth];
      const uint8_t r = to8(s[0]);
      const uint8_t g = colorChannels == 3 ? to8(s[1]) : r;
      const uint8_t b = colorChannels == 3 ? to8(s[2]) : r;
      row[3 * x] = b;
      row[3 * x + 1] = g;
      row[3 * x + 2] = r;
    }
  }
  if (hasAlpha) {
    for (long y = 0; y < height; ++y) {
      for (long x = 0; x < width; ++x) {
        const long a = samples[(y * width + x) * depth + depth - 1];
        const uint8_t v = sampleBytes == 2 ? static_cast<uint8_t>((a * 65535 / maxval) >> 8)
                                           : static_cast<uint8_t>(a * 255 / maxval);
        bitmap.SetAlpha(static_cast<int>(x), static_cast<int>(y), v);
      }
    }
  }
  return true;
}

bool PeerDecode(const std::vector<std::string>& argv, TLXBitmap& bitmap, std::string* errors) {
  TPeerResult r = RunPeer(argv);
  if (errors) *errors = r.Errors;
  return r.ExitCode == 0 && DecodePNM(r.Output, bitmap);
}

std::string EncodePPM(TLXBitmap& bitmap) {
  const int w = bitmap.Width(), h = bitmap.Height();
  std::string out = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  out.reserve(out.size() + static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const TRGB c = bitmap.PixelAsRGB(x, y);
      out.push_back(static_cast<char>(c.r));
      out.push_back(static_cast<char>(c.g));
      out.push_back(static_cast<char>(c.b));
    }
  }
  return out;
}

std::string EncodePAM(TLXBitmap& bitmap) {
  const int w = bitmap.Width(), h = bitmap.Height();
  std::string out = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
                    "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const TRGB c = bitmap.PixelAsRGB(x, y);
      out.push_back(static_cast<char>(c.r));
      out.push_back(static_cast<char>(c.g));
      out.push_back(static_cast<char>(c.b));
      out.push_back(static_cast<char>(bitmap.HasAlphaChannel() ? bitmap.GetAlpha(x, y) : 255));
    }
  }
  return out;
}

TPeerTempDir::TPeerTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/korvel-peer-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) != nullptr) path_ = buf.data();
}

TPeerTempDir::~TPeerTempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFileBytes(const std::string& fileName) {
  std::ifstream f(fileName, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool WriteFileBytes(const std::string& fileName, const std::string& data) {
  std::ofstream f(fileName, std::ios::binary | std::ios::trunc);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(f);
}
