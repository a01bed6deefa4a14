// A fake ASM for the client's tests: it records every request the client
// sends and answers each with the next scripted text. A misbehaviour record
// states the fault a test injects.
#pragma once

#include <deque>
#include <string>
#include <vector>

namespace fakeasm {

struct Misbehaviour {
    // asmInit fails (the device cannot be opened) from this exchange on,
    // counted from 0; -1 never.
    int initFailsFrom = -1;
};

struct State {
    Misbehaviour misbehaviour;
    std::deque<std::string> answers;  // an empty queue leaves the answer untouched
    std::vector<std::string> requests;
    int initCalls = 0;
    int processCalls = 0;
    int uninitCalls = 0;
};

State &state();
void reset();
// Queues answers in the order the client will ask.
void script(std::vector<std::string> answers);

}  // namespace fakeasm
