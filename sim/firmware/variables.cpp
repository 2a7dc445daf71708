// The variable store behind GetVariable, SetVariable and
// GetNextVariableName.
#include <algorithm>
#include <cstring>

#include "sim/firmware/internal.h"

namespace sim {

namespace {
// Longest variable name read from a caller, in characters: a name without
// its terminator must not make the platform read on forever.
constexpr size_t kMaxNameChars = 1024;

// Variables live in one store keyed by name and GUID, which the test-side setters and the firmware
// calls share. The firmware calls first copy the caller's name through ReadName, which accepts at
// most 1023 characters plus the terminator and leaves the output untouched on failure.
bool ReadName(const CHAR16* name, std::u16string* out) {
  for (size_t i = 0; i < kMaxNameChars; ++i) {
    if (name[i] == u'\0') {
      out->assign(name, i);
      return true;
    }
  }
  return false;
}
}  // namespace

Variables::Key Variables::MakeKey(std::u16string name, const EFI_GUID& guid) {
  Key key{std::move(name), {}};
  std::memcpy(key.guid.data(), &guid, sizeof(EFI_GUID));
  return key;
}

// Goes straight to the store without the checks of SetVariable, so it can create an empty value,
// where SetVariable would take zero bytes as a deletion.
void Variables::Set(const std::u16string& name, const EFI_GUID& guid, uint32_t attributes, std::vector<uint8_t> data) {
  store_[MakeKey(name, guid)] = {attributes, std::move(data)};
}

void Variables::Remove(const std::u16string& name, const EFI_GUID& guid) { store_.erase(MakeKey(name, guid)); }

EFI_STATUS Variables::GetVariable(CHAR16* name, EFI_GUID* guid, UINT32* attributes, UINTN* dataSize, void* data) {
  tpl_.Require(TPL_CALLBACK, "GetVariable");
  std::u16string text;
  if (name == nullptr || guid == nullptr || dataSize == nullptr || !ReadName(name, &text)) {
    return EFI_INVALID_PARAMETER;
  }
  // Recorded before the lookup, so reads of variables that do not exist are listed as well.
  reads_.push_back(text);
  auto it = store_.find(MakeKey(text, *guid));
  if (it == store_.end()) {
    return EFI_NOT_FOUND;
  }
  const Value& value = it->second;
  // This is how a caller asks for the size: with *dataSize 0 and a 4-byte value, it gets 4 and the
  // attributes back, and data may be null. The null check therefore has to come after this one.
  if (*dataSize < value.data.size()) {
    *dataSize = value.data.size();
    if (attributes != nullptr) {
      *attributes = value.attributes;
    }
    return EFI_BUFFER_TOO_SMALL;
  }
  if (data == nullptr && !value.data.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  if (!value.data.empty()) {
    std::memcpy(data, value.data.data(), value.data.size());
  }
  *dataSize = value.data.size();
  if (attributes != nullptr) {
    *attributes = value.attributes;
  }
  return EFI_SUCCESS;
}

EFI_STATUS Variables::SetVariable(CHAR16* name, EFI_GUID* guid, UINT32 attributes, UINTN dataSize, void* data) {
  tpl_.Require(TPL_CALLBACK, "SetVariable");
  std::u16string text;
  // An empty name is refused because GetNextVariableName uses it to mean the start of the walk.
  if (name == nullptr || guid == nullptr || !ReadName(name, &text) || text.empty() ||
      (dataSize != 0 && data == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  Key key = MakeKey(text, *guid);
  // Either a zero size or zero attributes deletes the variable, and deleting one that is absent
  // gives EFI_NOT_FOUND.
  if (dataSize == 0 || attributes == 0) {
    return store_.erase(key) != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
  if (dataSize > Memory::kMaxAllocation) {
    return EFI_OUT_OF_RESOURCES;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  store_[key] = {attributes, std::vector<uint8_t>(bytes, bytes + dataSize)};
  return EFI_SUCCESS;
}

// Walks the store in its own order: an empty name starts, the name and GUID
// of the previous answer continue.
EFI_STATUS Variables::GetNextVariableName(UINTN* nameSize, CHAR16* name, EFI_GUID* guid) {
  tpl_.Require(TPL_CALLBACK, "GetNextVariableName");
  std::u16string text;
  if (nameSize == nullptr || name == nullptr || guid == nullptr || *nameSize < sizeof(CHAR16) ||
      !ReadName(name, &text) || (text.size() + 1) * sizeof(CHAR16) > *nameSize) {
    return EFI_INVALID_PARAMETER;
  }
  auto next = store_.begin();
  if (!text.empty()) {
    auto current = store_.find(MakeKey(text, *guid));
    // The previous name must still be stored, so deleting the variable just returned ends the walk
    // with an error.
    if (current == store_.end()) {
      return EFI_INVALID_PARAMETER;
    }
    next = std::next(current);
  }
  if (next == store_.end()) {
    return EFI_NOT_FOUND;
  }
  UINTN needed = (next->first.name.size() + 1) * sizeof(CHAR16);
  // Name and GUID stay as they were, so the caller can retry from the same position with a larger
  // buffer. A four-letter name needs (4 + 1) * 2 = 10 bytes.
  if (*nameSize < needed) {
    *nameSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(name, next->first.name.c_str(), needed);
  std::memcpy(guid, next->first.guid.data(), sizeof(EFI_GUID));
  *nameSize = needed;
  return EFI_SUCCESS;
}

}  // namespace sim
