// Function attributes the compilers we build with understand: printf-style
// format checks and functions that never return.
#pragma once

#if defined(__GNUC__)
#define VOK_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#define VOK_NORETURN __attribute__((noreturn))
#define VOK_FORMAT_ARG(n) __attribute__((format_arg(n)))
#else
#define VOK_FORMAT_ARG(n)
#define VOK_PRINTF(fmt, first)
#define VOK_NORETURN
#endif
