// A loaded PE image in the simulated firmware: its image handle carries an
// EFI_LOADED_IMAGE_PROTOCOL that says where the image lies, and its entry
// point is called with that handle and the system table.
//
// The mapping lives as long as this object, with one exception that keeps
// the simulated machine from jumping into unmapped memory: when the object
// dies while the live platform still holds interfaces that lie in the image
// (a driver binding, a protocol the driver installed), the image stays
// mapped until the process ends, as firmware keeps a driver that cannot be
// unloaded.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "efi/efi.h"
#include "efi/protocols/loaded_image.h"
#include "sim/firmware/platform.h"
#include "sim/pe/pe_image.h"

namespace sim {

class LoadedImage {
 public:
  // `file` is where the image came from (its name goes into the file path).
  LoadedImage(PeImage image, const std::filesystem::path& file);
  ~LoadedImage();
  LoadedImage(const LoadedImage&) = delete;
  LoadedImage& operator=(const LoadedImage&) = delete;

  // Installs the loaded-image protocol on `handle`, an image handle of the
  // live platform, and runs the image's entry point with it. An image
  // starts once; a second call answers EFI_ALREADY_STARTED.
  EFI_STATUS Start(EFI_HANDLE handle, EFI_SYSTEM_TABLE* systemTable) noexcept;

  // An entry point for code that starts drivers from a plain entry point
  // (Machine::LoadDriver): its next call starts this image, as Start does.
  // One image at a time can wait for that call.
  EFI_IMAGE_ENTRY_POINT Entry();

  const PeImage& Image() const;
  EFI_HANDLE Handle() const;  // null until started
  const EFI_LOADED_IMAGE_PROTOCOL& Protocol() const;
  std::string Name() const;  // the file name

 private:
  struct State;
  bool StillInUse(Platform& platform) const;
  std::unique_ptr<State> state_;
};

struct ImageStart {
  std::unique_ptr<LoadedImage> image;
  EFI_STATUS status = EFI_SUCCESS;  // what the entry point returned
};

// Loads `file` into the live platform on a new image handle named after the
// file and starts it. Throws PeError for a file that is not an image to
// load; nothing of it runs then.
ImageStart StartImage(Platform& platform, const std::filesystem::path& file, const PeLoadOptions& options = {});

}  // namespace sim
