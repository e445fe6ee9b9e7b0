// SPDX-License-Identifier: MIT
#include <QuarnCore/Timer.hpp>

#include "BuiltinTypes.hpp"
#include "FloatText.hpp"
#include "LibraryAccess.hpp"
#include "ObjectRegistry.hpp"

#include <ostream>

namespace quarn {

// Wraps a core timer handle as a shared Timer, and prints it through description(), which
// streaming reuses so both give the same text.
std::shared_ptr<Timer> Timer::create() {
  return detail::adoptCreated<Timer>(quarn_timer_create(), "quarn_timer_create");
}

std::string Timer::description() const {
  std::string text = "Timer(elapsed: ";
  // Read afresh on each call, so two descriptions of one timer can differ.
  detail::appendFloatText(text, secsSinceStart());
  text += "s)";
  return text;
}

std::ostream& operator<<(std::ostream& out, const Timer& timer) {
  return out << timer.description();
}

void detail::registerTimerClass(QuarnObjectRegistry& registry) {
  // Named, unlike the callback classes, because the core can hand the binding a timer to wrap.
  registry.registerClass<Timer>("quarn::Timer");
}

}  // namespace quarn
