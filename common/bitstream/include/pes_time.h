// The 33-bit PES time stamps (PTS, DTS) in their five-byte form: a 4-bit
// prefix, then the value in parts of 3, 15 and 15 bits, each with a marker
// bit after it.
#pragma once

#include <cstdint>

namespace velkbits {

class CBitSaver;

// Writes the low 33 bits of v as 3, 15 and 15 bits, each followed by a
// marker bit (the form pack headers carry their clock base in too).
void PutMarkedTime(CBitSaver& w, uint64_t v);
// Writes the time stamp (90 kHz units, taken modulo 2^33) after `prefix`.
void PutPesTimeStamp(CBitSaver& w, int prefix, int64_t t90);
// The same into out[0..4].
void WritePesTimeStamp(uint8_t* out, int prefix, int64_t t90);
// The 33-bit value of the five bytes at p (prefix and markers not checked).
uint64_t ReadPesTimeStamp(const uint8_t* p);

}  // namespace velkbits
