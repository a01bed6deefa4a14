// Library-wide state of the fingerprint operations, shared by the device
// loops, the matcher and the library front end, and the policy file that
// sets the limits.
#pragma once

#include "uafcore/authenticator/CancelToken.h"

// The cancel of the operation in progress (or of the last one). An
// operation's start (BeginOperation, under the library lock) puts in the
// token handed to it (RunWithCancel) or a fresh one; a token marked before
// that start stops the operation all the same.
void BeginOperation();
// Whether the operation in progress was cancelled; the device loops read
// it between their device calls.
bool OperationCancelled();
// Marks the operation in progress cancelled: the library's cancel entry,
// from any thread. Sends nothing: the operation's own thread does.
void CancelOperation();
// The token of the operation in progress, for a wait that a cancel ends.
vesk::cancel::Token OperationToken();
// The device failed in the operation in progress (a call it left
// unanswered, a failed exchange with the authenticator): the operation
// answers as a device failure, never with a code that blames the
// server's data or calls the operation itself failed. Cleared as an
// operation begins.
void NoteDeviceFailure();
bool DeviceFailedInOperation();

// Limits of one enrolment and one verification, in seconds; 30 from load.
extern int enrollTimeOut;
extern int verifyTimeOut;

// Loads the logging switch and the enrolment and verification limits from
// "dllOption.ini" in the working directory, creating it first.
void checkDllPolicy();
