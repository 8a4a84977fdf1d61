/*
 * Drives the HTTP client as a frame loop would, against local servers that misbehave on demand,
 * and checks how requests end. A typical test registers a reply, calls get() and then polls
 * through finish() or poll_until(); while the client lives, results become visible only inside
 * poll(). Progress 1 marks the end of failed requests as well as successful ones, so the outcome
 * is read from failure(), error() and status(). Reply rates and body sizes are chosen together, so
 * that a transfer lasts long enough to be seen partway. Two tests build their own peer: a port
 * that refuses connections and an openssl process with a self-signed certificate.
 */
#include "engine/net/http_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "engine/net/http_server.h"
#include "tests/support/fault_server.h"

// POSIX leaves the declaration of environ to the program; the posix_spawnp calls below pass it on,
// so openssl runs with the environment of the test.
extern char** environ;

namespace {

using engine::HttpClient;
using engine::RequestFailure;
using engine::WebRequest;
using test_support::FaultReply;
using test_support::FaultServer;
using namespace std::chrono_literals;

// The fixed seed makes a failure repeatable. The bytes hardly compress and can include zeros,
// which is why tests compare bodies with EXPECT_TRUE(a == b): a mismatch then does not print the
// binary data.
std::string random_bytes(std::size_t size, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

// Polls the way a frame loop does until `condition` holds or ten seconds of real time pass.
template <class Condition>
bool poll_until(HttpClient& client, Condition condition) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    // The condition runs once after each poll, so a caller's lambda can also sample the request
    // there and sees every state that a frame loop would see. Polling first lets a request that
    // ended in the meantime count at once.
    client.poll();
    if (condition()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

// True means only that the request ended, be it in success or failure; false means that it was
// still running after ten seconds. Tests assert it first because the final values are not settled
// before then.
bool finish(HttpClient& client, const std::shared_ptr<WebRequest>& request) {
  return poll_until(client, [&] { return request->done(); });
}

TEST(HttpClient, DeliversABodyAndEndsWithFullProgress) {
  FaultServer server;
  std::string body = random_bytes(300 * 1024);
  server.add("/bundle", {.body = body});
  HttpClient client;

  auto request = client.get(server.url("/bundle"), {.timeout_seconds = 30});
  ASSERT_TRUE(finish(client, request));

  EXPECT_EQ(request->status(), 200);
  EXPECT_FALSE(request->error().has_value());
  EXPECT_EQ(request->failure(), RequestFailure::None);
  EXPECT_FALSE(request->is_network_error());
  EXPECT_FALSE(request->is_http_error());
  EXPECT_EQ(request->progress(), 1.0f);
  EXPECT_EQ(request->bytes_received(), body.size());
  EXPECT_EQ(request->content_length(), body.size());
  EXPECT_TRUE(request->body_text() == body);
  EXPECT_EQ(client.active_count(), 0u);
}

TEST(HttpClient, ProgressRisesBelowOneUntilDone) {
  FaultServer server;
  std::string body = random_bytes(120 * 1024);
  // 120 KiB at 300 KiB a second takes about 0.4 s, which leaves room for many polls 2 ms apart.
  server.add("/slow", {.body = body, .bytes_per_second = 300 * 1024});
  HttpClient client;

  auto request = client.get(server.url("/slow"));
  std::vector<float> seen;
  ASSERT_TRUE(poll_until(client, [&] {
    // Sampled before done() is asked, within the same poll, so the last entry is the value at
    // completion and the ones before it belong to the running transfer.
    seen.push_back(request->progress());
    return request->done();
  }));

  // With fewer samples the loops below would have next to nothing to compare and would pass
  // without proving anything.
  ASSERT_GE(seen.size(), 3u);
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1], seen[i]);
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_LT(seen[i], 1.0f);
  EXPECT_EQ(seen.back(), 1.0f);
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](float p) { return p > 0 && p < 1; }));
  EXPECT_TRUE(request->body_text() == body);
}

// The limit is seen in how the body arrives, not in a clock: a limited transfer shows its
// progress piece by piece over many polls, where the same body unlimited on 127.0.0.1 arrives
// in about one.
TEST(HttpClient, AReceiveSpeedLimitSpreadsTheBodyOverManyPolls) {
  FaultServer server;
  std::string body = random_bytes(32 * 1024);
  server.add("/body", {.body = body});
  HttpClient client;

  // Returns how many different progress values were seen while the transfer was still running.
  // Repeated values are skipped, so idle polls do not raise the count. A limit of 0 means
  // unlimited.
  auto partial_steps = [&](std::uint64_t limit) {
    auto request = client.get(server.url("/body"), {.max_bytes_per_second = limit});
    std::vector<float> partial;
    // EXPECT rather than ASSERT: a failing ASSERT returns without a value, which does not compile
    // in a lambda that returns a size.
    EXPECT_TRUE(poll_until(client, [&] {
      float p = request->progress();
      if (!request->done() && p > 0 && (partial.empty() || partial.back() != p))
        partial.push_back(p);
      return request->done();
    }));
    // gtest evaluates the streamed message only when the check fails, and then the optional holds
    // an error to dereference.
    EXPECT_FALSE(request->error()) << *request->error();
    EXPECT_TRUE(request->body_text() == body) << "limit " << limit;
    return partial.size();
  };
  std::size_t unlimited = partial_steps(0);
  std::size_t limited = partial_steps(64 * 1024);  // about half a second
  EXPECT_GE(limited, 3u);
  EXPECT_GT(limited, unlimited);
}

TEST(HttpClient, WithoutContentLengthProgressStaysZeroUntilDone) {
  FaultServer server;
  std::string body = random_bytes(40 * 1024);
  server.add("/unsized", {.body = body, .bytes_per_second = 160 * 1024, .send_length = false});
  HttpClient client;

  auto request = client.get(server.url("/unsized"));
  // Shows that the zero-progress check was made while bytes were really arriving. Without it the
  // test would also pass if the whole body came in with the final poll.
  bool saw_bytes_without_progress = false;
  ASSERT_TRUE(poll_until(client, [&] {
    if (!request->done()) {
      EXPECT_EQ(request->progress(), 0.0f);
      if (request->bytes_received() > 0) saw_bytes_without_progress = true;
    }
    return request->done();
  }));
  EXPECT_TRUE(saw_bytes_without_progress);
  // With no announced length there is no total to divide by, so the progress can only step from 0
  // to 1 at the end.
  EXPECT_FALSE(request->content_length().has_value());
  EXPECT_FALSE(request->error().has_value());
  EXPECT_EQ(request->progress(), 1.0f);
  EXPECT_TRUE(request->body_text() == body);
}

TEST(HttpClient, ErrorStatusesAreHttpErrorsWithTheirStatus) {
  struct Case {
    const char* path;
    int status;
    const char* text;
  };
  for (const Case& c : {Case{"/missing.manifest", 404, "HTTP 404 Not Found"},
                        Case{"/broken", 500, "HTTP 500 Internal Server Error"},
                        Case{"/busy", 503, "HTTP 503 Service Unavailable"}}) {
    SCOPED_TRACE(c.path);
    // Nothing is registered for /missing.manifest, and the server answers an unknown path with
    // 404. The other two paths get their status from the replies added here.
    FaultServer server;
    server.add("/broken", {.status = 500, .body = "boom"});
    server.add("/busy", {.status = 503, .body = "later"});
    HttpClient client;

    auto request = client.get(server.url(c.path), {.timeout_seconds = 5});
    ASSERT_TRUE(finish(client, request));
    EXPECT_TRUE(request->is_http_error());
    EXPECT_FALSE(request->is_network_error());
    EXPECT_EQ(request->status(), c.status);
    ASSERT_TRUE(request->error().has_value());
    EXPECT_EQ(*request->error(), c.text);
    EXPECT_EQ(request->progress(), 1.0f);
    EXPECT_FALSE(request->body_text().empty());  // the server's explanation is kept
  }
}

TEST(HttpClient, ConnectionDroppedMidBodyIsANetworkError) {
  FaultServer server;
  // The headers still announce 50000 bytes while the connection closes after 12000. The gap
  // between the two is what tells a cut transfer from a complete one, and both numbers appear in
  // the error text.
  server.add("/cut", {.body = random_bytes(50000), .close_after = 12000});
  HttpClient client;

  auto request = client.get(server.url("/cut"), {.timeout_seconds = 5});
  ASSERT_TRUE(finish(client, request));
  EXPECT_TRUE(request->is_network_error());
  EXPECT_FALSE(request->is_http_error());
  ASSERT_TRUE(request->error().has_value());
  EXPECT_EQ(*request->error(), "connection closed after 12000 of 50000 body bytes");
  EXPECT_EQ(request->bytes_received(), 12000u);
  EXPECT_EQ(request->progress(), 1.0f);
}

TEST(HttpClient, TimeOutEndsStalledRequests) {
  struct Case {
    const char* name;
    FaultReply reply;
  };
  // The second case would need 100000 / 20000 = 5 s. Its bytes keep coming, yet it must end after
  // 0.4 s: timeout_seconds bounds the whole request, not the silence between bytes as
  // stall_seconds does.
  std::vector<Case> cases = {
      {"never answers", {.never_answer = true}},
      {"body slower than the time-out", {.body = random_bytes(100000), .bytes_per_second = 20000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultServer server;
    server.add("/stall", c.reply);
    HttpClient client;

    auto request = client.get(server.url("/stall"), {.timeout_seconds = 0.4});
    ASSERT_TRUE(finish(client, request));
    EXPECT_TRUE(request->is_network_error());
    ASSERT_TRUE(request->error().has_value());
    EXPECT_NE(request->error()->find("time-out"), std::string::npos) << *request->error();
    EXPECT_TRUE(request->timed_out());
    EXPECT_EQ(request->progress(), 1.0f);
  }
}

// Only a transfer that stops moving ends: a slow one that keeps going runs to its end however
// long it takes, and a server that never answers still ends.
TEST(HttpClient, TheStallLimitEndsOnlyTransfersThatStopMoving) {
  std::string body = random_bytes(60000);
  struct Case {
    const char* name;
    FaultReply reply;
    bool completes;
  };
  // The steady case takes 60000 / 40000 = 1.5 s, five times the limit of 0.3 s, so it completes
  // only if the limit starts again whenever bytes arrive. The case that stops mid-body shows that
  // earlier bytes do not excuse a later silence.
  std::vector<Case> cases = {
      {"never answers", {.never_answer = true}, false},
      {"stops mid-body", {.body = body, .hold_after = 20000}, false},
      {"slow but steady, five limits long", {.body = body, .bytes_per_second = 40000}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultServer server;
    server.add("/body", c.reply);
    HttpClient client;

    auto request = client.get(server.url("/body"), {.stall_seconds = 0.3});
    ASSERT_TRUE(finish(client, request));
    if (c.completes) {
      EXPECT_FALSE(request->error()) << *request->error();
      EXPECT_TRUE(request->body_text() == body);
    } else {
      EXPECT_TRUE(request->is_network_error());
      EXPECT_TRUE(request->timed_out());
      // Comparing the optional itself with the text fails cleanly when there is no error, so no
      // has_value() check is needed first.
      EXPECT_EQ(request->error(), "time-out: no byte received for 0.3 s");
    }
  }
}

// A body held in memory stops at its limit, so a server sending without end cannot fill the
// memory: the request fails (or, for an error answer, keeps the start of its explanation).
TEST(HttpClient, BodiesKeptInMemoryStopAtTheirLimit) {
  // 64 * 1024 is the 65536 spelled out in the error text expected below; the two must change
  // together.
  constexpr std::size_t kLimit = 64 * 1024;
  struct Case {
    const char* name;
    FaultReply reply;
    bool with_sink;
    RequestFailure failure;
    std::size_t kept;
  };
  std::string chunk = random_bytes(4096);
  // The cases sit on both sides of the boundary: a body of exactly kLimit bytes succeeds and one
  // more byte fails as TooLarge. An error answer that overruns stays an Http failure, since its
  // status says more than its size, and only its stored text is cut off.
  std::vector<Case> cases = {
      {"endless answer", {.body = chunk, .endless = true}, false, RequestFailure::TooLarge, kLimit},
      {"one byte too long",
       {.body = random_bytes(kLimit + 1)},
       false,
       RequestFailure::TooLarge,
       kLimit},
      {"exactly the limit", {.body = random_bytes(kLimit)}, false, RequestFailure::None, kLimit},
      {"endless error answer",
       {.status = 500, .body = chunk, .endless = true},
       false,
       RequestFailure::Http,
       kLimit},
      {"endless error answer to a sink",
       {.status = 500, .body = chunk, .endless = true},
       true,
       RequestFailure::Http,
       engine::kErrorBodyLimit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultServer server;
    server.add("/body", c.reply);
    HttpClient client;

    engine::RequestOptions options{.stall_seconds = 5, .max_body_bytes = kLimit};
    // The sink would accept everything, but an error answer does not go to it. What is kept is
    // then bounded by kErrorBodyLimit instead of max_body_bytes.
    if (c.with_sink) options.sink = [](const char*, std::size_t) { return true; };
    auto request = client.get(server.url("/body"), options);
    ASSERT_TRUE(finish(client, request));
    EXPECT_EQ(request->failure(), c.failure) << request->error().value_or("");
    EXPECT_EQ(request->body_text().size(), c.kept);
    if (c.failure == RequestFailure::TooLarge) {
      EXPECT_EQ(request->error(), "body larger than 65536 bytes");
    }
    if (c.failure == RequestFailure::Http) {
      EXPECT_EQ(request->status(), 500);
    }
  }
}

// Servers and CDNs compress by their own rules (nginx's "gzip_static always" answers gzip to a
// client that did not ask for it): the body arrives decoded, sized or chunked.
TEST(HttpClient, CompressedAnswersArriveDecoded) {
  // The run of one letter shrinks to almost nothing and the random part barely at all, so about
  // 50000 packed bytes stand for 150000 decoded ones. Encoded and decoded counts are thus far
  // apart and cannot be mistaken for each other.
  std::string body = std::string(100000, 'a') + random_bytes(50000);
  std::string packed = test_support::gzip(body);
  ASSERT_LT(packed.size(), body.size());
  struct Case {
    const char* name;
    std::string answer;
  };
  std::vector<Case> cases = {
      {"gzip with a length", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                                 std::to_string(packed.size()) + "\r\n\r\n" + packed},
      {"gzip, chunked",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n"
       "Transfer-Encoding: chunked\r\n\r\n" +
           test_support::chunked(packed, 7000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::CannedServer server(c.answer, packed.size() * 3);  // a third of a second
    HttpClient client;
    std::string streamed;
    auto request = client.get(server.url("/bundle"), {.sink = [&](const char* data, std::size_t n) {
                                streamed.append(data, n);
                                return true;
                              }});
    // The progress counts the bytes as sent against the length as sent (the decoded body is
    // longer), so it rises to 1 only when done.
    std::vector<float> seen;
    ASSERT_TRUE(poll_until(client, [&] {
      if (!request->done()) seen.push_back(request->progress());
      return request->done();
    }));
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    // Holds only for the case with a length. The window catches progress counted in decoded bytes:
    // the run of letters unpacks from the first few packed bytes, so 100000 against a length of
    // about 50000 would be past the end at once.
    if (request->content_length()) {
      EXPECT_TRUE(
          std::any_of(seen.begin(), seen.end(), [](float p) { return p > 0.1f && p < 0.8f; }));
    }
    EXPECT_FALSE(request->error()) << *request->error();
    EXPECT_TRUE(streamed == body);
    // Unlike the progress, this counts decoded bytes, the same ones that the sink was given.
    EXPECT_EQ(request->bytes_received(), body.size());
    EXPECT_NE(server.last_request().find("Accept-Encoding: "), std::string::npos)
        << server.last_request();
  }
}

TEST(HttpClient, AGetCarriesItsExtraHeaders) {
  test_support::CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  HttpClient client;
  auto request = client.get(server.url("/status"), {}, {"X-Access-Key: open", "X-Secret-Key: a b"});
  ASSERT_TRUE(finish(client, request));
  EXPECT_EQ(request->status(), 200);
  const std::string head = server.last_request();
  // rfind with position 0 can match only at the start, so this checks the request line. The header
  // checks include the line breaks on both sides, which proves that each header stands as a whole
  // line with its value unchanged, including the space in "a b".
  EXPECT_EQ(head.rfind("GET /status ", 0), 0u) << head;
  EXPECT_NE(head.find("\r\nX-Access-Key: open\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nX-Secret-Key: a b\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("Content-Length"), std::string::npos) << "no body: " << head;
}

TEST(HttpClient, RefusedConnectionIsANetworkErrorWithoutStatus) {
  // A bound socket that does not listen keeps its port from other tests and refuses.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, which lets the kernel pick a free one at bind;
  // getsockname then reads back which it chose.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/bundle";

  HttpClient client;
  auto request = client.get(url, {.timeout_seconds = 5});
  // The socket is closed only after the request has ended, since until then nobody else may take
  // the port and answer on it.
  ASSERT_TRUE(finish(client, request));
  ::close(fd);
  EXPECT_TRUE(request->is_network_error());
  // Status 0 stands for no answer at all, as no response line ever came.
  EXPECT_EQ(request->status(), 0);
  ASSERT_TRUE(request->error().has_value());
  EXPECT_NE(request->error()->find("127.0.0.1"), std::string::npos) << *request->error();
}

// Runs `openssl s_server` with a self-signed certificate on a free port; killed on destruction.
class SelfSignedTlsServer {
 public:
  // Makes a key and certificate, starts the server with its output on a pipe and waits for the
  // line that names its port. A constructor cannot report failure by a result, so each way out
  // before that leaves port_ at 0, and the test must check port() before it connects.
  SelfSignedTlsServer() {
    // The process id keeps test processes that run at the same time out of each other's key files.
    dir_ = std::filesystem::temp_directory_path() / ("qel-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::string key = (dir_ / "key.pem").string(), cert = (dir_ / "cert.pem").string();
    // -nodes leaves the key without a passphrase, so the server can start without prompting for
    // one.
    if (!run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
              "-days", "1", "-keyout", key, "-out", cert}))
      return;
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These actions run in the child in the order added: its standard output becomes the write end
    // of the pipe, its error output is dropped, and it closes the read end, which only the parent
    // uses.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                                     cert,      "-key",     key,       "-www"};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must stay alive and unchanged until the
    // spawn call returns. The list has to end with a null pointer.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawnp returns an error number instead of setting errno. A pid_ of -1 then skips the
    // read loop below and tells the destructor that there is no child to stop.
    if (posix_spawnp(&pid_, "openssl", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // It prints "ACCEPT 127.0.0.1:<port>" once it listens.
    std::string text;
    char c;
    pollfd ready{out[0], POLLIN, 0};
    // Reads byte by byte until the ACCEPT line is complete. Waiting for its newline matters: a
    // read that stopped inside the number could take port 43210 for 432. The loop also gives up
    // after ten seconds of silence, on a read error, or at end of file if the child exits, which
    // shows because the parent has closed its own write end.
    while (pid_ > 0) {
      std::size_t accept = text.find("ACCEPT");
      if (accept != std::string::npos && text.find('\n', accept) != std::string::npos) break;
      if (::poll(&ready, 1, 10000) <= 0 || ::read(out[0], &c, 1) != 1) break;
      text += c;
    }
    ::close(out[0]);
    std::size_t accept = text.find("ACCEPT");
    std::size_t colon = text.find(':', accept);
    if (accept != std::string::npos && colon != std::string::npos)
      port_ = std::atoi(&text[colon + 1]);
  }
  ~SelfSignedTlsServer() {
    // The check is essential: kill with -1 would signal every process that this user may signal.
    // The wait after it reaps the child, so that no zombie stays behind and the key files are no
    // longer in use when they are removed.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }
  int port() const { return port_; }

 private:
  // Runs a command to its end with its error output dropped, and returns true only for exit status
  // 0. The arguments are taken by value because argv needs pointers to writable characters.
  static bool run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    // Starting from -1 makes a failed spawn or wait count as failure, since only a status of 0
    // passes.
    int status = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
      ::waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return status == 0;
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

TEST(HttpClient, HttpsRefusesAnUntrustedCertificate) {
  SelfSignedTlsServer tls;
  ASSERT_GT(tls.port(), 0) << "could not start openssl s_server";
  HttpClient client;
  auto request =
      client.get("https://127.0.0.1:" + std::to_string(tls.port()) + "/", {.timeout_seconds = 10});
  ASSERT_TRUE(finish(client, request));
  EXPECT_TRUE(request->is_network_error());
  ASSERT_TRUE(request->error().has_value());
  EXPECT_NE(request->error()->find("certificate"), std::string::npos) << *request->error();
  // With -www the server would answer a request with a status page, so an empty body shows that
  // none of it was delivered once the certificate was refused.
  EXPECT_TRUE(request->body_text().empty());
}

TEST(HttpClient, OnlyWebUrlsAreFetched) {
  HttpClient client;
  for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/x", "not a url at all", ""}) {
    SCOPED_TRACE(url);
    // A refused URL still yields a request object that ends through poll() like any other, so
    // callers need no separate path for bad input. The empty string is treated the same way.
    auto request = client.get(url);
    ASSERT_TRUE(finish(client, request));
    EXPECT_EQ(request->failure(), RequestFailure::Network);
    EXPECT_TRUE(request->error().has_value());
    EXPECT_TRUE(request->body_text().empty());
    EXPECT_EQ(request->bytes_received(), 0u);
  }
}

TEST(HttpClient, SinkReceivesExactlyTheBodyAndNothingIsKept) {
  FaultServer server;
  // The extra 17 bytes keep the size off any round block, so a short last piece has to reach the
  // sink too.
  std::string body = random_bytes(3 * 1024 * 1024 + 17);
  server.add("/big", {.body = body});
  HttpClient client;

  std::string streamed;
  std::atomic<int> calls{0};
  auto request = client.get(server.url("/big"), {.sink = [&](const char* data, std::size_t n) {
                              streamed.append(data, n);
                              ++calls;
                              return true;
                            }});
  ASSERT_TRUE(finish(client, request));
  EXPECT_FALSE(request->error().has_value());
  // More than one call shows that the body was handed over in pieces rather than collected first.
  EXPECT_GT(calls.load(), 1);
  EXPECT_TRUE(streamed == body);
  EXPECT_TRUE(request->body_text().empty());
  EXPECT_EQ(request->bytes_received(), body.size());
}

TEST(HttpClient, SinkRefusalAbortsTheTransfer) {
  FaultServer server;
  std::string body = random_bytes(2 * 1024 * 1024);
  // At 4 MiB a second the 2 MiB body takes half a second, so the abort comes while the server
  // still has most of it to send. Sent at full speed, the whole body could be gone before the
  // refusal took effect.
  server.add("/big", {.body = body, .bytes_per_second = 4 * 1024 * 1024});
  HttpClient client;

  std::size_t taken = 0;
  auto request = client.get(server.url("/big"), {.sink = [&](const char*, std::size_t n) {
                              // Accepts the first piece and refuses the second. The refused piece
                              // must not be counted, so bytes_received() has to equal taken.
                              if (taken > 0) return false;
                              taken += n;
                              return true;
                            }});
  ASSERT_TRUE(finish(client, request));
  EXPECT_EQ(request->failure(), RequestFailure::Sink);
  EXPECT_FALSE(request->is_network_error());
  ASSERT_TRUE(request->error().has_value());
  EXPECT_NE(request->error()->find("sink"), std::string::npos);
  EXPECT_EQ(request->bytes_received(), taken);
  EXPECT_LT(server.traffic("/big").body_bytes, body.size());
}

TEST(HttpClient, ErrorAnswerBypassesTheSink) {
  FaultServer server;
  HttpClient client;
  bool sink_called = false;
  auto request = client.get(server.url("/absent"), {.sink = [&](const char*, std::size_t) {
                              sink_called = true;
                              return true;
                            }});
  ASSERT_TRUE(finish(client, request));
  EXPECT_TRUE(request->is_http_error());
  EXPECT_FALSE(sink_called);
  // The explanation that the server sends for an unknown path names that path, so finding it here
  // proves that the error body was kept in the request instead.
  EXPECT_NE(request->body_text().find("/absent"), std::string::npos);
}

TEST(HttpClient, StateChangesOnlyInPoll) {
  FaultServer server;
  std::string body = random_bytes(64 * 1024);
  server.add("/fast", {.body = body});
  HttpClient client;

  auto request = client.get(server.url("/fast"));
  // Long enough for the whole transfer to happen behind the frame's back.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (server.traffic("/fast").body_bytes < body.size() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  // The server's count tells what was sent, not what the client has read, so the client gets some
  // more time before its state is checked.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(request->done());
  EXPECT_EQ(request->bytes_received(), 0u);
  EXPECT_EQ(request->progress(), 0.0f);
  EXPECT_EQ(request->status(), 0);

  ASSERT_TRUE(finish(client, request));
  EXPECT_EQ(request->bytes_received(), body.size());
  EXPECT_EQ(request->status(), 200);
}

TEST(HttpClient, CancelMidTransferEndsItAtTheNextPoll) {
  FaultServer server;
  std::string body = random_bytes(400 * 1024);
  server.add("/slow", {.body = body, .bytes_per_second = 100 * 1024});
  HttpClient client;

  auto request = client.get(server.url("/slow"));
  ASSERT_TRUE(poll_until(client, [&] { return request->bytes_received() > 0; }));
  request->cancel();
  EXPECT_FALSE(request->done());  // visible only from the next poll
  client.poll();
  ASSERT_TRUE(request->done());
  EXPECT_EQ(request->failure(), RequestFailure::Cancelled);
  EXPECT_FALSE(request->is_network_error());
  EXPECT_FALSE(request->is_http_error());
  EXPECT_EQ(request->error(), "request cancelled");
  EXPECT_EQ(request->progress(), 1.0f);

  // The request is done from the poll after cancel(), but the transfer behind it may need longer
  // to wind down. The server's traffic is measured only once the client counts nothing as active.
  ASSERT_TRUE(poll_until(client, [&] { return client.active_count() == 0; }));
  std::this_thread::sleep_for(300ms);  // the server would have sent ~30 KiB more by now
  // Two equal readings 300 ms apart show that sending has stopped; a total below the body size
  // alone would also fit a transfer that was still running.
  std::uint64_t sent = server.traffic("/slow").body_bytes;
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(server.traffic("/slow").body_bytes, sent);
  EXPECT_LT(sent, body.size());
  request->cancel();  // harmless once done
}

TEST(HttpClient, DroppingARunningRequestCancelsItsTransfer) {
  FaultServer server;
  server.add("/hold", {.never_answer = true});
  server.add("/slow", {.body = random_bytes(400 * 1024), .bytes_per_second = 100 * 1024});
  HttpClient client;
  int observed = 0;
  client.set_observer([&](const WebRequest&) { ++observed; });

  auto held = client.get(server.url("/hold"));
  auto slow = client.get(server.url("/slow"));
  // Waits until bytes flow, so that one request is dropped in the middle of its body while the
  // other has had no answer yet.
  ASSERT_TRUE(poll_until(client, [&] { return slow->bytes_received() > 0; }));
  held.reset();
  slow.reset();
  ASSERT_TRUE(poll_until(client, [&] { return client.active_count() == 0; }));
  // A dropped request ends without a report: the observer hears of neither, although both
  // transfers are gone.
  EXPECT_EQ(observed, 0);
  std::uint64_t sent = server.traffic("/slow").body_bytes;
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(server.traffic("/slow").body_bytes, sent);
}

TEST(HttpClient, StalledRequestDoesNotHoldUpOthers) {
  FaultServer server;
  server.add("/hold", {.never_answer = true});
  std::string body = random_bytes(256 * 1024);
  server.add("/part", {.body = body});
  HttpClient client;

  auto held = client.get(server.url("/hold"));
  std::vector<std::shared_ptr<WebRequest>> parts;
  for (int i = 0; i < 12; ++i) parts.push_back(client.get(server.url("/part")));
  ASSERT_TRUE(poll_until(client, [&] {
    return std::all_of(parts.begin(), parts.end(), [](auto& r) { return r->done(); });
  }));
  for (auto& part : parts) {
    EXPECT_FALSE(part->error().has_value());
    EXPECT_TRUE(part->body_text() == body);
  }
  // The stalled request must still be open at this point, otherwise the twelve others would not
  // have been running beside it.
  EXPECT_FALSE(held->done());
  EXPECT_EQ(server.traffic("/part").requests, 12u);
}

TEST(HttpClient, ObserverHearsEachFinishedRequestOnce) {
  FaultServer server;
  server.add("/manifest", {.body = "CRC: 42\n"});
  HttpClient client;

  struct Seen {
    std::string url;
    int status;
    std::optional<std::string> error;
    std::uint64_t bytes;
  };
  std::vector<Seen> seen;
  std::shared_ptr<WebRequest> follow_up;
  // The check on follow_up lets only the first finished request start another. Without it, each
  // end would launch a new request and the chain would never stop.
  client.set_observer([&](const WebRequest& r) {
    seen.push_back({r.url(), r.status(), r.error(), r.bytes_received()});
    // Starting a request from the observer is allowed (the manager chains its requests).
    if (!follow_up) follow_up = client.get(server.url("/bundle?t=20240101"));
  });

  auto manifest = client.get(server.url("/manifest?t=20240101"));
  ASSERT_TRUE(poll_until(client, [&] { return follow_up && follow_up->done(); }));
  // A few more polls give a repeated report the chance to show up before the entries are counted.
  for (int i = 0; i < 5; ++i) client.poll();

  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].url, server.url("/manifest?t=20240101"));
  EXPECT_EQ(seen[0].status, 200);
  EXPECT_FALSE(seen[0].error.has_value());
  // "CRC: 42" and its newline make 8 bytes. The server finds the reply although the URL carries a
  // query, while /bundle is not registered and so ends in the 404 below.
  EXPECT_EQ(seen[0].bytes, 8u);
  EXPECT_EQ(seen[1].url, server.url("/bundle?t=20240101"));
  EXPECT_EQ(seen[1].status, 404);
  EXPECT_EQ(seen[1].error, "HTTP 404 Not Found");
}

TEST(HttpClient, ClosingTheClientEndsItsRequests) {
  FaultServer server;
  server.add("/hold", {.never_answer = true});
  std::shared_ptr<WebRequest> request;
  {
    HttpClient client;
    request = client.get(server.url("/hold"));
    client.poll();
  }
  // No poll can follow once the client is gone, so its destructor has to finish what is still
  // running. Code that waits on a request it holds would otherwise wait for ever.
  ASSERT_TRUE(request->done());
  EXPECT_EQ(request->failure(), RequestFailure::Cancelled);
  ASSERT_TRUE(request->error().has_value());
  EXPECT_NE(request->error()->find("closed"), std::string::npos);
  request->cancel();  // the client is gone: nothing to tell, nothing to crash
}

}  // namespace
