// Readable names for the values that appear in violation messages.
#include <array>
#include <cstdio>

#include "sim/firmware/internal.h"

namespace sim::detail {

// Turns numbers, GUIDs, status codes, priority levels and memory types into text for messages.
// Known values are looked up by name, and a value outside the known ones falls back to its number,
// so that a bad argument can still be reported. Hex serves as that fallback for statuses and
// memory types and prints without padding: 4096 becomes "0x1000". Its longest result is 18
// characters plus the terminator, which fits the 24-byte buffer.
std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

std::string GuidText(const EFI_GUID& g) {
  // The text is 32 digits and 4 hyphens, 36 characters, so 37 bytes with the terminator.
  char text[40];
  // The first three fields are printed as numbers and Data4 byte by byte, its first two bytes
  // forming the fourth group. A Data1 of 0x1 appears as "00000001", since the widths keep leading
  // zeros.
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

std::string StatusText(EFI_STATUS status) {
  // The position in this table is the error code without its error bit, so entries must never be
  // reordered or dropped. The "error 29" and "error 30" entries hold the places that keep
  // EFI_END_OF_FILE at 31.
  static constexpr std::array<const char*, 34> kErrors = {"EFI_SUCCESS",
                                                          "EFI_LOAD_ERROR",
                                                          "EFI_INVALID_PARAMETER",
                                                          "EFI_UNSUPPORTED",
                                                          "EFI_BAD_BUFFER_SIZE",
                                                          "EFI_BUFFER_TOO_SMALL",
                                                          "EFI_NOT_READY",
                                                          "EFI_DEVICE_ERROR",
                                                          "EFI_WRITE_PROTECTED",
                                                          "EFI_OUT_OF_RESOURCES",
                                                          "EFI_VOLUME_CORRUPTED",
                                                          "EFI_VOLUME_FULL",
                                                          "EFI_NO_MEDIA",
                                                          "EFI_MEDIA_CHANGED",
                                                          "EFI_NOT_FOUND",
                                                          "EFI_ACCESS_DENIED",
                                                          "EFI_NO_RESPONSE",
                                                          "EFI_NO_MAPPING",
                                                          "EFI_TIMEOUT",
                                                          "EFI_NOT_STARTED",
                                                          "EFI_ALREADY_STARTED",
                                                          "EFI_ABORTED",
                                                          "EFI_ICMP_ERROR",
                                                          "EFI_TFTP_ERROR",
                                                          "EFI_PROTOCOL_ERROR",
                                                          "EFI_INCOMPATIBLE_VERSION",
                                                          "EFI_SECURITY_VIOLATION",
                                                          "EFI_CRC_ERROR",
                                                          "EFI_END_OF_MEDIA",
                                                          "error 29",
                                                          "error 30",
                                                          "EFI_END_OF_FILE",
                                                          "EFI_INVALID_LANGUAGE",
                                                          "EFI_COMPROMISED_DATA"};
  if (status == EFI_SUCCESS) {
    return kErrors[0];
  }
  // On a 64-bit build EFI_NOT_FOUND is 0x800000000000000E; without the top bit that is 14, the
  // index of its name.
  uint64_t code = status & ~EFI_ERROR_BIT;
  // Warnings have no error bit but reuse the same small numbers. Without the EFI_ERROR test, a
  // warning with value 5 would be named EFI_BUFFER_TOO_SMALL; instead it prints as "0x5".
  if (EFI_ERROR(status) && code < kErrors.size()) {
    return kErrors[code];
  }
  // The whole status is printed, error bit included, so an unknown error can still be told from a
  // warning with the same code.
  return Hex(status);
}

std::string TplText(EFI_TPL tpl) {
  switch (tpl) {
    case TPL_APPLICATION: return "TPL_APPLICATION";
    case TPL_CALLBACK: return "TPL_CALLBACK";
    case TPL_NOTIFY: return "TPL_NOTIFY";
    case TPL_HIGH_LEVEL: return "TPL_HIGH_LEVEL";
    // Levels between the named ones are legal values, so they are shown in decimal, such as "TPL
    // 5".
    default: return "TPL " + std::to_string(tpl);
  }
}

std::string MemoryTypeText(EFI_MEMORY_TYPE type) {
  // Entries follow the numeric order of the enumeration, so index 7 is EfiConventionalMemory. The
  // array takes its size from EfiMaxMemoryType: if that grows, a name must be added here, or the
  // new slot holds a null pointer.
  static constexpr std::array<const char*, EfiMaxMemoryType> kNames = {"EfiReservedMemoryType",
                                                                       "EfiLoaderCode",
                                                                       "EfiLoaderData",
                                                                       "EfiBootServicesCode",
                                                                       "EfiBootServicesData",
                                                                       "EfiRuntimeServicesCode",
                                                                       "EfiRuntimeServicesData",
                                                                       "EfiConventionalMemory",
                                                                       "EfiUnusableMemory",
                                                                       "EfiACPIReclaimMemory",
                                                                       "EfiACPIMemoryNVS",
                                                                       "EfiMemoryMappedIO",
                                                                       "EfiMemoryMappedIOPortSpace",
                                                                       "EfiPalCode",
                                                                       "EfiPersistentMemory",
                                                                       "EfiUnacceptedMemoryType"};
  // The unsigned cast turns a negative value into a large one, so the single upper bound below
  // rejects both kinds of bad index. A type of 0x80000000 comes out as "memory type 0x80000000".
  auto index = static_cast<uint32_t>(type);
  if (index < kNames.size()) {
    return kNames[index];
  }
  return "memory type " + Hex(index);
}

}  // namespace sim::detail
