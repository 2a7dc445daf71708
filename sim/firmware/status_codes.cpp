// The Status Code Runtime protocol: every report kept with a copy of its
// extended data record (the caller frees its buffer as soon as the call
// returns).
#include "sim/firmware/internal.h"

namespace sim {

namespace {
EFI_STATUS EFIAPI ReportStatusCode(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, UINT32 instance,
                                   EFI_GUID* callerId, EFI_STATUS_CODE_DATA* data) {
  return detail::Guarded("ReportStatusCode", EFI_DEVICE_ERROR, [&](Platform& platform) {
    return platform.statusCodes().Report(type, value, instance, callerId, data);
  });
}
}  // namespace

StatusCodes::StatusCodes(ProtocolDb& protocols)
    : installed_(protocols, gEfiStatusCodeRuntimeProtocolGuid, &protocol_, "status code runtime") {
  protocol_.ReportStatusCode = ReportStatusCode;
}

void StatusCodes::SetPresent(bool present) { installed_.SetPresent(present); }

EFI_STATUS StatusCodes::Report(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, UINT32 instance,
                               const EFI_GUID* callerId, const EFI_STATUS_CODE_DATA* data) {
  StatusCodeReport report{type, value, instance, {}, {}};
  if (callerId != nullptr) {
    report.callerId = *callerId;
  }
  if (data != nullptr) {
    // Both sizes are 16-bit, so the record is at most 128 KiB.
    size_t bytes = size_t{data->HeaderSize} + data->Size;
    const auto* raw = reinterpret_cast<const uint8_t*>(data);
    report.data.assign(raw, raw + bytes);
  }
  reports_.push_back(std::move(report));
  return EFI_SUCCESS;
}

}  // namespace sim
