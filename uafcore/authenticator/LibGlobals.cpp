#include "uafcore/authenticator/LibGlobals.h"

std::atomic<int> cancel_flag{0};
int enrollTimeOut = 30;
int verifyTimeOut = 30;
