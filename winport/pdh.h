// Performance Data Helper: real-time queries on the machine's total processor
// time, the one counter "\Processor(_Total)\% Processor Time". Each collection
// takes a sample of the processor's cumulative busy and total time (from
// /proc/stat, or from the sim world's scripted load); the formatted value is
// the busy share between the last two collections.
#pragma once

#include "winport/base.h"

typedef LONG PDH_STATUS;
typedef HANDLE PDH_HQUERY;
typedef HANDLE PDH_HCOUNTER;

inline constexpr PDH_STATUS PDH_CSTATUS_VALID_DATA = 0x00000000;
inline constexpr PDH_STATUS PDH_CSTATUS_NO_INSTANCE = (PDH_STATUS)0x800007D1u;
inline constexpr PDH_STATUS PDH_NO_DATA = (PDH_STATUS)0x800007D5u;
inline constexpr PDH_STATUS PDH_CSTATUS_NO_OBJECT = (PDH_STATUS)0xC0000BB8u;
inline constexpr PDH_STATUS PDH_CSTATUS_NO_COUNTER = (PDH_STATUS)0xC0000BB9u;
inline constexpr PDH_STATUS PDH_CSTATUS_INVALID_DATA = (PDH_STATUS)0xC0000BBAu;
inline constexpr PDH_STATUS PDH_MEMORY_ALLOCATION_FAILURE = (PDH_STATUS)0xC0000BBBu;
inline constexpr PDH_STATUS PDH_INVALID_HANDLE = (PDH_STATUS)0xC0000BBCu;
inline constexpr PDH_STATUS PDH_INVALID_ARGUMENT = (PDH_STATUS)0xC0000BBDu;
inline constexpr PDH_STATUS PDH_CSTATUS_BAD_COUNTERNAME = (PDH_STATUS)0xC0000BC0u;
inline constexpr PDH_STATUS PDH_INVALID_DATA = (PDH_STATUS)0xC0000BC6u;

inline constexpr DWORD PDH_FMT_LONG = 0x00000100;
inline constexpr DWORD PDH_FMT_DOUBLE = 0x00000200;
inline constexpr DWORD PDH_FMT_LARGE = 0x00000400;
inline constexpr DWORD PDH_FMT_NOCAP100 = 0x00008000;

// The counter type of "% Processor Time".
inline constexpr DWORD PERF_100NSEC_TIMER_INV = 0x20570500;

struct PDH_FMT_COUNTERVALUE {
    DWORD CStatus;
    union {
        LONG longValue;
        double doubleValue;
        LONGLONG largeValue;
    };
};

// Only real-time queries: a data source (a log file) is refused with
// PDH_INVALID_ARGUMENT.
PDH_STATUS PdhOpenQueryW(LPCWSTR dataSource, DWORD_PTR userData, PDH_HQUERY* query);
// The path is matched without regard to case. A path that is not
// "\object(instance)\counter" is PDH_CSTATUS_BAD_COUNTERNAME; an object other
// than Processor PDH_CSTATUS_NO_OBJECT, an instance other than _Total
// PDH_CSTATUS_NO_INSTANCE, a counter other than % Processor Time
// PDH_CSTATUS_NO_COUNTER.
PDH_STATUS PdhAddCounterW(PDH_HQUERY query, LPCWSTR path, DWORD_PTR userData, PDH_HCOUNTER* counter);
// Samples every counter of the query; PDH_NO_DATA for a query without
// counters or when the processor times cannot be read.
PDH_STATUS PdhCollectQueryData(PDH_HQUERY query);
// The busy share in percent between the last two collections, capped at 100
// unless PDH_FMT_NOCAP100 is given; a long is truncated. Before the second
// collection, or when no processor time passed between the two, the answer is
// PDH_INVALID_DATA with CStatus PDH_CSTATUS_INVALID_DATA and the value left
// as it was. type may be null.
PDH_STATUS PdhGetFormattedCounterValue(PDH_HCOUNTER counter, DWORD format, DWORD* type, PDH_FMT_COUNTERVALUE* value);
PDH_STATUS PdhRemoveCounter(PDH_HCOUNTER counter);
// Closes the query and every counter still in it.
PDH_STATUS PdhCloseQuery(PDH_HQUERY query);
