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

// The text is a macro first so that it can be joined to neighbouring literals inside the GetInfo
// answers below; this constant gives the same text on its own, without the closing line feed the
// answers have. Among the defaults isUserEnrolled is the only flag that is true.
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

// The values are chosen to show slips in the writer: the quotes in the description need escaping,
// akVersion 258 is 0x0102 and would turn into 513 with its bytes swapped, and keyProtection is the
// lowest signed 16-bit number. The four lists that the default text leaves out appear here at
// their sorted places, for example asmVersions before assertionScheme.
inline constexpr char kMouseDescription[] = ASMV_MOUSE_DESCRIPTION;

// ---- requests ----------------------------------------------------------
// An accepted request and the envelope fields it gives ("args" as the
// compact text of the object, line feed included).
struct AcceptedRequest {
  // A label that tells the rows apart; it plays no part in the request.
  const char* name;
  const char* text;
  // The number that the requestType text maps to, from 0 for GetInfo to 16 for PubSign.
  int type;
  // Signed 16-bit values, all 0 where the request leaves them out. The index may be negative: -1
  // is accepted and kept.
  short major, minor, index;
  // Empty when the request has no args or has null there, and also for GetInfo, which does not
  // look at them. Otherwise the members come back sorted, whatever order the request used:
  // Register sends username first and gets appID first.
  const char* args;
  const char* appID;
  const char* username;
  // Filled for SetUUID only. The GetUUID row sends a number under UUID, and it is ignored rather
  // than refused.
  const char* uuid;
  // Filled for SetExtData only, with the text as it was sent.
  const char* extData;
};

// Rows are positional, so a new field in the struct means touching each of them. Between them they
// fix what is tolerated: an empty asmVersion object reads as 0.0, a null index as 0, an index of
// 2.9 is cut to 2, and comments and unknown keys are skipped. A member that the request type does
// not use may have any type, as appID 7 in SetUUID shows. In the last row the escaped e-acute
// comes back as its two UTF-8 bytes, the control character stays escaped and the lone 0xff byte
// passes through. A hex escape there must not be followed by another hex digit, which the compiler
// would take into it.
inline constexpr AcceptedRequest kAcceptedRequests[] = {
    {"getinfo", R"({"requestType":"GetInfo"})", 0, 0, 0, 0, "", "", "", "", ""},
    // GetInfo reads nothing but its type.
    {"getinfo_ignores_the_rest", R"({"requestType":"GetInfo","asmVersion":"x","authenticatorIndex":"bad","args":[1]})",
     0, 0, 0, 0, "", "", "", "", ""},
    {"register",
     R"({"requestType":"Register","asmVersion":{"major":1,"minor":0},"authenticatorIndex":1,)"
     R"("args":{"username":"alice","appID":"https://rp.example/app","finalChallenge":"eyJhIjoxfQ","attestationType":15879}})",
     1, 1, 0, 1,
     "{\"appID\":\"https://rp.example/app\",\"attestationType\":15879,\"finalChallenge\":\"eyJhIjoxfQ\",\"username\":\"alice\"}\n",
     "", "", "", ""},
    {"register_empty_version", R"({"requestType":"Register","asmVersion":{}})", 1, 0, 0, 0, "", "", "", "", ""},
    {"authenticate",
     R"({"asmVersion":{"major":1,"minor":1},"requestType":"Authenticate","authenticatorIndex":0,"args":{"appID":"a",)"
     R"("keyIDs":["k1","k2"],"finalChallenge":"fc","transaction":[{"contentType":"text/plain","content":"UGF5"}]}})",
     2, 1, 1, 0,
     "{\"appID\":\"a\",\"finalChallenge\":\"fc\",\"keyIDs\":[\"k1\",\"k2\"],\"transaction\":[{\"content\":\"UGF5\","
     "\"contentType\":\"text/plain\"}]}\n",
     "", "", "", ""},
    {"deregister_null_args", R"({"requestType":"Deregister","asmVersion":{"major":1,"minor":0},"args":null})", 3, 1, 0,
     0, "", "", "", "", ""},
    {"getregistrations_top_level",
     R"({"requestType":"GetRegistrations","asmVersion":{"major":1,"minor":0},"authenticatorIndex":2,)"
     R"("appID":"https://top","username":"bob","args":{"appID":"https://inner"}})",
     4, 1, 0, 2, "{\"appID\":\"https://inner\"}\n", "https://top", "bob", "", ""},
    {"setuuid", R"({"requestType":"SetUUID","asmVersion":{"major":1,"minor":0},"UUID":"MTIzNDU2Nzg=","appID":7})", 5,
     1, 0, 0, "", "", "", "MTIzNDU2Nzg=", ""},
    {"getuuid", R"({"requestType":"GetUUID","asmVersion":{"major":1,"minor":0},"UUID":5})", 6, 1, 0, 0, "", "", "", "",
     ""},
    {"setextdata", R"({"requestType":"SetExtData","asmVersion":{"major":1,"minor":0},"extData":"AAEC"})", 7, 1, 0, 0,
     "", "", "", "", "AAEC"},
    {"getextdata", R"({"requestType":"GetExtData","asmVersion":{"major":1,"minor":0}})", 8, 1, 0, 0, "", "", "", "",
     ""},
    {"resetdevice", R"({"requestType":"ResetDevice","asmVersion":{"major":1,"minor":0},"authenticatorIndex":null})", 9,
     1, 0, 0, "", "", "", "", ""},
    {"querryregistrations", R"({"requestType":"QuerryRegistrations","asmVersion":{"major":1,"minor":0},"authenticatorIndex":-1})",
     10, 1, 0, -1, "", "", "", "", ""},
    {"otpgenkey", R"({"requestType":"OtpGenKey","asmVersion":{"major":1,"minor":0},"args":{"username":"alice"}})", 11,
     1, 0, 0, "{\"username\":\"alice\"}\n", "", "", "", ""},
    {"otpdhkeyopt",
     R"({"requestType":"OtpDhKeyOpt","asmVersion":{"major":1,"minor":0},"args":{"OTP_DHKEYOPT":1,"OTP_RANDOM":"r","OTP_DhKey":"0A1B"}})",
     12, 1, 0, 0, "{\"OTP_DHKEYOPT\":1,\"OTP_DhKey\":\"0A1B\",\"OTP_RANDOM\":\"r\"}\n", "", "", "", ""},
    {"otpsign", R"({"requestType":"OtpSign","asmVersion":{"major":1,"minor":0},"args":{"OTP_DATA":"123456"}})", 13, 1,
     0, 0, "{\"OTP_DATA\":\"123456\"}\n", "", "", "", ""},
    {"pubreg",
     R"({"requestType":"PubReg","asmVersion":{"major":1,"minor":0},"args":{"username":"u","PUB_ISPRO":0,"PUB_ALIASNAME":"left"}})",
     14, 1, 0, 0, "{\"PUB_ALIASNAME\":\"left\",\"PUB_ISPRO\":0,\"username\":\"u\"}\n", "", "", "", ""},
    {"pubdecfp", R"({"requestType":"PubDecFp","asmVersion":{"major":1,"minor":0},"args":{"username":"u","PUB_ENCFPDATA":"ZW5j"}})",
     15, 1, 0, 0, "{\"PUB_ENCFPDATA\":\"ZW5j\",\"username\":\"u\"}\n", "", "", "", ""},
    {"pubsign",
     R"({"requestType":"PubSign","asmVersion":{"major":1,"minor":0},"args":{"username":"u","finalChallenge":"fc","PUB_FPHASH":"aGFzaA"}})",
     16, 1, 0, 0, "{\"PUB_FPHASH\":\"aGFzaA\",\"finalChallenge\":\"fc\",\"username\":\"u\"}\n", "", "", "", ""},
    {"comments_and_unknown_keys",
     "/* c */ {\"requestType\":\"GetUUID\",\"asmVersion\":{\"major\":1,\"minor\":0,\"patch\":9},\"extra\":[1,2]} // end",
     6, 1, 0, 0, "", "", "", "", ""},
    {"index_extremes_and_real", R"({"requestType":"GetUUID","asmVersion":{"major":-32768,"minor":32767},"authenticatorIndex":2.9})",
     6, -32768, 32767, 2, "", "", "", "", ""},
    {"args_bytes_kept",
     "{\"requestType\":\"OtpGenKey\",\"asmVersion\":{\"major\":1,\"minor\":0},\"args\":{\"username\":\"\\u00e9\\u0001\xff\"}}",
     11, 1, 0, 0, "{\"username\":\"\xc3\xa9\\u0001\xff\"}\n", "", "", "", ""},
};

// Requests that get no answer at all.
struct RejectedRequest {
  // A label only, naming the rule that the text breaks.
  const char* name;
  // There are no expected fields beside it, since a refused request yields none.
  const char* text;
};

// Most rows break a single rule, so a failure points at the check that went missing. The type must
// match exactly, including case and blanks. Register needs an asmVersion, though an empty object
// is enough for it. Args must be an object or null, so even the string "{}" is refused. Numbers
// outside 16 bits must not wrap: 65537 would become version 1, and -32769 would become index
// 32767. A wrong type is refused where the request reads that member: appID 5 fails in
// GetRegistrations, although SetUUID ignores a numeric one.
inline constexpr RejectedRequest kRejectedRequests[] = {
    {"empty", ""},
    {"not_json", "requestType=GetInfo"},
    {"truncated", R"({"requestType":"GetInfo")"},
    {"array_top_level", R"([{"requestType":"GetInfo"}])"},
    {"string_top_level", R"("GetInfo")"},
    {"no_type", R"({"asmVersion":{"major":1,"minor":0}})"},
    {"null_type", R"({"requestType":null})"},
    {"open_settings", R"({"requestType":"OpenSettings","asmVersion":{"major":1,"minor":0}})"},
    {"lower_case_type", R"({"requestType":"getinfo"})"},
    {"padded_type", R"({"requestType":"GetInfo "})"},
    {"number_type", R"({"requestType":0})"},
    {"boolean_type", R"({"requestType":true})"},
    {"register_without_version", R"({"requestType":"Register","args":{}})"},
    {"version_string", R"({"requestType":"Register","asmVersion":"1.0"})"},
    {"version_array", R"({"requestType":"Register","asmVersion":[1,0]})"},
    {"version_member_string", R"({"requestType":"Register","asmVersion":{"major":"1"}})"},
    {"version_out_of_range", R"({"requestType":"Register","asmVersion":{"major":65537}})"},
    {"args_array", R"({"requestType":"Register","asmVersion":{"major":1,"minor":0},"args":[]})"},
    {"args_string", R"({"requestType":"Deregister","asmVersion":{"major":1,"minor":0},"args":"{}"})"},
    {"args_number", R"({"requestType":"OtpSign","asmVersion":{"major":1,"minor":0},"args":5})"},
    {"index_string", R"({"requestType":"Register","asmVersion":{"major":1,"minor":0},"authenticatorIndex":"1"})"},
    {"index_array", R"({"requestType":"Register","asmVersion":{"major":1,"minor":0},"authenticatorIndex":[1]})"},
    // Out of the 16-bit range: refused rather than wrapped (70000 would
    // otherwise name authenticator 4464).
    {"index_70000", R"({"requestType":"Register","asmVersion":{"major":1,"minor":0},"authenticatorIndex":70000})"},
    {"index_below_range", R"({"requestType":"GetUUID","asmVersion":{"major":1,"minor":0},"authenticatorIndex":-32769})"},
    {"index_huge", R"({"requestType":"GetUUID","asmVersion":{"major":1,"minor":0},"authenticatorIndex":1e30})"},
    {"registrations_appid_number", R"({"requestType":"GetRegistrations","asmVersion":{"major":1,"minor":0},"appID":5})"},
    {"registrations_username_object", R"({"requestType":"GetRegistrations","asmVersion":{"major":1,"minor":0},"username":{}})"},
    {"uuid_number", R"({"requestType":"SetUUID","asmVersion":{"major":1,"minor":0},"UUID":123})"},
    {"extdata_array", R"({"requestType":"SetExtData","asmVersion":{"major":1,"minor":0},"extData":[]})"},
};

// ---- answers -----------------------------------------------------------
inline constexpr char kAnswerGetInfoDefault[] =
    "{\"responseData\":{\"Authenticators\":[{\"Authenticators\":[" ASMV_DEFAULT_DESCRIPTION "]}]},\"statusCode\":0}\n";
// Each description sits alone in an inner Authenticators list, and the outer list of the same name
// holds one such object per description. Two descriptions therefore give two outer entries, in the
// order given, not one inner list of two.
inline constexpr char kAnswerGetInfoTwo[] =
    "{\"responseData\":{\"Authenticators\":[{\"Authenticators\":[" ASMV_DEFAULT_DESCRIPTION "]},"
    "{\"Authenticators\":[" ASMV_MOUSE_DESCRIPTION "]}]},\"statusCode\":0}\n";
// Without data the responseData member is still written, as null, so a reader finds both members
// in every answer.
inline constexpr char kAnswerNullStatus0[] = "{\"responseData\":null,\"statusCode\":0}\n";
// The same shape with a non-zero status, so a failure differs from an empty success in the number
// alone.
inline constexpr char kAnswerNullStatus1[] = "{\"responseData\":null,\"statusCode\":1}\n";
// A status too large for one byte must come through in full as a decimal number.
inline constexpr char kAnswerNullFingerState[] = "{\"responseData\":null,\"statusCode\":5103}\n";
// The key assertion comes before assertionScheme because a name sorts ahead of a longer one that
// begins with it.
inline constexpr char kAnswerRegister[] =
    "{\"responseData\":{\"assertion\":\"AT8AAAA\",\"assertionScheme\":\"UAFV1TLV\"},\"statusCode\":0}\n";
// Empty strings stay in the answer as members; they neither vanish nor turn responseData into
// null.
inline constexpr char kAnswerAuthenticateEmpty[] =
    "{\"responseData\":{\"assertion\":\"\",\"assertionScheme\":\"\"},\"statusCode\":0}\n";
// An empty list is written as [] here, unlike the lists of a description, which are left out when
// they hold nothing.
inline constexpr char kAnswerRegistrationsEmpty[] = "{\"responseData\":{\"appRegs\":[]},\"statusCode\":0}\n";
// Within one application the three arrays have equal lengths, two entries in the first and one in
// the second. The fpIndexArray texts keep their base64 padding while the keyIDs have none, so the
// two must not be put through one common form.
inline constexpr char kAnswerRegistrations[] =
    "{\"responseData\":{\"appRegs\":[{\"appID\":\"https://rp.example/app\",\"fpIndexArray\":[\"AQ==\",\"Ag==\"],"
    "\"keyIDs\":[\"a2V5MQ\",\"a2V5Mg\"],\"userNames\":[\"alice\",\"bob\"]},{\"appID\":\"https://other\","
    "\"fpIndexArray\":[\"Aw==\"],\"keyIDs\":[\"a2V5Mw\"],\"userNames\":[\"carol\"]}]},\"statusCode\":0}\n";
// The UUID member remains even when there is no value to report.
inline constexpr char kAnswerGetUUIDEmpty[] = "{\"responseData\":{\"UUID\":\"\"},\"statusCode\":0}\n";
// Carries the same text as the setextdata request above, so what was stored and what is returned
// have one form.
inline constexpr char kAnswerGetExtData[] = "{\"responseData\":{\"extData\":\"AAEC\"},\"statusCode\":0}\n";
// The value is digits but is written as a quoted string, not as a JSON number.
inline constexpr char kAnswerOtpGenKey[] = "{\"responseData\":{\"OTP_PUBKEY\":\"1234567890\"},\"statusCode\":0}\n";
// The same member name and text as in the args of the otpdhkeyopt request.
inline constexpr char kAnswerOtpDhKey[] = "{\"responseData\":{\"OTP_DhKey\":\"0A1B\"},\"statusCode\":0}\n";
// Both members are present though empty, as with the empty authentication answer.
inline constexpr char kAnswerOtpSignEmpty[] = "{\"responseData\":{\"OTP_KEYID\":\"\",\"OTP_SIGN\":\"\"},\"statusCode\":0}\n";
// Unlike Register, this answer has an assertion without an assertionScheme beside it.
inline constexpr char kAnswerPubReg[] = "{\"responseData\":{\"assertion\":\"AQID\"},\"statusCode\":0}\n";
// The data comes back under PUB_FPDATA, whereas the request sends its own under PUB_ENCFPDATA.
inline constexpr char kAnswerPubDecFp[] = "{\"responseData\":{\"PUB_FPDATA\":\"ZmVhdA\"},\"statusCode\":0}\n";
// The same shape as the PubReg answer; only the request type tells a reader which of the two it
// holds.
inline constexpr char kAnswerPubSign[] = "{\"responseData\":{\"assertion\":\"c2ln\"},\"statusCode\":0}\n";

}  // namespace asmvectors
