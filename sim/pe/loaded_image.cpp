/*
 * Gives a mapped PE image its loaded-image protocol and runs its entry point, either directly
 * through Start or through the plain function that Entry returns. That function has no argument
 * for an object, so Entry leaves the image in a thread-local slot for StartWaiting to pick up.
 * What the firmware points to lives in a heap-allocated State, which the destructor either frees
 * after uninstalling the protocol or hands over to a list that is never destroyed.
 */
#include "sim/pe/loaded_image.h"

#include <exception>
#include <mutex>
#include <utility>

namespace sim {

namespace {

constexpr size_t kNodeHeaderBytes = 4;

// A file path media node holding `\NAME`, then the end node. Names are
// carried as ASCII; anything else becomes '?'.
std::vector<uint8_t> FilePathBytes(const std::string& name) {
  std::u16string text = u"\\";
  for (char c : name) {
    text += (c >= 0x20 && c < 0x7F) ? static_cast<char16_t>(c) : u'?';
  }
  // The node length counts its header and the UTF-16 text with its terminator: "A.efi" becomes six
  // characters with the backslash, so 4 + 7 * 2 = 18 bytes.
  size_t nodeBytes = kNodeHeaderBytes + (text.size() + 1) * sizeof(char16_t);
  std::vector<uint8_t> bytes{MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, static_cast<uint8_t>(nodeBytes & 0xFF),
                             static_cast<uint8_t>(nodeBytes >> 8)};
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  // The first two zeros are the text's terminator, already counted in nodeBytes; the other four
  // bytes are the end node.
  bytes.insert(bytes.end(), {0, 0, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH, 0});
  return bytes;
}

// Images whose owner died while the firmware still used them.
std::mutex keptMutex;
std::vector<std::shared_ptr<void>>& Kept() {
  static auto* kept = new std::vector<std::shared_ptr<void>>();  // never destroyed: lives to the end
  return *kept;
}

// The image that the trampoline starts next.
thread_local LoadedImage* waiting = nullptr;

EFI_STATUS EFIAPI StartWaiting(EFI_HANDLE handle, EFI_SYSTEM_TABLE* systemTable) {
  // The slot is emptied before the start, so a second call without a new Entry gets
  // EFI_LOAD_ERROR, and the running image may itself arm another one.
  LoadedImage* image = std::exchange(waiting, nullptr);
  return image == nullptr ? EFI_LOAD_ERROR : image->Start(handle, systemTable);
}

}  // namespace

struct LoadedImage::State {
  State(PeImage mapped, std::string file) : image(std::move(mapped)), name(std::move(file)) {}
  PeImage image;
  std::string name;
  std::vector<uint8_t> filePath;
  // The firmware holds this address once the image has started, so State must not move or be freed
  // while the protocol is installed.
  EFI_LOADED_IMAGE_PROTOCOL protocol{};
  EFI_HANDLE handle = nullptr;
};

LoadedImage::LoadedImage(PeImage image, const std::filesystem::path& file)
    : state_(std::make_unique<State>(std::move(image), file.filename().string())) {
  State& s = *state_;
  s.filePath = FilePathBytes(s.name);
  // Any subsystem other than an application gets the boot services memory types.
  bool application = s.image.Subsystem() == pe::Subsystem::EfiApplication;
  s.protocol.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  s.protocol.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(s.filePath.data());
  s.protocol.ImageBase = reinterpret_cast<void*>(static_cast<uintptr_t>(s.image.Base()));
  s.protocol.ImageSize = s.image.Size();
  s.protocol.ImageCodeType = application ? EfiLoaderCode : EfiBootServicesCode;
  s.protocol.ImageDataType = application ? EfiLoaderData : EfiBootServicesData;
}

LoadedImage::~LoadedImage() {
  // Without this, a later StartWaiting on this thread would start a dead object.
  if (waiting == this) {
    waiting = nullptr;
  }
  Platform* platform = Platform::CurrentOrNull();
  State& s = *state_;
  // A handle value alone does not show that this is the same platform, so the interface found on
  // it must be this very protocol.
  if (platform == nullptr || s.handle == nullptr ||
      platform->protocols().InterfaceOf(s.handle, gEfiLoadedImageProtocolGuid) != &s.protocol) {
    return;  // the platform it ran on is gone
  }
  if (StillInUse(*platform)) {
    std::lock_guard lock(keptMutex);
    // The whole State moves, so the mapping and the still installed protocol keep their addresses.
    // The shared_ptr<void> remembers how to delete a State.
    Kept().push_back(std::shared_ptr<State>(std::move(state_)));
    return;
  }
  platform->protocols().Uninstall(s.handle, &gEfiLoadedImageProtocolGuid, &s.protocol);
}

bool LoadedImage::StillInUse(Platform& platform) const {
  ProtocolDb& protocols = platform.protocols();
  for (EFI_HANDLE handle : protocols.Handles()) {
    for (const EFI_GUID& guid : protocols.ProtocolsOn(handle)) {
      void* interface = protocols.InterfaceOf(handle, guid);
      // Interfaces are tested by address: one that lies inside the mapping would dangle if the
      // image were unmapped.
      if (interface != &state_->protocol && state_->image.Contains(interface)) {
        return true;
      }
    }
  }
  return false;
}

EFI_STATUS LoadedImage::Start(EFI_HANDLE handle, EFI_SYSTEM_TABLE* systemTable) noexcept {
  State& s = *state_;
  Platform* platform = Platform::CurrentOrNull();
  if (platform == nullptr || handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (s.handle != nullptr) {
    return EFI_ALREADY_STARTED;
  }
  try {
    // These fields are set before the install, so whoever finds the protocol sees them filled in.
    s.protocol.ParentHandle = platform->protocols().FirmwareHandle();
    s.protocol.SystemTable = systemTable;
    EFI_STATUS status =
        platform->protocols().Install(&handle, &gEfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE, &s.protocol);
    if (EFI_ERROR(status)) {
      return status;
    }
  } catch (const std::exception& error) {
    platform->checker().Fail("starting " + s.name + ": " + error.what());
    return EFI_OUT_OF_RESOURCES;
  }
  // Recorded only after a successful install, so a failed one can be tried again, and before the
  // entry point runs, so a nested Start is turned away. An error from the entry point leaves the
  // protocol installed until destruction.
  s.handle = handle;
  return s.image.EntryPoint()(handle, systemTable);
}

EFI_IMAGE_ENTRY_POINT LoadedImage::Entry() {
  // A second Entry on the same thread before the call replaces the image that was waiting.
  waiting = this;
  return StartWaiting;
}

const PeImage& LoadedImage::Image() const { return state_->image; }
EFI_HANDLE LoadedImage::Handle() const { return state_->handle; }
const EFI_LOADED_IMAGE_PROTOCOL& LoadedImage::Protocol() const { return state_->protocol; }
std::string LoadedImage::Name() const { return state_->name; }

ImageStart StartImage(Platform& platform, const std::filesystem::path& file, const PeLoadOptions& options) {
  ImageStart start;
  // Loading comes before NewHandle, so a file that is refused leaves no handle behind.
  start.image = std::make_unique<LoadedImage>(PeImage::Load(file, options), file);
  EFI_HANDLE handle = platform.protocols().NewHandle(start.image->Name());
  start.status = start.image->Start(handle, platform.SystemTable());
  return start;
}

}  // namespace sim
