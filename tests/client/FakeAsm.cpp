/*
 * Answers the ASM entry functions from one State shared by the whole process, so tests can script
 * and count the client's exchanges. Tests call reset() first and then script(); each asmProcess
 * logs its request and takes the front answer.
 */
#include "FakeAsm.h"

#include "uafcore/asm/ASMEntry.h"

namespace fakeasm {

State &state()
{
    static State s;
    return s;
}

void reset()
{
    state() = State{};
}

void script(std::vector<std::string> answers)
{
    for (auto &a : answers)
        state().answers.push_back(std::move(a));
}

}  // namespace fakeasm

using fakeasm::state;

int asmInit()
{
    const int exchange = state().initCalls++;
    const int failsFrom = state().misbehaviour.initFailsFrom;
    // With initFailsFrom 1, exchange 0 succeeds and all later ones return 1.
    return failsFrom >= 0 && exchange >= failsFrom ? 1 : 0;
}

int asmProcess(const std::string &request, std::string &answer)
{
    ++state().processCalls;
    state().requests.push_back(request);
    if (!state().answers.empty()) {
        answer = state().answers.front();
        state().answers.pop_front();
    }
    return 0;
}

int asmUninit()
{
    ++state().uninitCalls;
    return 0;
}

void asmRelease()
{
}
