// Start codes found a block of bytes at a time (AVX2 where the processor
// has it, else SSE2, which every x86-64 has), and the escaping of the unit
// before the code checked on the way.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velkbits {

// What FindStartCode returns: the offset of the first 00 00 01 at or after
// `from` that lies wholly inside `size` bytes, or `size`. With `sound`
// given it is cleared when p[from, code) holds an emulation-prevention
// byte (an 03 after two zero bytes, the three at or after `from`) followed
// by a byte above 3, as EmulationPreventionSound tells of the unit, and
// left as it is otherwise.
size_t ScanStartCode(const uint8_t* p, size_t size, size_t from, bool* sound = nullptr);

// The same one byte at a time: the reference the block search is held to.
size_t ScanStartCodeBytes(const uint8_t* p, size_t size, size_t from, bool* sound = nullptr);

// The search with one set of instructions, for the tests that hold each
// to the byte search; a set the processor lacks falls back to the bytes.
enum class ScanSet { kBytes, kSse2, kAvx2 };
bool ScanSetSupported(ScanSet set);
size_t ScanStartCodeWith(ScanSet set, const uint8_t* p, size_t size, size_t from, bool* sound = nullptr);

}  // namespace velkbits
