// Expected JSON texts of the ASM messages, written by hand in the compact
// form (members in byte order, one line feed at the end). Used by the
// message tests and as the seeds of the request-parser fuzz target.
#pragma once

namespace asmvectors {

// A default description: all 20 scalar members, no lists.
#define ASMV_DEFAULT_DESCRIPTION                                                                          \
  "{\"aaid\":\"\",\"akVersion\":0,\"assertionScheme\":\"\",\"attachmentHint\":0,"                         \
  "\"authenticationAlgorithm\":0,\"authenticatorIndex\":0,\"description\":\"\",\"deviceID\":\"\","        \
  "\"hasSettings\":false,\"icon\":\"\",\"isDataFull\":false,\"isRoamingAuthenticator\":false,"            \
  "\"isSecondFactorOnly\":false,\"isUserEnrolled\":true,\"keyProtection\":0,\"matcherProtection\":0,"     \
  "\"tcDisplay\":0,\"tcDisplayContentType\":\"\",\"title\":\"\",\"userVerification\":0}"

inline constexpr char kDefaultDescription[] = ASMV_DEFAULT_DESCRIPTION;

// The fingerprint mouse's description with every list filled.
#define ASMV_MOUSE_DESCRIPTION                                                                            \
  "{\"aaid\":\"7E21#0C4B\",\"akVersion\":258,\"asmVersions\":[{\"major\":1,\"minor\":0}],"                \
  "\"assertionScheme\":\"UAFV1TLV\",\"attachmentHint\":2,\"attestationTypes\":[15879,15880],"              \
  "\"authenticationAlgorithm\":7,\"authenticatorIndex\":1,\"description\":\"Mouse \\\"M1\\\"\","          \
  "\"deviceID\":\"SN0001\",\"hasSettings\":false,\"icon\":\"data:,\",\"isDataFull\":true,"                \
  "\"isRoamingAuthenticator\":true,\"isSecondFactorOnly\":false,\"isUserEnrolled\":true,"                 \
  "\"keyProtection\":-32768,\"matcherProtection\":4,\"supportedExtensionIDs\":[\"vesk asm api\"],"        \
  "\"tcDisplay\":3,\"tcDisplayContentType\":\"image/png\",\"tcDisplayPNGCharacteristics\":["              \
  "{\"bitDepth\":1,\"colourType\":3,\"compression\":0,\"filter\":0,\"height\":400,\"interlace\":0,"       \
  "\"plte\":[{\"b\":0,\"g\":0,\"r\":200},{\"b\":216,\"g\":216,\"r\":216}],\"width\":200}],"               \
  "\"title\":\"Fingerprint\",\"userVerification\":2}"

inline constexpr char kMouseDescription[] = ASMV_MOUSE_DESCRIPTION;

}  // namespace asmvectors
