// What goes wrong while an authenticator command is encoded or its answer
// decoded, carried up to the ASM operations. what() stays the standard
// library's generic text; the details are read with getDetails().
#pragma once

#include <exception>
#include <string>

#include "uafcore/authenticator/IMatcher.h"

namespace asmcore {

class ASMException : public std::exception {
 public:
  // The form every codec failure uses. It carries no matcher result, so
  // getError() reports a plain failure, never a cancellation.
  explicit ASMException(std::string details)
      : error(vesk::asmsdk::IMatcher::FAILURE), details(std::move(details)) {}
  ASMException(vesk::asmsdk::IMatcher::RESULT error, std::string details)
      : error(error), details(std::move(details)) {}
  ~ASMException() override = default;

  vesk::asmsdk::IMatcher::RESULT getError() const { return error; }
  const std::string& getDetails() const { return details; }

 private:
  vesk::asmsdk::IMatcher::RESULT error;
  std::string details;
};

}  // namespace asmcore
