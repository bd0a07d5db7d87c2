// The library's own small text formatters and the level-masked debug print.
// int_sprintf/_ToFloatString keep their unbounded contract (the caller's
// buffer must be large enough); the *_n forms never write more than the
// given size, terminator included. Use the bounded forms for fixed buffers.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

extern "C" {

char* int_itoa(int32_t value, char* out);
char* int_ftoa(float value, char* out);
char* int_utox(uint32_t value, char* out);
void int_sprintf(char* out, const char* format, ...);
void int_vsprintf(char* out, const char* format, va_list args);
void _ToFloatString(char* out, float value);

// Bounded forms: write at most size bytes (terminated when size > 0) and
// return the length the full text would have.
size_t int_snprintf(char* out, size_t size, const char* format, ...);
size_t int_vsnprintf(char* out, size_t size, const char* format, va_list args);
size_t _ToFloatString_n(char* out, size_t size, float value);

// Prints through the OS debug print only while bPrintToFile is set and the
// level has bit 0 set or shares a bit with osm_filter.
void OS_PRINT(uint32_t level, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The switch and level mask of OS_PRINT (defined with the OS debug print).
extern uint32_t bPrintToFile;
extern uint32_t osm_filter;

}  // extern "C"
