/*
 * Turns the two 32-bit words of a status code, type and value, into short log text. The value
 * cannot be read alone: the same operation number names a progress step or an error, depending on
 * the type. What is not recognised is printed in hex.
 */
#include "tools/status_code_text.h"

#include <cstdio>
#include <iterator>

#include "efi/protocols/status_code.h"

namespace lvtool {

namespace {

// The three masks split a value without overlap: 0x01020003 has class 01h, sub-class 02h and
// operation 0003h.
constexpr uint32_t kClassMask = 0xFF000000u;
constexpr uint32_t kSubClassMask = 0x00FF0000u;
constexpr uint32_t kOperationMask = 0x0000FFFFu;

const char* ProgressOperation(uint32_t operation) {
  switch (operation) {
    case EFI_P_PC_INIT: return "init";
    case EFI_P_PC_RESET: return "reset";
    case EFI_P_PC_DISABLE: return "disable";
    case EFI_P_PC_PRESENCE_DETECT: return "presence detect";
    case EFI_P_PC_ENABLE: return "enable";
    default: return nullptr;
  }
}

const char* ErrorOperation(uint32_t operation) {
  // The position in the table is the operation number, so the order must not change; from 10 on
  // there is no name.
  static constexpr const char* kNames[] = {
      "non-specific",    "disabled",         "not supported", "not detected", "not configured",
      "interface error", "controller error", "input error",   "output error", "resource conflict",
  };
  return operation < std::size(kNames) ? kNames[operation] : nullptr;
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08Xh", value);
  return text;
}

}  // namespace

std::string StatusCodeTypeText(uint32_t type) {
  switch (type & EFI_STATUS_CODE_TYPE_MASK) {
    case EFI_PROGRESS_CODE: return "progress";
    case EFI_DEBUG_CODE: return "debug";
    case EFI_ERROR_CODE:
      switch (type & EFI_STATUS_CODE_SEVERITY_MASK) {
        case EFI_ERROR_MINOR: return "error (minor)";
        case EFI_ERROR_MAJOR: return "error (major)";
        case EFI_ERROR_UNRECOVERED: return "error (unrecovered)";
        default: return "error";
      }
    default: return "type " + Hex(type);
  }
}

std::string StatusCodeValueText(uint32_t type, uint32_t value) {
  uint32_t operation = value & kOperationMask;
  bool error = (type & EFI_STATUS_CODE_TYPE_MASK) == EFI_ERROR_CODE;
  // Only error codes use the error names; a debug code is read with the progress names.
  const char* name = error ? ErrorOperation(operation) : ProgressOperation(operation);
  std::string where;
  if ((value & (kClassMask | kSubClassMask)) == EFI_PERIPHERAL_LOCAL_CONSOLE) {
    where = "local console";
  } else if ((value & (kClassMask | kSubClassMask)) == 0) {
    where = "no class";
  } else {
    // Operation names are used only for the two cases above, so any other value is shown whole.
    return Hex(value);
  }
  // On the local console, error operation 6 gives "controller error", and 12, past the table,
  // gives "operation 0000000Ch".
  return name == nullptr ? where + ": operation " + Hex(operation) : where + ": " + name;
}

}  // namespace lvtool
