// Logging of the VDPAU front end and its small time log.
//
// Three printf-style functions, one per level, write either to the system log
// (the default) or, behind a level prefix, to the log file. A library loaded
// into a player never writes to the player's standard output or error: the
// log file is one the user names (VOG_LOG_FILE), and without one the lines
// are dropped. A line is
// written while g_log_level is at most the level's bound: 3 for errors, 2 for
// info, 1 for debug. Error lines end with " @ %s L%d\n" carrying the calling
// function and source line; VOG_LOG_ERROR and friends append it for you.
//
// The settings are read from the environment by vog_set_log_level, which the
// device-creation entry calls at every device creation:
//   VOG_LOG_LEVEL      level (decimal; -1 reads as a huge level: silence)
//   VOG_TIME_LOG       non-zero switches the time log on
//   VOG_LOG_TO_FILE    non-zero sends the time log to its file
//   VOG_LOG_TO_SYSLOG  zero sends log lines to the log file
//   VOG_LOG_FILE       path of the log file (appended to; created 0600;
//                      never through a symbolic link)
//
// The messages of every layer below the front end reach this log: the
// library installs vog_log_platform_text as the platform's print sink at
// load (osSetPrintSink), with vog_log_platform_enabled as its level query
// (osSetPrintLevelQuery), and removes both at unload.
//
// The time log keeps three process-wide timers (0, 1, 2): vog_set_time starts
// one, vog_time_log writes a text followed by the microseconds elapsed since.
#pragma once

#include <sys/time.h>

#include <atomic>
#include <cstdint>

// Process-wide settings. Written only by vog_set_log_level; atomics so that
// log calls on other threads read them without a data race.
extern std::atomic<uint32_t> g_log_level;      // start value 2
extern std::atomic<int32_t> g_log_to_syslog;   // start value 1
extern std::atomic<int32_t> g_time_log;        // start value 0
extern std::atomic<int32_t> g_log_to_file;     // start value 0
// Descriptor of the log file, -1 (the start value) for none. Tests point it
// at a descriptor of their own.
extern std::atomic<int32_t> g_log_fd;

#define VOG_LOG_LEVEL_ERROR_MAX 3u
#define VOG_LOG_LEVEL_INFO_MAX 2u
#define VOG_LOG_LEVEL_DEBUG_MAX 1u

#define VOG_TIMER_COUNT 3

// The file the time log appends to when g_log_to_file is set.
#define VOG_TIME_LOG_FILE "/data/vogTimeInfo.log"

void vog_log_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void vog_log_info(const char* format, ...) __attribute__((format(printf, 1, 2)));
void vog_log_debug(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The platform's print sink: a lower layer's message as an info line.
void vog_log_platform_text(const char* text);
// The sink's level query (osSetPrintLevelQuery): 1 when a platform message
// of the level (OS_PRINT_LEVEL_*) would be written at the active level and
// there is a log to write it to, else 0.
int vog_log_platform_enabled(uint32_t level);

// Sets the level, then lets the environment override it and the other
// settings (a variable that is not set leaves its setting unchanged).
void vog_set_log_level(uint32_t level);

// Starts timer index (0..2); does nothing while the time log is off.
void vog_set_time(int index);

// Writes the formatted text and the microseconds since vog_set_time(index),
// to the time-log file (VOG_LOG_TO_FILE) or else where the log lines go;
// does nothing while the time log is off. A timer never started counts from
// zero time.
void vog_time_log(int index, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Redirects the time-log file (diagnostics and tests). A null path restores
// VOG_TIME_LOG_FILE. Answers 0, or -1 (and keeps the old name) when the path
// is empty or too long.
int vog_set_time_log_file(const char* path);

// The level functions with the " @ function Lline\n" suffix appended; the
// format must not end in a newline of its own.
#define VOG_LOG_ERROR(fmt, ...) \
    vog_log_error(fmt " @ %s L%d\n", ##__VA_ARGS__, __func__, __LINE__)
#define VOG_LOG_INFO(fmt, ...) \
    vog_log_info(fmt " @ %s L%d\n", ##__VA_ARGS__, __func__, __LINE__)
#define VOG_LOG_DEBUG(fmt, ...) \
    vog_log_debug(fmt " @ %s L%d\n", ##__VA_ARGS__, __func__, __LINE__)
