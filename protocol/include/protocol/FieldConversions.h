// Conversions from wire fields to the texts and dates of the log records. None reports an error: a null
// pointer, a zero count or memory that cannot be had gives the empty text.
#pragma once

#include <platform/variant_time.h>

#include <cstdint>
#include <string>

// An address as the socket layer stores it (network byte order, first octet in the lowest-addressed byte).
std::string FormatIPv4(uint32_t nAddress);
// An address held as a number whose most significant byte is the first octet.
std::string FormatIPv4HostOrder(uint32_t nAddress);
// The bytes before the first zero byte, at most nCount of them, unchanged.
std::string BytesToText(const void* pBytes, uint32_t nCount);
// Two upper-case hexadecimal digits per byte, in byte order, without separators.
std::string BytesToHexText(const void* pBytes, uint32_t nCount);
// Stores the OLE Automation date of the moment in dtDate and returns 1; returns 0 and leaves dtDate as it
// was when the fields form no date: month 0 or above 12, day 0 or past the month's end, hour above 23,
// minute or second above 59, a year above 9999. Years below 100 are two-digit years, read as the stand-in's
// SystemTimeToVariantTime reads them: 0 to 29 are 2000 to 2029, 30 to 99 are 1930 to 1999. The same on
// every system, whatever its own conversion accepts.
int CalendarToDate(uint16_t wYear, uint16_t wMonth, uint16_t wDay, uint16_t wHour, uint16_t wMinute,
                   uint16_t wSecond, DATE& dtDate);
