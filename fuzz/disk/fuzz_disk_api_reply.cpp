// Reply data of the disk device, fingerprint and PIN objects through their
// readers. Input: one selector byte, one capacity byte, then the reply data
// as the channel delivered it. Every reader must stay within the data and
// its output, and an accepted name must come back terminated.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "COSAPI/disk/DiskReplies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t which = data[0];
  const size_t capacity = data[1];
  // A copy of exactly the reply, so that a read past it is caught.
  std::vector<uint8_t> reply(data + 2, data + size);
  const uint8_t* r = reply.empty() ? nullptr : reply.data();
  const size_t n = reply.size();

  switch (which % 9) {
    case 0: {
      uint8_t field[DISK_SERIAL_FIELD_LEN];
      if (DiskReply_Serial(r, n, field) == VESK_RET_OK && std::memchr(field, 0, sizeof field) == nullptr) abort();
      break;
    }
    case 1: {
      uint8_t version[DISK_VERSION_LEN], name[DISK_NAME_CHARS];
      (void)DiskReply_VersionRecord(r, n, version, (which & 0x80) ? name : nullptr);
      break;
    }
    case 2: {
      char field[DISK_TEXT_FIELD_LEN];
      if (DiskReply_Description(r, n, field) == VESK_RET_OK && std::memchr(field, 0, sizeof field) == nullptr) abort();
      break;
    }
    case 3: {
      uint8_t field[64];
      (void)DiskReply_SecondId(r, n, field, (which & 0x80) ? 32 : 64);
      break;
    }
    case 4: {
      uint8_t version[DISK_VERSION_LEN];
      (void)DiskReply_OrlenVersion(r, n, version);
      break;
    }
    case 5: {
      std::vector<uint8_t> out(capacity + 1);
      (void)DiskReply_Challenge(r, n, out.data(), capacity);
      break;
    }
    case 6: {
      std::vector<_COSAPI_FPRecord> records(capacity + 1);  // never empty: a null list asks for the size
      size_t count = capacity;
      const VeskRet ret = DiskReply_IndexList(r, n, (which & 0x80) ? nullptr : records.data(), &count);
      if (count != n) abort();  // the needed count is always reported
      if (ret == VESK_RET_OK && (which & 0x80) == 0 && count > capacity) abort();
      break;
    }
    case 7: {
      std::vector<char> name(capacity == 0 ? 1 : capacity);
      size_t len = capacity;
      if (DiskReply_NameSlot(r, n, name.data(), &len) == VESK_RET_OK) {
        if (len == 0 || len > capacity || name[len - 1] != '\0') abort();
      }
      break;
    }
    default: {
      uint8_t init = 0;
      size_t retries = 0;
      (void)DiskReply_PinState(r, n, (which & 0x80) ? nullptr : &init, (which & 0x40) ? nullptr : &retries);
      break;
    }
  }
  return 0;
}
