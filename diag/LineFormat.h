// printf-style formatting of log lines without the C library's stream
// machinery: a log line is made many times a call, and most of its cost was
// the formatting. The conversions the library's lines use are made here:
// d i u x X o c s and %%, with the flags - 0 + and space, a width and a
// precision (digits or *) and the length modifiers hh h l ll z j t. Any other
// directive (floating point, %p, %n, the # and ' flags, positions, wide
// characters, a null string) sends the whole text to vsnprintf in the "C"
// locale. Either way the text is vsnprintf's, cut alike.
#pragma once

#include <cstdarg>
#include <cstddef>

#if defined(__GNUC__)
#  define QBX_PRINTF(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#else
#  define QBX_PRINTF(fmtIndex, firstArg)
#endif

namespace qbx::diag {

// As vsnprintf: at most size - 1 characters and a terminating NUL (none when
// size is 0); returns the length of the whole text, or a negative value when
// it cannot be made.
int FormatTextV(char *out, size_t size, const char *format, va_list args);
int FormatText(char *out, size_t size, const char *format, ...) QBX_PRINTF(3, 4);
// The same, with *stored set to the length of the text in out up to its
// first NUL (what strlen would find).
int FormatStoredV(char *out, size_t size, size_t *stored, const char *format, va_list args);

// The decimal digits of value at out (a '-' first when negative), no NUL;
// returns the count written (at most 20).
size_t PutDecimal(char *out, long long value);

}  // namespace qbx::diag
