// SPDX-License-Identifier: MIT
#pragma once

// Everything the library offers to application code.

#include <QuarnCore/Diagnostics.hpp>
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
