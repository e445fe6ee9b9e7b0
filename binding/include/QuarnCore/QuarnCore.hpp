// SPDX-License-Identifier: MIT
#pragma once

/// \file
/// Everything the library offers to application code.

/// \mainpage QuarnCore API reference
/// The C++20 binding of the Quarn engine core. Everything is in namespace quarn;
/// `<QuarnCore/QuarnCore.hpp>` includes every header, one per class family (see Files). The
/// core's C interface, which the wrappers call and which another build of the core must
/// follow, is quarn_core.h. How to use the library, its threading and lifetime rules and its
/// deliberate behaviours are in the README's usage guide.

#include <QuarnCore/Diagnostics.hpp>
#include <QuarnCore/Key.hpp>
#include <QuarnCore/Lifecycle.hpp>
#include <QuarnCore/Matrix.hpp>
#include <QuarnCore/ObjectWrapper.hpp>
#include <QuarnCore/SwiftCallback.hpp>
#include <QuarnCore/Task.hpp>
#include <QuarnCore/Timer.hpp>
#include <QuarnCore/TimerTask.hpp>
#include <QuarnCore/VarMap.hpp>
#include <QuarnCore/Vectors.hpp>
#include <QuarnCore/Version.hpp>

/// The library's whole interface: wrappers of the core's objects held by std::shared_ptr
/// (QuarnObject and its subclasses), dynamic values (Any), callables stored in a VarMap and
/// run by name, the lifecycle functions, diagnostics and the task facility. Names under
/// quarn::detail serve the headers' templates and are no interface of their own.
namespace quarn {}
