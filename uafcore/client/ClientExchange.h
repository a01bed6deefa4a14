// Steps shared by the UAF and vendor operation sequences.
#pragma once

#include <exception>
#include <string>

class clientFactory;

namespace vesk {
namespace client {

// The cached description counts while entry 0 names the own AAID.
bool authenticatorInfoValid(const clientFactory &client);

// GetInfo exchange unless the cached description is valid: 0, 5011 when the
// device cannot be opened, 5009 when the answer cannot be used.
int ensureAuthenticatorInfo(clientFactory &client);

// Sends one ASM request: 0 with the answer, or 5011 when the device cannot
// be opened.
int exchange(clientFactory &client, const std::string &request, std::string &answer);

// Labels of the request and answer texts in the log.
constexpr const char *kToAsm = "发送给asm的数据:";
constexpr const char *kFromAsm = "收到asm的数据:";

// One ASM operation request with the request and answer logged, the answer
// under answerLabel: 0, 5011 when the device cannot be opened, or the
// answer's status translated to a result code.
int loggedAsmOperation(clientFactory &client, const std::string &request, const char *answerLabel = kFromAsm);

// GetRegistrations for every application (request logged), into appRegs:
// 0, 5011 when the device cannot be opened, 5009 when the answer cannot be
// used.
int readAllRegistrations(clientFactory &client);

// Prints "exception" and the text; an operation that ends in an exception
// answers 5011.
int reportException(const std::exception &e);


// Logs its start label now and its end label when it goes out of scope.
class LogSpan {
public:
    LogSpan(const char *start, const char *end);
    ~LogSpan();
    LogSpan(const LogSpan &) = delete;
    LogSpan &operator=(const LogSpan &) = delete;

private:
    const char *end_;
};

}  // namespace client
}  // namespace vesk
