// SPDX-License-Identifier: MIT
// A value never decodes as a callback class, so no read can give one.
// expect: A callback object does not read back as its class
#include <QuarnCore/SwiftCallback.hpp>
#include <QuarnCore/VarMap.hpp>

auto misuse(const quarn::VarMap& map) { return map.getAs<quarn::SwiftCallback1>("k"); }
