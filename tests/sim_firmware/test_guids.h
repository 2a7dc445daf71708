// Protocol GUIDs and interfaces that only these tests use.
#pragma once

#include <ostream>

#include "efi/efi.h"
#include "sim/firmware/internal.h"

// For matchers over GUID lists; found by argument-dependent lookup, so it
// lives beside EFI_GUID in the global namespace.
inline bool operator==(const EFI_GUID& a, const EFI_GUID& b) { return EfiGuidEqual(&a, &b); }
inline void PrintTo(const EFI_GUID& guid, std::ostream* out) { *out << sim::detail::GuidText(guid); }

namespace sim::testing {

inline EFI_GUID kGuidA = {0x1A1A1A1A, 0x0001, 0x0001, {1, 2, 3, 4, 5, 6, 7, 8}};
inline EFI_GUID kGuidB = {0x2B2B2B2B, 0x0002, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
inline EFI_GUID kGuidC = {0x3C3C3C3C, 0x0003, 0x0003, {1, 2, 3, 4, 5, 6, 7, 8}};
inline EFI_GUID kGuidD = {0x4D4D4D4D, 0x0004, 0x0004, {1, 2, 3, 4, 5, 6, 7, 8}};
inline EFI_GUID kGuidE = {0x5E5E5E5E, 0x0005, 0x0005, {1, 2, 3, 4, 5, 6, 7, 8}};

}  // namespace sim::testing
