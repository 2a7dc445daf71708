// The vendored emulator on the host: real-mode code runs against a guest
// memory and port log that the test owns, through the emulator's memory
// callback, as the simulated platform and the driver will run option ROMs.
#include <x86emu.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr std::uint16_t kCodeSegment = 0x0100;  // linear 0x1000
constexpr std::uint32_t kCodeBase = kCodeSegment << 4;
constexpr std::size_t kGuestMemorySize = 0x10000;
constexpr std::uint32_t kOpenBus = 0xFFFFFFFFu;

struct PortWrite {
  std::uint32_t port;
  std::uint32_t value;
  unsigned width;
  bool operator==(const PortWrite&) const = default;
};

// The low byte of the access type carries the width and the higher bits the direction, which
// Access switches on. Any width other than 16 or 32 bits counts as one byte.
unsigned AccessBytes(unsigned type) {
  switch (type & 0xFFu) {
    case X86EMU_MEMIO_16: return 2;
    case X86EMU_MEMIO_32: return 4;
    default: return 1;
  }
}

// Guest memory and I/O ports behind the emulator's memio callback. Accesses
// outside the memory read as open bus and write nothing.
class GuestMachine {
 public:
  GuestMachine() : emu_(x86emu_new(X86EMU_PERM_RWX, 0)) {
    // The callback finds its way back through this pointer, so the object must stay at its address
    // while the emulator is in use.
    emu_->_private = this;
    x86emu_set_memio_handler(emu_.get(), &GuestMachine::Memio);
    // x86emu_new leaves the processor at its reset address. These three settings move it to
    // 0100:0000, linear 0x1000, and make data offsets equal linear addresses.
    x86emu_set_seg_register(emu_.get(), emu_->x86.R_CS_SEL, kCodeSegment);
    x86emu_set_seg_register(emu_.get(), emu_->x86.R_DS_SEL, 0);
    emu_->x86.R_EIP = 0;
  }

  void Load(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    // A failed ASSERT returns only from Load; the calling test carries on.
    ASSERT_LE(address + bytes.size(), memory_.size());
    std::copy(bytes.begin(), bytes.end(), memory_.begin() + address);
  }

  // The returned status has X86EMU_RUN_MAX_INSTR set if the budget ended the run, and clear if the
  // code stopped earlier.
  unsigned Run(std::uint64_t instruction_budget) {
    emu_->max_instr = instruction_budget;
    return x86emu_run(emu_.get(), X86EMU_RUN_MAX_INSTR);
  }

  x86emu_t& emu() { return *emu_; }
  const std::vector<PortWrite>& port_writes() const { return port_writes_; }
  std::uint8_t memory(std::uint32_t address) const { return memory_.at(address); }

 private:
  static unsigned Memio(x86emu_t* emu, std::uint32_t address, std::uint32_t* value, unsigned type) {
    return static_cast<GuestMachine*>(emu->_private)->Access(address, value, type);
  }

  unsigned Access(std::uint32_t address, std::uint32_t* value, unsigned type) {
    const unsigned bytes = AccessBytes(type);
    switch (type & ~0xFFu) {
      case X86EMU_MEMIO_O: port_writes_.push_back({address, *value, bytes * 8}); return 0;
      // Shifts the all-ones value down to the width read: 0xFF for a byte, 0xFFFF for a word, all
      // 32 bits for a dword.
      case X86EMU_MEMIO_I: *value = kOpenBus >> (32 - bytes * 8); return 0;
      case X86EMU_MEMIO_W:
        // Stores the low byte first, as x86 does. The bound is tested per byte, so a write across
        // the end of memory keeps the part that fits.
        for (unsigned i = 0; i < bytes && address + i < memory_.size(); i++) {
          memory_[address + i] = static_cast<std::uint8_t>(*value >> (8 * i));
        }
        return 0;
      default:  // read or instruction fetch
        *value = 0;
        for (unsigned i = 0; i < bytes; i++) {
          // Also decided per byte: a dword read at 0xFFFE takes two bytes from memory and 0xFF for
          // the upper two.
          const std::uint32_t byte = address + i < memory_.size() ? memory_[address + i] : 0xFFu;
          *value |= byte << (8 * i);
        }
        return 0;
    }
  }

  struct Done {
    void operator()(x86emu_t* emu) const { x86emu_done(emu); }
  };
  std::unique_ptr<x86emu_t, Done> emu_;
  std::vector<std::uint8_t> memory_ = std::vector<std::uint8_t>(kGuestMemorySize);
  std::vector<PortWrite> port_writes_;
};

// AX becomes 1234h + 1 = 1235h. The store puts 35h at 0x200 and 12h at 0x201, and the port
// receives AL, 35h, as one 8-bit write.
TEST(VendoredEmulator, RealModeCodeReachesRegistersMemoryAndPorts) {
  GuestMachine machine;
  machine.Load(kCodeBase, {
                              0xB8, 0x34, 0x12,  // mov ax, 1234h
                              0x05, 0x01, 0x00,  // add ax, 1
                              0xA3, 0x00, 0x02,  // mov [0200h], ax
                              0xBA, 0x80, 0x00,  // mov dx, 80h
                              0xEE,              // out dx, al
                              0xF4,              // hlt
                          });
  const unsigned status = machine.Run(100);

  EXPECT_EQ(status & X86EMU_RUN_MAX_INSTR, 0u) << "hlt ends the run before the budget";
  EXPECT_EQ(machine.emu().x86.R_AX, 0x1235);
  // The instructions take 3 + 3 + 3 + 3 + 1 + 1 = 14 bytes, and hlt itself counts as consumed.
  EXPECT_EQ(machine.emu().x86.R_IP, 14) << "stopped after hlt";
  // The addition neither carries nor gives zero, and no later instruction here changes the flags.
  EXPECT_EQ(machine.emu().x86.R_FLG & (F_CF | F_ZF), 0u);
  EXPECT_EQ(machine.memory(0x200), 0x35);
  EXPECT_EQ(machine.memory(0x201), 0x12);
  EXPECT_EQ(machine.port_writes(), (std::vector<PortWrite>{{0x80, 0x35, 8}}));
}

TEST(VendoredEmulator, InstructionBudgetStopsAnEndlessLoop) {
  constexpr std::uint64_t kBudget = 1000;
  GuestMachine machine;
  // The displacement FEh is -2, counted from the end of the two-byte jump, so it lands on its own
  // first byte and IP returns to 0.
  machine.Load(kCodeBase, {0xEB, 0xFE});  // jmp $
  const unsigned status = machine.Run(kBudget);

  EXPECT_NE(status & X86EMU_RUN_MAX_INSTR, 0u);
  EXPECT_EQ(machine.emu().x86.R_TSC, kBudget) << "exactly the budget ran";
  EXPECT_EQ(machine.emu().x86.R_IP, 0) << "still on the loop";
}

}  // namespace
