// The facet identifier that names this client to a relying party: "windows:"
// and the standard Base64 text, without padding, of the client's 29-byte
// application name. It is part of every final challenge, so it never changes.
#pragma once

namespace vesk {
namespace client {

inline constexpr const char kFacetAppName[] = "com.vesk.fido.uaf.linuxclient";
inline constexpr const char kFacetID[] = "windows:Y29tLnZlc2suZmlkby51YWYubGludXhjbGllbnQ";

static_assert(sizeof(kFacetAppName) - 1 == 29, "the application name is 29 bytes");
static_assert(sizeof(kFacetID) - 1 == 47, "\"windows:\" and 39 Base64 characters");

}  // namespace client
}  // namespace vesk
