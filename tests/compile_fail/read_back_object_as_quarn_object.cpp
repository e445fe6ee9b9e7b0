// SPDX-License-Identifier: MIT
// An object already is a QuarnObject: as<QuarnObject>() is not offered.
// expect: the object already is a QuarnObject
#include <QuarnCore/ObjectWrapper.hpp>

auto misuse(const quarn::QuarnObject& object) { return object.as<quarn::QuarnObject>(); }
