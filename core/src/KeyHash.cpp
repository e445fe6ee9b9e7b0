// SPDX-License-Identifier: MIT
#include "KeyHash.hpp"

#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>
#if defined(__linux__) || defined(__APPLE__)
#include <sys/random.h>
#endif

namespace quarn::core {

constinit SeedWords process_seed_words;

namespace {

bool read_fully(int fd, unsigned char* out, std::size_t size) noexcept {
  while (size > 0) {
    const ssize_t got = ::read(fd, out, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool kernel_random(unsigned char* out, std::size_t size) noexcept {
#if defined(__linux__)
  // Non-blocking: early in boot, before the pool is ready, /dev/urandom still answers.
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::getrandom(out + done, size - done, GRND_NONBLOCK);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  if (done == size) return true;
#elif defined(__APPLE__)
  if (::getentropy(out, size) == 0) return true;
#endif
  // Older kernels and sandboxes that refuse the call.
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool read = read_fully(fd, out, size);
  ::close(fd);
  return read;
}

std::uint64_t mix(std::uint64_t x) noexcept {
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Without any random source: what differs between processes and runs (clocks, process id,
// and the addresses that address-space randomisation moves), mixed. Weaker than the kernel's
// bytes, but never a constant an attacker could read from the source.
HashSeed fallback_seed() noexcept {
  timespec real{};
  timespec monotonic{};
  ::clock_gettime(CLOCK_REALTIME, &real);
  ::clock_gettime(CLOCK_MONOTONIC, &monotonic);
  const int on_stack = 0;
  std::uint64_t h = mix(static_cast<std::uint64_t>(real.tv_sec) * 1000000007ull +
                        static_cast<std::uint64_t>(real.tv_nsec));
  h = mix(h ^ static_cast<std::uint64_t>(monotonic.tv_nsec));
  h = mix(h ^ static_cast<std::uint64_t>(::getpid()));
  h = mix(h ^ reinterpret_cast<std::uintptr_t>(&on_stack));
  h = mix(h ^ reinterpret_cast<std::uintptr_t>(&process_seed_words));
  return {h, mix(h ^ 0x9E3779B97F4A7C15ull)};
}

HashSeed draw_seed() noexcept {
  unsigned char bytes[sizeof(HashSeed)];
  HashSeed seed{};
  if (kernel_random(bytes, sizeof bytes)) {
    std::memcpy(&seed, bytes, sizeof seed);
  } else {
    seed = fallback_seed();
  }
  return seed;
}

// Sets word to candidate unless another thread set it first; the value it holds after.
// Relaxed: a lone value that nothing else is published with; the exchange alone picks the
// winner.
std::uint64_t settle_word(std::atomic<std::uint64_t>& word, std::uint64_t candidate) noexcept {
  std::uint64_t current = word.load(std::memory_order_relaxed);
  if (current == 0) {
    // 0 means "not drawn yet"; a drawn 0 (one chance in 2^64) becomes 1.
    const std::uint64_t value = candidate != 0 ? candidate : 1;
    if (word.compare_exchange_strong(current, value, std::memory_order_relaxed)) return value;
  }
  return current;
}

}  // namespace

HashSeed settle_seed(SeedWords& words) noexcept {
  const HashSeed drawn = draw_seed();
  return {settle_word(words.k0, drawn.k0), settle_word(words.k1, drawn.k1)};
}

}  // namespace quarn::core
