// A library's data section shared by every process that loads it.
//
// The section is a named block of shared memory seen by every process that
// attaches it under the same runtime root. The first process to attach it
// while no other (live) process has it attached finds it reset to
// `initialImage` (zeros when null); after that, every process sees the
// others' writes. Callers guard concurrent access themselves, e.g. with a
// named mutex.
#pragma once

#include "minwindef.h"

// Returns the section's memory (page-aligned, `size` bytes), or null with the
// last error set: ERROR_INVALID_PARAMETER for an empty name or a size of 0,
// ERROR_ALREADY_EXISTS when the section exists with another size. Attaching
// the same name again in one process returns the same memory and counts
// once more.
EXTERN_C void* VelkSharedSectionAttach(const char* name, const void* initialImage, size_t size);
// Undoes one attach; the memory goes away when the process's last attach of
// the section is undone.
EXTERN_C void VelkSharedSectionDetach(void* section);
