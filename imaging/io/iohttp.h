// Loading of "http://" image names: a plain GET into a memory stream.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class TLXStream;

struct TLXHttpProxy {
  std::string Address;  // "host:port"; empty: no proxy
  std::string User;
  std::string Password;
};

// Agent text sent with every request.
constexpr const char* LXHttpAgent = "Mozilla/4.*";
// Largest body accepted, so a server cannot make the loader allocate without bound.
constexpr int64_t LXHttpMaxBytes = int64_t(1) << 30;

// The parts of an "http://host[:port][/path]" name; false for any other form.
struct TLXHttpUrl {
  std::string Host;
  int Port = 80;
  std::string Path = "/";
};
bool LXSplitHttpUrl(const std::string& url, TLXHttpUrl& parts);

// GETs url (HTTP only) and appends the body to out. progress(percent) is
// called while the content length is known. False on any failure: a bad
// name, no connection, an HTTP error status, a body above LXHttpMaxBytes, or
// a build without HTTP support.
bool LXHttpGet(const std::string& url, const TLXHttpProxy& proxy, TLXStream& out,
               const std::function<void(int percent)>& progress);
