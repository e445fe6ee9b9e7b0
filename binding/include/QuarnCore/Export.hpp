// SPDX-License-Identifier: MIT
#pragma once

/// \file
/// What leaves the shared library.

/// Marks the public interface, the only part of the library that leaves the shared library;
/// everything else is hidden. Public classes are exported whole so that their type
/// information is shared and std::dynamic_pointer_cast works in application code.
#define QUARN_API __attribute__((visibility("default")))
