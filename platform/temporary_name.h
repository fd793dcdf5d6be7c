// The random part of a temporary file's name, shared by the backends. No
// system header: each backend seeds the sequence from its own clock and
// process number.
#pragma once

// The next value of a sequence kept in *state (splitmix64): every step gives
// a well-mixed 64-bit value, so that names left by a killed run or planted by
// someone else only cost a retry. *state must be seeded, not 0.
inline unsigned long long NextNameBits(unsigned long long* state) {
  *state += 0x9E3779B97F4A7C15ull;
  unsigned long long z = *state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}
