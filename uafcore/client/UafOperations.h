// One UAF protocol operation (registration, authentication, deregistration)
// from the page's UAF request to the UAF response: which ASM requests go to
// the authenticator and in which order, and the result code of each outcome.
// The caller holds the library lock and passes the one client object.
#pragma once

#include <string>

class clientFactory;

// 0 with the UAF response set; otherwise a result code and the response as
// it was passed.
int processUAFOperation(clientFactory &client, std::string request, std::string &response);

// 0 proceeds, 5034 proceeds anonymously; 5003, 5009, 5011, 5018 or a
// translated ASM status stop the operation.
int checkPolicy(clientFactory &client, std::string request);

// The authenticator's device identifier, and its version as four uppercase
// hexadecimal digits written to versionDigits (no terminator). 0, 5009 or
// 5011.
int getUAFDeviceID(clientFactory &client, std::string &deviceID, char *versionDigits);

// 0 when the device opens, else 5011.
int checkState(clientFactory &client);

// Deregisters every registration on the authenticator, then forgets
// everything the client object knew.
int clearReg(clientFactory &client);

int checkFingerState();
