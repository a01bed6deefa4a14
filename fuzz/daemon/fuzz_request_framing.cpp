// Request framing on bytes as a client sends them. Input: one byte that
// picks the limits (small ones reach every refusal quickly, or the
// daemon's), one byte that seeds how the rest arrives, then the bytes.
// Checks: a request is never said to end past what arrived, reading never
// stalls at the framer's cap, and arriving in pieces decides as the same
// bytes arriving at once (whole or not, refused or not, the same end): the
// scan that goes on from where it stopped must not differ from a fresh one.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "daemon/HostConstants.h"
#include "daemon/RequestFraming.h"

namespace {

struct Outcome {
  bool ready;
  bool refused;
  size_t end;
};

Outcome Decide(uafhost::RequestFramer& framer, const std::string& buffer) {
  const bool ready = framer.Ready(buffer);
  if (ready && framer.End() > buffer.size()) std::abort();
  return Outcome{ready, ready && framer.Refused(), ready ? framer.End() : 0};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool small = (data[0] & 1) != 0;
  const size_t maxHead = small ? 64 : uafhost::kMaxRequestHead;
  const size_t maxBody = small ? 32 : uafhost::kMaxRequestBody;
  uint32_t seed = data[1] | 1u;
  const std::string bytes(reinterpret_cast<const char*>(data + 2), size - 2);

  // In pieces, as the front reads: never past the framer's cap, which an
  // unfinished request must not reach (reading would stall there).
  uafhost::RequestFramer pieces(maxHead, maxBody);
  std::string arrived;
  Outcome inPieces{false, false, 0};
  for (size_t at = 0; at < bytes.size() && !inPieces.ready;) {
    seed = seed * 1103515245u + 12345u;
    if (pieces.ReadCap() <= arrived.size()) std::abort();
    const size_t room = pieces.ReadCap() - arrived.size();
    const size_t piece = std::min({static_cast<size_t>(1 + (seed >> 16) % 24), room, bytes.size() - at});
    arrived.append(bytes, at, piece);
    at += piece;
    inPieces = Decide(pieces, arrived);
  }
  // At once, on the same bytes.
  uafhost::RequestFramer whole(maxHead, maxBody);
  const Outcome atOnce = Decide(whole, arrived);
  if (atOnce.ready != inPieces.ready || atOnce.refused != inPieces.refused || atOnce.end != inPieces.end) {
    std::abort();
  }
  return 0;
}
