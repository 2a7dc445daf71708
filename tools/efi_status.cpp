/*
 * Turns a status code into text by looking it up in one fixed table of value and name pairs. The
 * naming function and the yes-or-no query share that lookup, so they cannot disagree about which
 * codes are known. A code outside the table falls back to its hex form, so callers get a printable
 * string either way.
 */
#include "tools/efi_status.h"

#include <cstdio>

namespace lvtool {

namespace {

struct Named {
  // The whole value, error bit included: 7 is a warning here, while 0x8000000000000007 is
  // EFI_DEVICE_ERROR.
  EFI_STATUS status;
  // A string literal, so the pointer NameOf hands out stays valid for the whole run.
  const char* name;
};

// Warnings are the codes without the error bit.
constexpr Named kNames[] = {
    {EFI_SUCCESS, "EFI_SUCCESS"},
    {1, "EFI_WARN_UNKNOWN_GLYPH"},
    {2, "EFI_WARN_DELETE_FAILURE"},
    {3, "EFI_WARN_WRITE_FAILURE"},
    {4, "EFI_WARN_BUFFER_TOO_SMALL"},
    {5, "EFI_WARN_STALE_DATA"},
    {6, "EFI_WARN_FILE_SYSTEM"},
    {7, "EFI_WARN_RESET_REQUIRED"},
    {EFI_LOAD_ERROR, "EFI_LOAD_ERROR"},
    {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
    {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
    {EFI_BAD_BUFFER_SIZE, "EFI_BAD_BUFFER_SIZE"},
    {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL"},
    {EFI_NOT_READY, "EFI_NOT_READY"},
    {EFI_DEVICE_ERROR, "EFI_DEVICE_ERROR"},
    {EFI_WRITE_PROTECTED, "EFI_WRITE_PROTECTED"},
    {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
    {EFI_VOLUME_CORRUPTED, "EFI_VOLUME_CORRUPTED"},
    {EFI_VOLUME_FULL, "EFI_VOLUME_FULL"},
    {EFI_NO_MEDIA, "EFI_NO_MEDIA"},
    {EFI_MEDIA_CHANGED, "EFI_MEDIA_CHANGED"},
    {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
    {EFI_ACCESS_DENIED, "EFI_ACCESS_DENIED"},
    {EFI_NO_RESPONSE, "EFI_NO_RESPONSE"},
    {EFI_NO_MAPPING, "EFI_NO_MAPPING"},
    {EFI_TIMEOUT, "EFI_TIMEOUT"},
    {EFI_NOT_STARTED, "EFI_NOT_STARTED"},
    {EFI_ALREADY_STARTED, "EFI_ALREADY_STARTED"},
    {EFI_ABORTED, "EFI_ABORTED"},
    {EFI_ICMP_ERROR, "EFI_ICMP_ERROR"},
    {EFI_TFTP_ERROR, "EFI_TFTP_ERROR"},
    {EFI_PROTOCOL_ERROR, "EFI_PROTOCOL_ERROR"},
    {EFI_INCOMPATIBLE_VERSION, "EFI_INCOMPATIBLE_VERSION"},
    {EFI_SECURITY_VIOLATION, "EFI_SECURITY_VIOLATION"},
    {EFI_CRC_ERROR, "EFI_CRC_ERROR"},
    {EFI_END_OF_MEDIA, "EFI_END_OF_MEDIA"},
    {EFI_END_OF_FILE, "EFI_END_OF_FILE"},
    {EFI_INVALID_LANGUAGE, "EFI_INVALID_LANGUAGE"},
    {EFI_COMPROMISED_DATA, "EFI_COMPROMISED_DATA"},
    {EFIERR(34), "EFI_IP_ADDRESS_CONFLICT"},
    {EFIERR(35), "EFI_HTTP_ERROR"},
};

// Linear search on the full value; the first match wins, and nullptr means the table has no entry.
const char* NameOf(EFI_STATUS status) {
  for (const Named& named : kNames) {
    if (named.status == status) {
      return named.name;
    }
  }
  return nullptr;
}

}  // namespace

std::string StatusName(EFI_STATUS status) {
  const char* name = NameOf(status);
  // The null test must come first, since a std::string cannot be built from nullptr. Status 8 has
  // no entry and gives "status 0x0000000000000008".
  return name != nullptr ? name : "status " + StatusHex(status);
}

bool StatusNamed(EFI_STATUS status) { return NameOf(status) != nullptr; }

std::string StatusHex(EFI_STATUS status) {
  // The text needs 19 bytes: "0x", sixteen digits and the terminator.
  char text[24];
  // The cast makes the argument match %llx whatever integer type EFI_STATUS is; 016 keeps leading
  // zeros, so the width is constant.
  std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(status));
  return text;
}

}  // namespace lvtool
