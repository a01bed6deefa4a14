// The "/fidoUaf" JSONP endpoint as a pure function from the query to the
// answer: finds the callback name and the request document, checks the
// name, decodes the document, has the dispatcher run it and wraps the
// answer in the callback. No sockets, no logging, no shared state.
//
// Query: the server hands over the parameters URL-decoded and ordered by
// name. They are rebuilt as "?name=value&name=value..." and cut at "&";
// a piece's value runs from its first "=" to the next "=" or its end (so
// Base64 padding is dropped). One piece must hold "params" and is answered
// bare; with several, the first piece holding "callback" names the
// function and the first other piece holding "params" is the document.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "daemon/RequestArrival.h"

namespace uafhost {

using QueryParams = std::multimap<std::string, std::string>;

// What runs a decoded request document. The operations sit behind it.
class IOperationDispatcher {
 public:
  virtual ~IOperationDispatcher() = default;
  // The bare parameter-error answer (status 5099).
  virtual std::string ParameterErrorAnswer() = 0;
  // The answer text of one decoded request document, with what the front
  // knows of its request; may be empty.
  virtual std::string Run(const std::string& document, const RequestContext& request) = 0;
  // One that came by no front (as in tests): it arrives now, and nothing
  // tells whether its client has gone.
  std::string Run(const std::string& document) { return Run(document, RequestContext()); }
  // The daemon stops: what waits for a finger or for the device ends now,
  // as a cancel ends it, so the requests being served answer at once. A
  // finger operation's library call is waited for until fingerCallsUntil,
  // then left running.
  virtual void Stop(std::chrono::steady_clock::time_point fingerCallsUntil) {}
  // How the dispatcher's end went (End).
  enum class Ending { kEnded, kCallsLeftRunning, kTeardownLeftRunning };
  // After Stop, once nothing else calls it: waits, at most until `until`,
  // for what the dispatcher runs on its own (an enrolment), then ends the
  // library within the same time. kCallsLeftRunning when that did not end,
  // or a call into the library it gave up waiting for still runs (the
  // library is then not ended); kTeardownLeftRunning when the library's
  // teardown still runs at `until`. Either way the process must then end
  // without its own teardown.
  virtual Ending End(std::chrono::steady_clock::time_point until) { return Ending::kEnded; }
};

struct EndpointAnswer {
  int status = 200;
  std::string body;
};

// Each rebuilt piece is cut to this many characters.
constexpr size_t kMaxQueryPiece = 65534;
// Longest callback name accepted (generated names are far shorter).
constexpr size_t kMaxCallbackName = 128;

std::string RebuildQuery(const QueryParams& params);
// Appends the parts of text between delimiters: empty parts are kept,
// except an empty last part; an empty text appends nothing.
void SplitString(const std::string& text, std::vector<std::string>& pieces, const std::string& delimiter);
std::string PieceValue(const std::string& piece);
// Letters, digits, "_", "$" and ".", 1 to 128 characters: a name that can
// only call a function, never inject script into the answer.
bool IsAcceptableCallback(const std::string& name);
// URL-safe Base64 to text, up to the first zero byte.
std::string DecodeDocument(const std::string& value);

// request: what the front knows of the request, handed on to the dispatcher.
EndpointAnswer HandleEndpointQuery(const QueryParams& params, IOperationDispatcher& dispatcher,
                                   const RequestContext& request = {});

}  // namespace uafhost
