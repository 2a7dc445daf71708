// The input of the vbe_probe target: everything a video BIOS answers while
// the driver probes it, the platform's setup variable, and what a GOP
// consumer does afterwards. Parse() reads any byte string as a script;
// Serialize() writes one back (the seed generator's side).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "hw/video_bios.h"
#include "tests/fuzz/fuzz_bytes.h"

namespace fuzz {

// A run of one mode number in the BIOS's mode list.
struct ListRun {
  uint16_t mode = 0;
  uint32_t repeat = 1;
};

// The 4F01h answer for one mode number: AX, and the bytes written into the
// caller's ModeInfoBlock from its start.
struct ModeAnswer {
  uint16_t number = 0;
  uint16_t ax = VBE_RETURN_SUCCESS;
  std::vector<uint8_t> block;
};

// Where the BIOS writes its mode list when it answers 4F00h.
enum class ListPlacement : uint8_t {
  AtModePointer,  // where the VideoModePtr it wrote points
  InCallerBlock,  // inside the caller's VbeInfoBlock at `listOffset`, with
                  // VideoModePtr pointed there (a VBE 2.0 BIOS's habit)
  Nowhere,        // not written: whatever memory holds is the list
};

struct ConsumerStep {
  enum Kind : uint8_t { QueryMode, SetMode, Blt, Count };
  Kind kind = QueryMode;
  uint32_t mode = 0;  // QueryMode, SetMode
  // Blt: the operation value as passed, the rectangle, Delta in bytes, and
  // the colour the caller's buffer is filled with.
  uint32_t operation = 0;
  uint16_t sourceX = 0, sourceY = 0, destinationX = 0, destinationY = 0;
  uint16_t width = 0, height = 0, delta = 0;
  uint32_t colour = 0;
};

struct ProbeScript {
  static constexpr size_t kMaxInfoBytes = 512;
  static constexpr size_t kMaxModeBlockBytes = 256;
  static constexpr size_t kMaxEdidBytes = 128;
  static constexpr size_t kMaxRuns = 64;
  static constexpr size_t kMaxModes = 48;
  static constexpr size_t kMaxSteps = 12;
  static constexpr size_t kMaxSetupBytes = 254;

  std::optional<std::vector<uint8_t>> setup;  // the "System" variable; none: absent
  uint16_t infoAx = VBE_RETURN_SUCCESS;
  std::vector<uint8_t> info;  // written at ES:DI on 4F00h
  ListPlacement placement = ListPlacement::AtModePointer;
  uint16_t listOffset = 0;
  std::vector<ListRun> list;
  std::vector<ModeAnswer> modes;
  uint16_t edidAx = VBE_RETURN_SUCCESS;  // 4F15h BL=01h
  std::vector<uint8_t> edid;
  uint16_t capabilitiesAx = VBE_RETURN_SUCCESS;  // 4F15h BL=00h
  uint8_t capabilitiesBl = 0x02;
  uint16_t setModeAx = VBE_RETURN_SUCCESS;  // 4F02h
  std::vector<ConsumerStep> steps;

  static ProbeScript Parse(ByteReader& in) {
    ProbeScript s;
    uint8_t setupLength = in.U8();
    if (setupLength != 0xFF) {
      s.setup = in.Bytes(setupLength);
    }
    s.infoAx = in.U16();
    s.info = in.Blob16(kMaxInfoBytes);
    s.placement = static_cast<ListPlacement>(in.U8() % 3);
    s.listOffset = in.U16();
    for (size_t n = in.U8() % (kMaxRuns + 1); n > 0; n--) {
      s.list.push_back({in.U16(), in.U32()});
    }
    for (size_t n = in.U8() % (kMaxModes + 1); n > 0; n--) {
      ModeAnswer answer;
      answer.number = in.U16();
      answer.ax = in.U16();
      answer.block = in.Blob16(kMaxModeBlockBytes);
      s.modes.push_back(std::move(answer));
    }
    s.edidAx = in.U16();
    s.edid = in.Blob8(kMaxEdidBytes);
    s.capabilitiesAx = in.U16();
    s.capabilitiesBl = in.U8();
    s.setModeAx = in.U16();
    for (size_t n = in.U8() % (kMaxSteps + 1); n > 0; n--) {
      ConsumerStep step;
      step.kind = static_cast<ConsumerStep::Kind>(in.U8() % ConsumerStep::Count);
      step.mode = in.U32();
      step.operation = in.U32();
      step.sourceX = in.U16();
      step.sourceY = in.U16();
      step.destinationX = in.U16();
      step.destinationY = in.U16();
      step.width = in.U16();
      step.height = in.U16();
      step.delta = in.U16();
      step.colour = in.U32();
      s.steps.push_back(step);
    }
    return s;
  }

  std::vector<uint8_t> Serialize() const {
    ByteWriter out;
    if (setup) {
      out.U8(static_cast<uint8_t>(setup->size()));
      out.Bytes(*setup);
    } else {
      out.U8(0xFF);
    }
    out.U16(infoAx);
    out.Blob16(info);
    out.U8(static_cast<uint8_t>(placement));
    out.U16(listOffset);
    out.U8(static_cast<uint8_t>(list.size()));
    for (const ListRun& run : list) {
      out.U16(run.mode);
      out.U32(run.repeat);
    }
    out.U8(static_cast<uint8_t>(modes.size()));
    for (const ModeAnswer& answer : modes) {
      out.U16(answer.number);
      out.U16(answer.ax);
      out.Blob16(answer.block);
    }
    out.U16(edidAx);
    out.Blob8(edid);
    out.U16(capabilitiesAx);
    out.U8(capabilitiesBl);
    out.U16(setModeAx);
    out.U8(static_cast<uint8_t>(steps.size()));
    for (const ConsumerStep& step : steps) {
      out.U8(step.kind);
      out.U32(step.mode);
      out.U32(step.operation);
      for (uint16_t value :
           {step.sourceX, step.sourceY, step.destinationX, step.destinationY, step.width, step.height, step.delta}) {
        out.U16(value);
      }
      out.U32(step.colour);
    }
    return out.Result();
  }
};

}  // namespace fuzz
