// "http://" names: a GET to a server that the test runs on 127.0.0.1.
#include "imaging/io/iohttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imaging/io/lumivexio.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxstream.h"
#include "tests/imaging/io/iotest_support.h"

namespace {

// Answers each request with what the handler returns for its request head.
class TTestHttpServer {
 public:
  using THandler = std::function<std::string(const std::string& head)>;

  // Binds a TCP socket to the loopback address with port 0, so the kernel picks a free port, and
  // getsockname then reads back the port it chose. If bind or listen fails, the constructor
  // returns early. Port() then stays 0 and no serving thread starts, which each test catches with
  // its check that the port is above zero.
  explicit TTestHttpServer(THandler handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0) return;
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // The thread starts last, after fd_ is listening and port_ is set, because Serve reads fd_ as
    // soon as it runs.
    thread_ = std::thread([this] { Serve(); });
  }
  // Serve polls with a 50 ms timeout, so it sees stop_ within about that long even when no client
  // ever connects. The listening socket is closed only after the join, so the thread never polls a
  // closed descriptor.
  ~TTestHttpServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }

  int Port() const { return port_; }
  // Returns a copy taken under the lock, because the serving thread may be appending a head at the
  // same moment.
  std::vector<std::string> Heads() {
    std::lock_guard<std::mutex> lock(lock_);
    return heads_;
  }

  // Builds a whole reply that always carries Connection: close. With withLength false the
  // Content-Length line is left out, so the client can find the end of the body only when Serve
  // closes the connection after sending. Example: the body "abc" gives "Content-Length: 3".
  static std::string Response(const std::string& status, const std::string& body, bool withLength = true) {
    std::string r = "HTTP/1.1 " + status + "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
    if (withLength) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + body;
  }

 private:
  // Serves one connection at a time: accept, read until the blank line that ends the request head,
  // record the head, send the handler's reply, close. A body sent along with the head lands in the
  // same recorded text, and a client that closes early leaves a partial head.
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // A timeout or a poll error loops back, so stop_ is checked again.
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string head;
      char buf[1024];
      // Reads 1024-byte chunks until "\r\n\r\n" appears anywhere in what has arrived, or until
      // recv reports end of stream or an error.
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, size_t(n));
      }
      {
        std::lock_guard<std::mutex> lock(lock_);
        // The head is stored before the handler runs, so a test sees every request that arrived,
        // even one whose reply fails to send.
        heads_.push_back(head);
      }
      const std::string reply = handler_(head);
      size_t sent = 0;
      // send may take less than asked, so the loop resumes at the offset it reached. MSG_NOSIGNAL
      // keeps a client that has already closed from raising SIGPIPE in the test process; the
      // failed send just ends the loop.
      while (sent < reply.size()) {
        ssize_t n = ::send(c, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += size_t(n);
      }
      ::close(c);
    }
  }

  THandler handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::string> heads_;
};

// Returns the text up to the first CRLF. For a head without a CRLF, find gives npos and the whole
// head comes back.
std::string RequestLine(const std::string& head) { return head.substr(0, head.find("\r\n")); }

}  // namespace

// The scheme is matched without regard to case. The port defaults to 80, and an empty path becomes
// "/". The bad names cover another scheme, an empty host, port 0, a port above 65535, a port that
// is not all digits, user info, and a control character in the path.
TEST(IOHttp, UrlsSplitIntoHostPortAndPath) {
  TLXHttpUrl u;
  ASSERT_TRUE(LXSplitHttpUrl("http://example.org/a/b.jpg", u));
  EXPECT_EQ(u.Host, "example.org");
  EXPECT_EQ(u.Port, 80);
  EXPECT_EQ(u.Path, "/a/b.jpg");
  ASSERT_TRUE(LXSplitHttpUrl("HTTP://10.0.0.1:8080", u));
  EXPECT_EQ(u.Host, "10.0.0.1");
  EXPECT_EQ(u.Port, 8080);
  EXPECT_EQ(u.Path, "/");
  for (const char* bad : {"https://x/", "http://", "http://:80/", "http://h:0/", "http://h:99999/", "http://h:8a/",
                          "http://user@h/", "ftp://h/", "http://h/a\nb"})
    EXPECT_FALSE(LXSplitHttpUrl(bad, u)) << bad;
}

TEST(IOHttp, LoadsAnImageWithAPlainGetAndReportsProgress) {
  TLXBitmap source;
  FillPattern(source, 40, 30, 5);
  const std::string bmp = EncodeBmp(source);
  // Routes on the request line's prefix, trailing space included, so a path such as "/pics/a.bmpx"
  // does not match "/pics/a.bmp". Any other path gets a 404.
  TTestHttpServer server([&](const std::string& head) {
    const std::string line = RequestLine(head);
    if (line.rfind("GET /pics/a.bmp ", 0) == 0) return TTestHttpServer::Response("200 OK", bmp);
    if (line.rfind("GET /nolength.bmp ", 0) == 0) return TTestHttpServer::Response("200 OK", bmp, false);
    if (line.rfind("GET /junk ", 0) == 0) return TTestHttpServer::Response("200 OK", std::string(64, '\0'));
    return TTestHttpServer::Response("404 Not Found", "no such image");
  });
  ASSERT_GT(server.Port(), 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());

  TLumivexIO io;
  std::vector<int> percents;
  int finishes = 0;
  io.OnProgress = [&](void*, int p) { percents.push_back(p); };
  io.OnFinishWork = [&](void*) { ++finishes; };
  io.LoadImageFile(base + "/pics/a.bmp");
  EXPECT_FALSE(io.Aborting);
  EXPECT_TRUE(SamePixels(*io.Bitmap(), source));
  EXPECT_EQ(io.Params().FileType, lxftBMP);
  ASSERT_FALSE(server.Heads().empty());
  const std::string head = server.Heads().back();
  EXPECT_EQ(RequestLine(head), "GET /pics/a.bmp HTTP/1.1");
  // The user agent is matched literally, asterisk included, up to the CRLF.
  EXPECT_NE(head.find("User-Agent: Mozilla/4.*\r\n"), std::string::npos);
  EXPECT_NE(head.find("Host: 127.0.0.1:" + std::to_string(server.Port())), std::string::npos);
  ASSERT_FALSE(percents.empty());
  // The last progress report must be exactly 100, and OnFinishWork must fire once for the whole
  // load.
  EXPECT_EQ(percents.back(), 100);
  EXPECT_EQ(finishes, 1);

  // The reply has no Content-Length, so the body is read until the server closes.
  io.LoadImageFile(base + "/nolength.bmp");
  EXPECT_FALSE(io.Aborting);
  EXPECT_TRUE(SamePixels(*io.Bitmap(), source));

  // The failures are a 404, a 200 whose 64 zero bytes are no image, a loopback port with no server
  // from this test, and a host that contains a space.
  for (const std::string& bad : {base + "/missing.bmp", base + "/junk", std::string("http://127.0.0.1:1/x.bmp"),
                                 std::string("http://bad host/x.bmp")}) {
    // Aborting stays set after a failed load, so it is cleared before each try; otherwise a load
    // that never set it would still pass.
    io.Aborting = false;
    io.LoadImageFile(bad);
    EXPECT_TRUE(io.Aborting) << bad;
  }
}

// Through a proxy, the request line carries the absolute URL. The ".invalid" host never resolves,
// so a successful load shows the request went only to the proxy.
TEST(IOHttp, GoesThroughTheComponentsProxy) {
  TLXBitmap source;
  FillPattern(source, 3, 3, 1);
  const std::string bmp = EncodeBmp(source);
  TTestHttpServer proxy([&](const std::string& head) {
    if (RequestLine(head) == "GET http://images.invalid/p.bmp HTTP/1.1")
      return TTestHttpServer::Response("200 OK", bmp);
    return TTestHttpServer::Response("502 Bad Gateway", "");
  });
  TLumivexIO io;
  io.Proxy.Address = "127.0.0.1:" + std::to_string(proxy.Port());
  io.Proxy.User = "me";
  io.Proxy.Password = "secret";
  io.LoadImageFile("http://images.invalid/p.bmp");
  EXPECT_FALSE(io.Aborting);
  EXPECT_TRUE(SamePixels(*io.Bitmap(), source));
  ASSERT_EQ(proxy.Heads().size(), 1u);
  // "me:secret" in base 64.
  EXPECT_NE(proxy.Heads()[0].find("Proxy-Authorization: Basic bWU6c2VjcmV0"), std::string::npos);
}

// With BackgroundMode set, LoadImageFile hands the download to a worker. WaitThreads must come
// before the checks, or they would race the worker that writes into the attached bitmap.
TEST(IOHttp, BackgroundDownloadRunsOnAWorker) {
  TLXBitmap source;
  FillPattern(source, 8, 8, 2);
  const std::string bmp = EncodeBmp(source);
  TTestHttpServer server([&](const std::string&) { return TTestHttpServer::Response("200 OK", bmp); });
  TLXBitmap target;
  TLumivexIO io;
  io.SetAttachedBitmap(&target);
  io.BackgroundMode = true;
  io.LoadImageFile("http://127.0.0.1:" + std::to_string(server.Port()) + "/a.bmp");
  io.WaitThreads(false);
  EXPECT_FALSE(io.Aborting);
  EXPECT_TRUE(SamePixels(target, source));
}
