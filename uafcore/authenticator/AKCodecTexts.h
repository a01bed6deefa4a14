// Details texts of the encoder's failures; the callers above match on them.
#pragma once

namespace asmcore {

constexpr const char* kTextNotSupported = "Not supported AK command";
constexpr const char* kTextUnableStart = "Unable TLV_Start.";
constexpr const char* kTextUnableSetByte = "Unable TLV_SetByte.";
constexpr const char* kTextUnableSetWord = "Unable TLV_SetWord.";
constexpr const char* kTextUnableSetByteArray = "Unable TLV_SetByteArray.";
constexpr const char* kTextUnableEnd = "Unable TLV_End.";
// A certificate registration without its field, or a certificate value that
// does not fit its 64-byte field.
constexpr const char* kTextCertFieldInvalid = "certField value is invalid.";

}  // namespace asmcore
