// A search over one answer (or one element of it) through the TLV codec, with
// the reads the decoders need. The first find() starts at the first element;
// each later one continues from the element found before, and a failed one
// changes nothing. Fixed-width fields are read inside the found element only,
// so a value shorter than its field fails instead of reading its neighbour.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uafcore/authenticator/TLV.h"

namespace asmcore {

class AnswerSearch {
 public:
  using Bytes = std::vector<unsigned char>;

  AnswerSearch(const unsigned char* data, size_t length);
  explicit AnswerSearch(const Bytes& answer) : AnswerSearch(answer.data(), answer.size()) {}

  bool find(uint16_t tag);
  // Throws ASMException(absentText) when the element is not found.
  void require(uint16_t tag, const char* absentText);

  // Of the element found last.
  uint32_t valueLength() const { return valueLength_; }
  // Its whole value; throws ASMException(text) when it runs past the bytes.
  Bytes value(const char* text);
  // Its value up to the first zero byte.
  std::string text(const char* failText);
  // Offset of its value from the start of the searched bytes.
  uint32_t valueOffset(const char* failText);
  // The element with its header, as the answer carries it.
  Bytes element(const char* failText);

  // A reader of fixed-width fields bounded by the element found last.
  class Fields {
   public:
    explicit Fields(const tlv_context_t& ctx) : ctx_(ctx) {}
    uint8_t byte(const char* failText);
    uint16_t word(const char* failText);
    uint32_t dword(const char* failText);
    Bytes bytes(uint16_t count, const char* failText);
    void skip(uint16_t count, const char* failText);

   private:
    tlv_context_t ctx_;
  };
  Fields fields(const char* failText);

 private:
  unsigned char* data_;
  uint32_t length_;
  tlv_context_t ctx_{};
  bool started_ = false;
  uint32_t valueLength_ = 0;
};

// Text forms of answer bytes.
std::string base64Of(const std::vector<unsigned char>& bytes);
std::string base64UrlOf(const std::vector<unsigned char>& bytes);

}  // namespace asmcore
