// The dynamic type of the object a pointer points to. Written as
// typeid(*holder->devAPI()), the call would run inside typeid's operand
// (clang warns on it); here the call runs first, as an argument. A null
// pointer throws std::bad_typeid, as typeid(*p) does.
#pragma once

#include <typeinfo>

namespace vesktest {

template <class T>
const std::type_info& DynamicType(const T* p) {
  return typeid(*p);
}

}  // namespace vesktest
