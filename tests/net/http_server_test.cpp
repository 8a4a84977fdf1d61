/*
 * Starts a real server inside the test process and checks its answers over loopback connections.
 * Whole downloads go through the engine's own client, which has to be polled, while status lines,
 * headers and malformed requests go through raw sockets, where the exact bytes matter. The folder
 * tests share a fixture that builds a scratch tree and starts a server on it before each test, and
 * a derived fixture swaps in a server with tight limits. The tests at the end start their servers
 * themselves, mostly with small handlers of their own.
 */
#include "engine/net/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "engine/net/http_client.h"
#include "tests/support/raw_http.h"

namespace {

namespace fs = std::filesystem;
using engine::HttpClient;
using engine::HttpServer;
using engine::StaticFolderHandler;
using test_support::raw_body;
using test_support::raw_request;
using test_support::RawClient;
using namespace std::chrono_literals;

// The fixed seed gives the same bytes on every run, so a failed comparison can be reproduced. Each
// generator value is cut down to one char.
std::string random_bytes(std::size_t size) {
  std::mt19937 rng(11);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

// Parent folders come first because an ofstream does not create them. The stream is a temporary,
// so the file is flushed and closed when the statement ends, before a server can read it.
void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// The target goes in exactly as given, with no escaping, so tests can send broken or hostile
// paths. "Connection: close" asks the server to end the connection after this one answer.
std::string get_request(std::string_view target, std::string_view method = "GET") {
  return std::string(method) + " " + std::string(target) +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

// A content folder inside a scratch folder that also holds a file the server must never give.
class StaticFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keeps tests that run in parallel processes out of each other's
    // folders.
    scratch_ = fs::temp_directory_path() /
               ("qel-net-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A leftover folder from a process with the same id would make create_symlink below throw,
    // since the link would already exist.
    fs::remove_all(scratch_);
    root_ = scratch_ / "content";
    write_file(scratch_ / "secret.txt", "SECRET-OUTSIDE");
    write_file(root_ / "poster01.manifest", "CRC: 1234\n");
    write_file(root_ / "sub" / "poster01", bundle_);
    // The link's own path lies inside the content folder; only resolving it shows that it leads
    // outside.
    fs::create_symlink(scratch_ / "secret.txt", root_ / "leak.txt");
    auto handler = StaticFolderHandler::create(root_);
    ASSERT_TRUE(handler.ok()) << handler.error();
    auto started = HttpServer::start(handler.value());
    ASSERT_TRUE(started.ok()) << started.error();
    server_ = std::move(started.value());
  }
  void TearDown() override {
    // The server goes first, so nothing is serving from the folder while it is deleted.
    server_.reset();
    fs::remove_all(scratch_);
  }

  // The request advances through poll() on this thread, so the loop must keep calling it until the
  // request is done or ten seconds have passed. Failures are recorded with EXPECT because ASSERT
  // cannot be used in a function that returns a value.
  std::string fetch(const std::string& path) {
    HttpClient client;
    auto request = client.get(server_->url(path), {.timeout_seconds = 10});
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!request->done() && std::chrono::steady_clock::now() < deadline) {
      client.poll();
      std::this_thread::sleep_for(2ms);
    }
    EXPECT_TRUE(request->done());
    EXPECT_FALSE(request->error().has_value()) << request->error().value_or("");
    return request->body_text();
  }

  fs::path scratch_;
  fs::path root_;
  // 716,800 bytes, filled in when the fixture is constructed and therefore ready when SetUp writes
  // it to disk.
  std::string bundle_ = random_bytes(700 * 1024);
  std::unique_ptr<HttpServer> server_;
};

TEST_F(StaticFolder, ServesFilesWithLengthAndType) {
  // Compared inside EXPECT_TRUE so that a mismatch does not print two large binary strings.
  EXPECT_TRUE(fetch("/sub/poster01") == bundle_);

  auto head = raw_request(server_->port(), get_request("/poster01.manifest"));
  EXPECT_EQ(head.status, 200);
  // "CRC: 1234" is nine characters, and the newline makes ten.
  EXPECT_NE(head.received.find("Content-Length: 10\r\n"), std::string::npos);
  EXPECT_NE(head.received.find("Content-Type: text/plain"), std::string::npos);
  EXPECT_EQ(raw_body(head), "CRC: 1234\n");
}

TEST_F(StaticFolder, HeadAnswersTheLengthWithoutTheBody) {
  auto head = raw_request(server_->port(), get_request("/sub/poster01", "HEAD"));
  EXPECT_EQ(head.status, 200);
  EXPECT_NE(head.received.find("Content-Length: " + std::to_string(bundle_.size())),
            std::string::npos);
  EXPECT_EQ(raw_body(head), "");
  // A HEAD request counts as a request but adds nothing to the body bytes, although the header
  // announced the full size.
  EXPECT_EQ(server_->traffic("/sub/poster01").requests, 1u);
  EXPECT_EQ(server_->traffic("/sub/poster01").body_bytes, 0u);
}

// The query is dropped both for finding the file and for counting. Two fetches with different t
// values land on one entry: 2 requests and 2 x 10 = 20 body bytes. With the bundle that makes two
// entries, not three.
TEST_F(StaticFolder, IgnoresTheQueryAndCountsTrafficPerPath) {
  EXPECT_EQ(fetch("/poster01.manifest?t=20240101120000"), "CRC: 1234\n");
  EXPECT_EQ(fetch("/poster01.manifest?t=20240101120001"), "CRC: 1234\n");
  EXPECT_TRUE(fetch("/sub/poster01?t=1&x=2") == bundle_);

  EXPECT_EQ(server_->traffic("/poster01.manifest").requests, 2u);
  EXPECT_EQ(server_->traffic("/poster01.manifest").body_bytes, 20u);
  EXPECT_EQ(server_->traffic("/sub/poster01").requests, 1u);
  EXPECT_EQ(server_->traffic("/sub/poster01").body_bytes, bundle_.size());
  EXPECT_EQ(server_->all_traffic().size(), 2u);

  server_->reset_traffic();
  EXPECT_EQ(server_->traffic("/sub/poster01").requests, 0u);
}

TEST_F(StaticFolder, MissingFilesAndFoldersAre404) {
  // Folders that exist get the same 404 as missing names, with no listing or redirect. The last
  // target treats a file as if it were a folder.
  for (const char* target : {"/nothing", "/sub", "/sub/", "/", "/poster01.manifest/x"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(raw_request(server_->port(), get_request(target)).status, 404);
  }
}

TEST_F(StaticFolder, PathsLeavingTheFolderAreRefused) {
  struct Case {
    const char* target;
    int status;
  };
  // 400 is for targets malformed in themselves: a ".." segment, plain or escaped, a backslash, a
  // zero byte or a broken escape. "/sub/%2E%2E/%2e%2e/secret.txt" decodes to
  // "/sub/../../secret.txt". "/sub/.." is refused too, though it would end inside the folder, so
  // the rule looks at the segment and not at the destination. 404 is for well-formed targets that
  // lead to nothing servable.
  for (const Case& c : {
           Case{"/../secret.txt", 400},
           Case{"/sub/../../secret.txt", 400},
           Case{"/%2e%2e/secret.txt", 400},
           Case{"/sub/%2E%2E/%2e%2e/secret.txt", 400},
           Case{"/..%2fsecret.txt", 400},
           Case{"/%2F..%2Fsecret.txt", 400},
           Case{"/..%5Csecret.txt", 400},
           Case{"/sub/..", 400},
           Case{"/poster01.manifest%00.png", 400},
           Case{"/bad%", 400},
           Case{"/bad%zz", 400},
           Case{"/leak.txt", 404},  // a symbolic link to the secret
           Case{"//"
                "secret.txt",
                404},
       }) {
    SCOPED_TRACE(c.target);
    auto response = raw_request(server_->port(), get_request(c.target));
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.received.find("SECRET"), std::string::npos);
  }
  // With the extra slash, "/tmp/a/secret.txt" is requested as "//tmp/a/secret.txt". If only one
  // slash were stripped, the rest would be an absolute path, and joining that to the root with
  // std::filesystem would replace the root.
  auto absolute =
      raw_request(server_->port(), get_request((scratch_ / "secret.txt").string().insert(0, "/")));
  EXPECT_EQ(absolute.received.find("SECRET"), std::string::npos);
  EXPECT_EQ(raw_request(server_->port(), "GET secret.txt HTTP/1.1\r\n\r\n").status, 400);
}

TEST_F(StaticFolder, KeepsTheConnectionForPipelinedRequests) {
  // Both requests go out in one string. The first has no Connection header, which in HTTP/1.1
  // means the connection stays open; the second asks for the close that ends the exchange.
  auto both = raw_request(server_->port(),
                          "GET /poster01.manifest HTTP/1.1\r\nHost: x\r\n\r\n"
                          "GET /poster01.manifest?again HTTP/1.1\r\nConnection: close\r\n\r\n");
  std::size_t first = both.received.find("CRC: 1234\n");
  ASSERT_NE(first, std::string::npos);
  // Searching from the first body onwards proves that a second status line follows it, and so that
  // the answers do not overlap.
  EXPECT_NE(both.received.find("HTTP/1.1 200 OK", first), std::string::npos);
  EXPECT_NE(both.received.find("CRC: 1234\n", first + 1), std::string::npos);
  EXPECT_EQ(server_->traffic("/poster01.manifest").requests, 2u);
}

TEST_F(StaticFolder, RefusesWhatItDoesNotSpeak) {
  struct Case {
    std::string request;
    int status;
  };
  // The method, the version, the shape of the head, a declared body and the size of the head each
  // have their own status. A POST with length 0 is refused for its method, while a GET announcing
  // five bytes is refused for its body.
  for (const Case& c : {
           Case{"POST /poster01.manifest HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 405},
           Case{"DELETE /poster01.manifest HTTP/1.1\r\n\r\n", 405},
           Case{"GET /poster01.manifest HTTP/2.0\r\n\r\n", 505},
           Case{"GET /poster01.manifest\r\n\r\n", 400},
           Case{"GET /poster01.manifest HTTP/1.1\r\nno colon here\r\n\r\n", 400},
           Case{"GET /poster01.manifest HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", 413},
           Case{"GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n", 431},
       }) {
    // Cut to 40 characters because the last request is over 20,000 long.
    SCOPED_TRACE(c.request.substr(0, 40));
    auto response = raw_request(server_->port(), c.request);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.received.find("CRC"), std::string::npos);
    // Each refusal closes, and says so.
    EXPECT_NE(response.received.find("Connection: close\r\n"), std::string::npos);
    EXPECT_EQ(response.received.find("keep-alive"), std::string::npos);
    EXPECT_TRUE(response.closed);
  }
  auto not_allowed = raw_request(server_->port(), "PUT /x HTTP/1.1\r\n\r\n");
  EXPECT_NE(not_allowed.received.find("Allow: GET, HEAD"), std::string::npos);
}

TEST_F(StaticFolder, ServesThreeHundredKeptAliveClientsAtOnce) {
  const std::string request = "GET /poster01.manifest HTTP/1.1\r\nHost: x\r\n\r\n";
  // Holding the clients here keeps their connections open until the test ends. Both ends live in
  // this process, so 300 clients take about 600 file descriptors.
  std::vector<std::unique_ptr<RawClient>> clients;
  int answered = 0;
  for (int i = 0; i < 300; ++i) {
    clients.push_back(std::make_unique<RawClient>(server_->port()));
    RawClient& client = *clients.back();
    ASSERT_TRUE(client.connected());
    client.send(request);
    auto response = client.read_answer(10000);
    answered += response.status == 200 && raw_body(response) == "CRC: 1234\n";
  }
  EXPECT_EQ(answered, 300);
  // All still open: each answers a second request on its connection.
  int again = 0;
  for (auto& client : clients) {
    client->send(request);
    again += client->read_answer(10000).status == 200;
  }
  EXPECT_EQ(again, 300);
}

// A server for two clients at once that gives a request head 300 ms.
class BusyServer : public StaticFolder {
 protected:
  // The base sets up the folder and a first server; assigning to server_ then destroys that one.
  // Port 0 lets the system pick a free port.
  void SetUp() override {
    StaticFolder::SetUp();
    auto handler = StaticFolderHandler::create(root_);
    auto started = HttpServer::start(handler.value(), 0,
                                     {.max_connections = 2,
                                      .idle_timeout = std::chrono::milliseconds(300),
                                      .request_head_timeout = std::chrono::milliseconds(300)});
    ASSERT_TRUE(started.ok()) << started.error();
    server_ = std::move(started.value());
  }
};

TEST_F(BusyServer, SlowAndSilentClientsAreTimedOutAndAFullServerAnswers503) {
  // One client drips its head a byte at a time, one sends nothing: both hold a place.
  RawClient dripping(server_->port());
  RawClient silent(server_->port());
  // No blank line is sent, so the head never completes; each further "x" only lengthens a header
  // name. At 50 ms apart the bytes stay well within the 300 ms idle limit, which leaves the head
  // limit to end this client.
  ASSERT_TRUE(dripping.send("GET /poster01.manifest HTTP/1.1\r\nHost"));
  std::atomic<bool> drip{true};
  // Runs until the flag drops or a send fails. Use only EXPECT before the join: an early return
  // from ASSERT would destroy a joinable thread and terminate the program.
  std::thread dripper([&] {
    while (drip && dripping.send("x")) std::this_thread::sleep_for(50ms);
  });
  std::this_thread::sleep_for(50ms);  // both have been taken in

  // Must arrive while both places are still taken, so it is sent about 50 ms into the 300 ms
  // limits.
  auto busy = raw_request(server_->port(), get_request("/poster01.manifest"));
  EXPECT_EQ(busy.status, 503);
  EXPECT_NE(busy.received.find("Connection: close\r\n"), std::string::npos);
  EXPECT_NE(busy.received.find("Retry-After: "), std::string::npos);
  EXPECT_TRUE(busy.closed);

  // The dripping client is refused although bytes keep coming; the silent one just closed.
  auto dripped = dripping.read_all(5000);
  drip = false;
  dripper.join();
  EXPECT_EQ(dripped.status, 408);
  EXPECT_TRUE(dripped.closed);
  auto quiet = silent.read_all(5000);
  EXPECT_TRUE(quiet.closed);
  EXPECT_TRUE(quiet.received.empty());

  // Their places are free again.
  int status = 0;
  // The server may free a place slightly after the peer sees the close, so this retries, pausing
  // for up to 50 x 20 ms = 1 s in total.
  for (int attempt = 0; attempt < 50 && status != 200; ++attempt) {
    status = raw_request(server_->port(), get_request("/poster01.manifest")).status;
    if (status != 200) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(status, 200);
}

TEST(HttpServer, FolderThatDoesNotExistIsAnError) {
  auto handler = StaticFolderHandler::create("/nonexistent/qel/content");
  ASSERT_FALSE(handler.ok());
  EXPECT_NE(handler.error().find("/nonexistent/qel/content"), std::string::npos);
}

TEST(HttpServer, BusyPortIsAnErrorNamingIt) {
  struct Silent : engine::HttpHandler {
    void handle(const engine::HttpRequest&, engine::HttpResponse& r) override { r.send(204, ""); }
  };
  // The first server stays alive through the test, so its port is still taken when the second asks
  // for it.
  auto first = HttpServer::start(std::make_shared<Silent>());
  ASSERT_TRUE(first.ok());
  auto second = HttpServer::start(std::make_shared<Silent>(), first.value()->port());
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.error().find("127.0.0.1:" + std::to_string(first.value()->port())),
            std::string::npos);
}

TEST(HttpServer, HandlerThatAnswersNothingGives500) {
  // Returning without sending or holding counts as a failure of the handler, and the client still
  // gets an answer.
  struct Mute : engine::HttpHandler {
    void handle(const engine::HttpRequest&, engine::HttpResponse&) override {}
  };
  auto server = HttpServer::start(std::make_shared<Mute>());
  ASSERT_TRUE(server.ok());
  EXPECT_EQ(raw_request(server.value()->port(), get_request("/x")).status, 500);
}

TEST(HttpServer, StopsPromptlyWithHeldAndUnreadConnections) {
  fs::path dir = fs::temp_directory_path() / ("qel-net-stop-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    // Sparse, so that a large body costs no disk.
    std::ofstream(dir / "huge.bin");
    // 268,435,456 bytes, far more than the socket buffers take in, so sending to a peer that does
    // not read has to stall.
    fs::resize_file(dir / "huge.bin", 256ull << 20);
  }
  struct Holder : engine::HttpHandler {
    std::shared_ptr<StaticFolderHandler> files;
    void handle(const engine::HttpRequest& request, engine::HttpResponse& response) override {
      // hold() tells the server that the missing answer is intended; a plain return would give the
      // 500 tested above.
      if (request.path == "/hold") return response.hold();
      files->handle(request, response);
    }
  };
  auto handler = std::make_shared<Holder>();
  handler->files = StaticFolderHandler::create(dir).value();
  auto started = HttpServer::start(handler);
  ASSERT_TRUE(started.ok());
  std::unique_ptr<HttpServer> server = std::move(started.value());
  // Copied out so that the waiting thread does not touch the server pointer while another thread
  // resets it.
  std::uint16_t port = server->port();

  // One peer waits for an answer that never comes, one never reads the body it asked for.
  auto held = std::async(std::launch::async,
                         [port] { return raw_request(port, get_request("/hold"), 30000); });
  int unread = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(unread, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::string request = get_request("/huge.bin");
  ASSERT_EQ(::send(unread, request.data(), request.size(), 0), ssize_t(request.size()));
  // Stopping before both requests have been counted would test idle connections instead of a held
  // one and a stalled one.
  while (server->traffic("/huge.bin").requests == 0 || server->traffic("/hold").requests == 0)
    std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(200ms);  // the sender fills the socket buffers and blocks

  // Destroying the server on another thread lets the test put a time limit on it. The future's
  // destructor still waits, so a stop that hangs is reported as a failure first and then blocks at
  // the end of the test.
  auto stopping = std::async(std::launch::async, [&] { server.reset(); });
  EXPECT_EQ(stopping.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(held.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(held.get().status, 0);  // the held peer saw a close, no answer
  ::close(unread);
  fs::remove_all(dir);
}

}  // namespace
