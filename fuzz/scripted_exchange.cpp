/*
 * Turns fuzz input into canned HTTP answers and plays them back through Exchange and ReadBody.
 * ReadScript cuts the input into answers, Script puts them in a queue shared by the whole process,
 * and each Exchange logs its request and moves the front answer into the response's body handle.
 * ReadBody then hands out that answer's bytes. Script must run before each input's exchanges,
 * since it also drops the answers and requests left by the input before.
 */
#include "fuzz/scripted_exchange.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <deque>

#include "internal/https/headers.h"

namespace quorvel::https {

// Owns its answer, so a response stays readable after the queue has been refilled.
struct Body {
  fuzz::ScriptedAnswer answer;
  std::size_t sent = 0;  // bytes of the body
  std::size_t read = 0;  // reads so far, for the piece sizes
};

void BodyDeleter::operator()(Body* body) const { delete body; }

}  // namespace quorvel::https

namespace quorvel::fuzz {
namespace {

constexpr std::size_t kMaxPadding = (4u << 20) + 4096;  // past the release document's limit
// Both newlines belong to the separator: the body before it loses that line end, and a "--next--"
// on the input's very first line separates nothing.
constexpr std::string_view kNext = "\n--next--\n";

struct State {
  std::deque<ScriptedAnswer> answers;
  std::vector<https::ExchangeRequest> requests;
};

State& Current() {
  static State state;
  return state;
}

std::string Gzip(std::string_view data) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    std::abort();
  }
  // deflate is called once, so the buffer must hold the whole stream from the start; with too
  // little room Z_FINISH would not reach Z_STREAM_END.
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// from_chars leaves value alone when it fails, so text without leading digits and numbers too
// large both give 0; "12x" gives 12.
std::size_t Number(std::string_view text) {
  std::size_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

ScriptedAnswer ReadAnswer(std::string_view text) {
  ScriptedAnswer answer;
  std::string rawHead;
  bool statusLine = true;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (statusLine) {
      statusLine = false;
      if (line.starts_with("h2 ")) {
        answer.http2 = true;
        line.remove_prefix(3);
      }
      const std::size_t blank = line.find(' ');
      // Capped before the cast, so a huge number cannot overflow int.
      answer.statusCode = static_cast<int>(std::min<std::size_t>(Number(line.substr(0, blank)), 999));
      if (!answer.http2 && blank != std::string_view::npos) {
        answer.reasonPhrase = std::string(line.substr(blank + 1));
      }
      rawHead = "HTTP/1.1 " + std::string(line) + "\r\n";
      continue;
    }
    // The line and its newline are already cut off, so what is left in text is the body.
    if (line.empty()) break;
    if (line == "@gzip") {
      answer.gzip = true;
    } else if (line.starts_with("@pad ")) {
      answer.padding = std::min(Number(line.substr(5)), kMaxPadding);
    } else if (line.starts_with("@pieces ")) {
      line.remove_prefix(8);
      while (!line.empty() && answer.pieces.size() < 16) {
        const std::size_t blank = line.find(' ');
        // At least 1, because a read of 0 bytes would look like the end of the body. Two blanks in
        // a row give an empty number: "3  5" becomes 3, 1, 5.
        answer.pieces.push_back(std::max<std::size_t>(Number(line.substr(0, blank)), 1));
        line.remove_prefix(blank == std::string_view::npos ? line.size() : blank + 1);
      }
    } else if (line.starts_with("@fail ")) {
      answer.failure = std::string(line.substr(6));
    } else {
      rawHead += std::string(line) + "\r\n";
    }
  }
  // The header lines are read as the Windows stack's raw head is read.
  answer.headers = https::ParseHeaders(rawHead);
  answer.decoded = std::string(answer.padding, ' ') + std::string(text);
  // Compressing adds no header: the script itself decides whether a Content-Encoding line goes
  // with the bytes.
  answer.body = answer.gzip ? Gzip(answer.decoded) : answer.decoded;
  return answer;
}

}  // namespace

// Gives 1 to 16 answers; empty input gives one with status 200, no headers and an empty body.
std::vector<ScriptedAnswer> ReadScript(std::string_view input) {
  std::vector<ScriptedAnswer> answers;
  while (answers.size() < 16) {
    const std::size_t next = input.find(kNext);
    answers.push_back(ReadAnswer(input.substr(0, next)));
    if (next == std::string_view::npos) break;
    input.remove_prefix(next + kNext.size());
  }
  return answers;
}

void Script(std::vector<ScriptedAnswer> answers) {
  State& state = Current();
  state.answers.assign(std::make_move_iterator(answers.begin()),
                       std::make_move_iterator(answers.end()));
  state.requests.clear();
}

const std::vector<https::ExchangeRequest>& Requests() { return Current().requests; }

}  // namespace quorvel::fuzz

namespace quorvel::https {

Result<ExchangeResponse> Exchange(const ExchangeRequest& request) {
  fuzz::State& state = fuzz::Current();
  // Logged before the queue is checked, so a request that gets "no answer" is counted too.
  state.requests.push_back(request);
  if (state.answers.empty()) return Fail("no answer");
  auto body = BodyHandle(new Body{std::move(state.answers.front())});
  state.answers.pop_front();
  ExchangeResponse response;
  response.statusCode = body->answer.statusCode;
  response.reasonPhrase = body->answer.reasonPhrase;
  response.http2 = body->answer.http2;
  response.headers = body->answer.headers;
  // Moved last, as the lines above read the answer through body.
  response.body = std::move(body);
  return response;
}

// The piece sizes repeat in turn: with pieces 1 and 4, a 10-byte body and a large buffer, the
// reads give 1, 4, 1, 4 and then 0, or the scripted failure.
Result<std::size_t> ReadBody(Body& body, std::span<std::byte> buffer) {
  const fuzz::ScriptedAnswer& answer = body.answer;
  const std::size_t total = answer.body.size();
  if (body.sent == total) {
    if (answer.failure) return Fail(*answer.failure);
    return std::size_t{0};
  }
  std::size_t n = std::min(buffer.size(), total - body.sent);
  if (!answer.pieces.empty()) n = std::min(n, answer.pieces[body.read % answer.pieces.size()]);
  ++body.read;
  std::memcpy(buffer.data(), answer.body.data() + body.sent, n);
  body.sent += n;
  return n;
}

}  // namespace quorvel::https
