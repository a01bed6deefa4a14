// Replies to the session-key, cipher, digest and MAC operations as
// received (data then status word): the new-handle reader and the output
// copy through every operation that reads reply data. Input: one byte
// choosing the operation, then the reply. Outputs live in exact-size heap
// buffers, so a read or write past them is caught.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "skf/ScriptedSkf.h"

namespace {

using skftest::Bytes;
using skftest::ScriptedSkf;

const uint8_t kData[] = {'a', 'b', 'c', 'd'};
const uint8_t kKey[16] = {};

void Check(bool ok) {
  if (!ok) abort();
}

// A reply shorter than a status word counts as having no data, which keeps the subtraction from
// wrapping: 1 byte gives 0, 6 bytes give 4.
size_t DataOf(const Bytes& reply) { return reply.size() >= 2 ? reply.size() - 2 : 0; }

using Output = VeskRet (*)(ScriptedSkf&, uint8_t*, size_t*);

// The position in this table decides which input byte reaches an entry, so reordering changes what
// saved inputs exercise. The lambdas capture nothing, which lets them convert to plain function
// pointers.
const Output kOutputs[] = {
    [](ScriptedSkf& s, uint8_t* o, size_t* n) { return s.encrypt(nullptr, nullptr, 1, 2, 3, kData, 4, o, n); },
    [](ScriptedSkf& s, uint8_t* o, size_t* n) { return s.encryptUpdate(nullptr, nullptr, 1, 2, 3, kData, 4, o, n); },
    [](ScriptedSkf& s, uint8_t* o, size_t* n) { return s.encryptFinal(nullptr, nullptr, 1, 2, 3, nullptr, 0, o, n); },
    [](ScriptedSkf& s, uint8_t* o, size_t* n) { return s.decrypt(nullptr, nullptr, 1, 2, 3, kData, 4, o, n); },
    [](ScriptedSkf& s, uint8_t* o, size_t* n) { return s.decryptUpdate(nullptr, nullptr, 1, 2, 3, kData, 4, o, n); },
    [](ScriptedSkf& s, uint8_t* o, size_t* n) { return s.decryptFinal(nullptr, nullptr, 1, 2, 3, nullptr, 0, o, n); },
    [](ScriptedSkf& s, uint8_t* o, size_t* n) { return s.mac(nullptr, nullptr, 1, 2, 3, kData, 4, o, n); },
    [](ScriptedSkf& s, uint8_t* o, size_t* n) { return s.macFinal(nullptr, nullptr, 1, 2, 3, nullptr, 0, o, n); },
    [](ScriptedSkf& s, uint8_t* o, size_t* n) { return s.digest(nullptr, nullptr, 1, kData, 4, o, n); },
    [](ScriptedSkf& s, uint8_t* o, size_t* n) { return s.digestFinal(nullptr, nullptr, 4, nullptr, 0, o, n); },
};
// Taken from the table, so a new entry is reached without touching the selector.
constexpr size_t kOutputCount = sizeof kOutputs / sizeof kOutputs[0];

using Import = VeskRet (*)(ScriptedSkf&, uint16_t*);

const Import kImports[] = {
    [](ScriptedSkf& s, uint16_t* h) { return s.importSymmKey(nullptr, nullptr, 1, 2, 0x401, kKey, 16, h); },
    [](ScriptedSkf& s, uint16_t* h) { return s.setSymmKey(nullptr, nullptr, 1, 2, 0x401, kKey, 16, h); },
    [](ScriptedSkf& s, uint16_t* h) { return s.importSessionKey(nullptr, nullptr, 1, 2, 0x401, 0, 0, kKey, 16, h); },
};
constexpr size_t kImportCount = sizeof kImports / sizeof kImports[0];

// Calls the operation up to three times on the same reply: to ask for the size, with a buffer one
// byte short, and with the exact size.
void RunOutput(Output op, const Bytes& reply) {
  const size_t data = DataOf(reply);
  ScriptedSkf skf;
  // One reply for each of the three calls.
  for (int i = 0; i < 3; ++i) skf.link_.ReplyRaw(reply);
  size_t len = 0;
  if (op(skf, nullptr, &len) != VESK_RET_OK) return;
  Check(len == data);
  // One byte short, then exactly the size.
  if (len != 0) {
    // With len 1 the short length is 0, yet the buffer still gets one byte.
    std::unique_ptr<uint8_t[]> small(new uint8_t[len - 1 == 0 ? 1 : len - 1]);
    size_t shortLen = len - 1;
    // A refusal must leave the length as the caller set it: for 16 bytes of data, 15 goes in and
    // 15 must remain.
    Check(op(skf, small.get(), &shortLen) == VESK_RET_BUFFER_TOO_SMALL && shortLen == len - 1);
  } else {
    // Nothing is shorter than an empty output, so the middle call is skipped and its reply
    // dropped, leaving one for the last call.
    skf.link_.replies_.pop_front();
  }
  std::unique_ptr<uint8_t[]> out(new uint8_t[len == 0 ? 1 : len]);
  size_t exact = len;
  Check(op(skf, out.get(), &exact) == VESK_RET_OK && exact == len);
}

void RunImport(Import op, const Bytes& reply) {
  ScriptedSkf skf;
  skf.link_.ReplyRaw(reply);
  // A marker value that shows whether a failed import wrote to the handle.
  uint16_t handle = 0x7777;
  if (op(skf, &handle) == VESK_RET_OK) {
    // The handle is the first two reply bytes, high byte first: 0x12 0x34 gives 0x1234. Further
    // data after them is accepted.
    Check(DataOf(reply) >= 2 && handle == ((reply[0] << 8) | reply[1]));
  } else {
    Check(handle == 0x7777);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Bytes reply(data + 1, data + size);
  // Ten outputs and three imports make 13 choices: byte 9 runs the last output, byte 10 the first
  // import, and byte 23 wraps round to that same import.
  const size_t pick = data[0] % (kOutputCount + kImportCount);
  if (pick < kOutputCount) {
    RunOutput(kOutputs[pick], reply);
  } else {
    RunImport(kImports[pick - kOutputCount], reply);
  }
  return 0;
}
