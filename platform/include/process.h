// C runtime thread creation.
#pragma once

#include "minwindef.h"

typedef unsigned(__stdcall* _beginthreadex_proc_type)(void*);
typedef void(__cdecl* _beginthread_proc_type)(void*);

// Returns the thread's handle (close it with CloseHandle), or 0 with errno
// set.
EXTERN_C uintptr_t __cdecl _beginthreadex(void* security, unsigned stack_size, _beginthreadex_proc_type start_address,
                                          void* arglist, unsigned initflag, unsigned* thrdaddr);
EXTERN_C __attribute__((noreturn)) void __cdecl _endthreadex(unsigned retval);
// The handle closes itself when the thread ends; (uintptr_t)-1 on failure.
EXTERN_C uintptr_t __cdecl _beginthread(_beginthread_proc_type start_address, unsigned stack_size, void* arglist);
EXTERN_C __attribute__((noreturn)) void __cdecl _endthread(void);
