#pragma once

// Everything the library offers to application code.

#include <QuarnCore/Lifecycle.hpp>
#include <QuarnCore/ObjectWrapper.hpp>
