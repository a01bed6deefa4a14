// The daemon's own version, which the self-update client compares with the
// version its update server offers.
#pragma once

inline constexpr char BIN_VER[] = "1.0.1";
