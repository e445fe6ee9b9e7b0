// SPDX-License-Identifier: MIT
#pragma once

/// \file
/// Everything the library offers to application code.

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
