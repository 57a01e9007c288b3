/*
 * Fetches a plain http URL into a stream through libcurl; without the library every request fails.
 * LXSplitHttpUrl checks and splits the URL first, then LXHttpGet rebuilds the target from its
 * parts, limits protocols, redirects, stall time and body size, and hands one TTransfer record to
 * both callbacks, which write the body, report progress and flag an oversized body.
 */
#include "imaging/io/iohttp.h"

#include <cctype>

#include "imaging/model/lxstream.h"

#ifdef LUMIVEX_HAVE_CURL
#include <curl/curl.h>
#endif

bool LXSplitHttpUrl(const std::string& url, TLXHttpUrl& parts) {
  static const std::string kScheme = "http://";
  if (url.size() < kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  const std::string rest = url.substr(kScheme.size());
  const size_t slash = rest.find('/');
  const std::string authority = rest.substr(0, slash);
  parts.Path = slash == std::string::npos ? "/" : rest.substr(slash);
  const size_t colon = authority.find(':');
  parts.Host = authority.substr(0, colon);
  parts.Port = 80;
  if (colon != std::string::npos) {
    const std::string port = authority.substr(colon + 1);
    // At most five digits, so p stays below 100000 and cannot overflow before the range check.
    if (port.empty() || port.size() > 5) return false;
    int p = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
      p = p * 10 + (c - '0');
    }
    if (p < 1 || p > 65535) return false;
    parts.Port = p;
  }
  if (parts.Host.empty()) return false;
  // No user information, spaces or control characters in the host part.
  for (char c : parts.Host)
    if (c == '@' || static_cast<unsigned char>(c) <= ' ') return false;
  for (char c : parts.Path)
    if (static_cast<unsigned char>(c) < ' ') return false;
  return true;
}

#ifdef LUMIVEX_HAVE_CURL

namespace {

// State of one transfer, shared by OnBody and OnProgress through libcurl's user pointer.
struct TTransfer {
  TLXStream* Out;
  const std::function<void(int)>* Progress;
  int64_t Received = 0;
  int LastPercent = -1;
  bool TooLarge = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<TTransfer*>(user);
  const size_t n = size * count;
  // Checked before writing, so the stream never gets more than LXHttpMaxBytes; returning less than
  // n makes libcurl end the transfer with an error.
  if (t->Received + static_cast<int64_t>(n) > LXHttpMaxBytes) {
    t->TooLarge = true;
    return 0;  // makes the transfer fail
  }
  // A short write to the stream stops the transfer the same way.
  if (t->Out->Write(data, static_cast<int64_t>(n)) != static_cast<int64_t>(n)) return 0;
  t->Received += static_cast<int64_t>(n);
  return n;
}

int OnProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* t = static_cast<TTransfer*>(user);
  if (total > LXHttpMaxBytes) {
    t->TooLarge = true;
    return 1;  // abort: the announced body is too large
  }
  if (total > 0 && t->Progress != nullptr && *t->Progress) {
    // For example 300 of 1200 bytes gives 25; the callback runs only when the percentage changes.
    int percent = static_cast<int>(now * 100 / total);
    if (percent > 100) percent = 100;
    if (percent != t->LastPercent) {
      t->LastPercent = percent;
      (*t->Progress)(percent);
    }
  }
  return 0;
}

struct TCurlGlobal {
  TCurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  ~TCurlGlobal() { curl_global_cleanup(); }
};

}  // namespace

bool LXHttpGet(const std::string& url, const TLXHttpProxy& proxy, TLXStream& out,
               const std::function<void(int percent)>& progress) {
  TLXHttpUrl parts;
  if (!LXSplitHttpUrl(url, parts)) return false;
  static TCurlGlobal global;  // thread-safe one-time start
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return false;
  // Built from the checked parts, so the target always carries an explicit port and the validated
  // host and path.
  const std::string target = "http://" + parts.Host + ":" + std::to_string(parts.Port) + parts.Path;
  TTransfer t{&out, &progress};
  curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, LXHttpAgent);
  // HTTP error statuses fail the transfer instead of writing the error page as the body.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  // A server that stops sending ends the transfer instead of hanging it.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(LXHttpMaxBytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  if (!proxy.Address.empty()) {
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.Address.c_str());
    if (!proxy.User.empty()) {
      curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxy.User.c_str());
      curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxy.Password.c_str());
    }
  } else {
    // Only the component's own proxy settings apply, not the environment's.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
  }
  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  // Bytes written before a failure stay in out.
  return rc == CURLE_OK && !t.TooLarge;
}

#else

// Built without libcurl: every request fails and out is left untouched.
bool LXHttpGet(const std::string&, const TLXHttpProxy&, TLXStream&, const std::function<void(int)>&) {
  return false;
}

#endif
