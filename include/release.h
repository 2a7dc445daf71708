// The release of the two images and the tool, defined here once. The
// provider's driver binding carries it as its Version, major in bits 16-23,
// minor in 8-15 and patch in 0-7 (1.0.0 is 0x00010000), so that the shell's
// `drivers` shows the release; the tool prints the same numbers with
// --version. The video driver's binding keeps version 0, the lowest, so that
// a firmware's own driver for the same card is always tried first.
#pragma once

#define LEGACY_VIDEO_RELEASE_MAJOR 0
#define LEGACY_VIDEO_RELEASE_MINOR 1
#define LEGACY_VIDEO_RELEASE_PATCH 0

#define LEGACY_VIDEO_RELEASE_BINDING_VERSION \
  ((LEGACY_VIDEO_RELEASE_MAJOR << 16) | (LEGACY_VIDEO_RELEASE_MINOR << 8) | LEGACY_VIDEO_RELEASE_PATCH)

#define LEGACY_VIDEO_RELEASE_TEXT_OF(Major, Minor, Patch) #Major "." #Minor "." #Patch
#define LEGACY_VIDEO_RELEASE_TEXT_EXPANDED(Major, Minor, Patch) LEGACY_VIDEO_RELEASE_TEXT_OF(Major, Minor, Patch)
// "0.1.0"
#define LEGACY_VIDEO_RELEASE_TEXT \
  LEGACY_VIDEO_RELEASE_TEXT_EXPANDED(LEGACY_VIDEO_RELEASE_MAJOR, LEGACY_VIDEO_RELEASE_MINOR, LEGACY_VIDEO_RELEASE_PATCH)
