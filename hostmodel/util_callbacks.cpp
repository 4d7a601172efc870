// The utility callbacks (utilNewHandle 22, utilSprintf 43, utilStrcpy 44) and
// "PF ANSI Suite" version 1 (formatPrint 16).
//
// The writers cannot know their destination's size, so they bound it by the
// destinations the host knows: the current OutData's returnMsg holds 256
// bytes, a buffer registered with Host::registerTextBuffer its own capacity,
// and anything else is taken to be a 32-byte ParamDef name. A text that does
// not fit is the caller's fault, as a real host's formatter would run past
// the field: it is recorded as a violation ("overflow 300 characters into
// 256 bytes"), and only then, so that the model itself stays in bounds, cut
// to capacity - 1 characters and terminated ("truncated 300->255"). utilSprintf takes fixed texts only: a format
// with a conversion other than "%%" is a violation and is copied unexpanded.
#include "host/pelvor_host.h"
#include "hostmodel/host_state.h"
#include "hostmodel/reserved.h"
#include "hostmodel/tables.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace pelvor::hostmodel {
namespace {

// A ParamDef name field.
constexpr std::size_t NameCapacity = 32;

std::size_t capacityOf(HostState &s, const char *dest) {
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.currentOut != nullptr && dest == s.currentOut->returnMsg) return ReturnMessageSize;
  for (const auto &buffer : s.textBuffers) {
    if (buffer.first == dest) return buffer.second;
  }
  return NameCapacity;
}

const char *destinationName(HostState &s, const char *dest) {
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.currentOut != nullptr && dest == s.currentOut->returnMsg) return "returnMsg";
  for (const auto &buffer : s.textBuffers) {
    if (buffer.first == dest) return "text buffer";
  }
  return "name";
}

// Copies text into dest within its capacity; returns the characters written.
std::int32_t writeBounded(CallScope &call, char *dest, const std::string &text) {
  const std::size_t capacity = capacityOf(call.state(), dest);
  call.note(destinationName(call.state(), dest));
  if (capacity == 0) return 0;
  std::size_t length = text.size();
  if (length > capacity - 1) {
    call.violation("overflow " + std::to_string(length) + " characters into " +
                   std::to_string(capacity) + " bytes");
    call.note("truncated " + std::to_string(length) + "->" + std::to_string(capacity - 1));
    length = capacity - 1;
  }
  std::memcpy(dest, text.data(), length);
  dest[length] = '\0';
  return static_cast<std::int32_t>(length);
}

// printf-style formatting into a string; false when the format cannot be used.
bool formatText(const char *format, va_list args, std::string &out) {
  std::vector<char> buffer(1024);
  for (;;) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(buffer.data(), buffer.size(), format, copy);
    va_end(copy);
    if (n >= 0 && static_cast<std::size_t>(n) < buffer.size()) {
      out.assign(buffer.data(), static_cast<std::size_t>(n));
      return true;
    }
    // Some C libraries report overflow as -1; grow to a fixed limit of 1 MiB.
    const std::size_t wanted = n >= 0 ? static_cast<std::size_t>(n) + 1 : buffer.size() * 4;
    if (wanted > (1u << 20)) return false;
    buffer.resize(wanted);
  }
}

// True when format holds a conversion other than "%%".
bool hasConversion(const char *format) {
  for (const char *p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    if (p[1] != '%') return true;
    ++p;
  }
  return false;
}

std::int32_t formatCall(const char *function, char *dest, const char *format, va_list args,
                        bool fixedText) {
  HostState *s = activeState();
  if (s == nullptr) return 0;
  CallScope call(*s, function, format != nullptr ? format : "(null)");
  call.notApplicable();
  if (dest == nullptr || format == nullptr) {
    call.violation(dest == nullptr ? "null destination" : "null format");
    return 0;
  }
  std::string text;
  if (fixedText && hasConversion(format)) {
    // Without arguments to match, a conversion cannot be expanded safely.
    call.violation("conversion in a fixed text; copied as it stands");
    return writeBounded(call, dest, std::string(format));
  }
  if (!formatText(format, args, text)) {
    call.violation("format could not be expanded");
    text.clear();
  }
  return writeBounded(call, dest, text);
}

HostHandle PELVOR_CALL UtilNewHandle(std::uint32_t size) {
  return newHandleCall("utilNewHandle", size);
}

std::int32_t PELVOR_CALL UtilSprintf(char *dest, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const std::int32_t n = formatCall("utilSprintf", dest, format, args, true);
  va_end(args);
  return n;
}

std::int32_t PELVOR_CALL FormatPrint(char *dest, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const std::int32_t n = formatCall("formatPrint", dest, format, args, false);
  va_end(args);
  return n;
}

std::int32_t PELVOR_CALL UtilStrcpy(char *dest, const char *src) {
  HostState *s = activeState();
  if (s == nullptr) return 0;
  CallScope call(*s, "utilStrcpy", src != nullptr ? src : "(null)");
  call.notApplicable();
  if (dest == nullptr || src == nullptr) {
    call.violation(dest == nullptr ? "null destination" : "null source");
    return 0;
  }
  return writeBounded(call, dest, std::string(src));
}

UtilCallbacks makeUtilCallbacks() {
  UtilCallbacks t{};
  fillReserved<ReservedTable::Util, 1>(t.reserved1to21, std::make_index_sequence<21>());
  t.utilNewHandle = &UtilNewHandle;
  fillReserved<ReservedTable::Util, 23>(t.reserved23to42, std::make_index_sequence<20>());
  t.utilSprintf = &UtilSprintf;
  t.utilStrcpy = &UtilStrcpy;
  return t;
}

AnsiSuite1 makeAnsiSuite() {
  AnsiSuite1 t{};
  fillReserved<ReservedTable::Ansi, 1>(t.reserved1to15, std::make_index_sequence<15>());
  t.formatPrint = &FormatPrint;
  return t;
}

}  // namespace

const UtilCallbacks *utilCallbacksTable() {
  static const UtilCallbacks table = makeUtilCallbacks();
  return &table;
}

const AnsiSuite1 *ansiSuiteTable() {
  static const AnsiSuite1 table = makeAnsiSuite();
  return &table;
}

}  // namespace pelvor::hostmodel
