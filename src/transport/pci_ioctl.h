// The PCI card driver's I/O-control requests and the layouts of their buffers: the one table that
// the PCI transport and every driver module (the simulated card's among them) agree on. All
// buffers are little-endian 32-bit words unless a layout below says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qpcam::pci {

// Buffered-method codes of device type 0x22, any access.
constexpr uint32_t IOCTL_CAM_READ_MAILBOX = 0x222004;
constexpr uint32_t IOCTL_CAM_WRITE_MAILBOX = 0x222008;
constexpr uint32_t IOCTL_CAM_READ_REGISTER = 0x22200C;
constexpr uint32_t IOCTL_CAM_WRITE_REGISTER = 0x222010;
constexpr uint32_t IOCTL_CAM_READ_BYTE = 0x222024;
constexpr uint32_t IOCTL_CAM_WRITE_BYTE = 0x222028;
constexpr uint32_t IOCTL_CAM_READ_BLOCK = 0x22202C;
constexpr uint32_t IOCTL_CAM_WRITE_BLOCK = 0x222030;
constexpr uint32_t IOCTL_CAM_ALLOCATE_DMA = 0x222284;
constexpr uint32_t IOCTL_CAM_FREE_DMA = 0x222288;
constexpr uint32_t IOCTL_CAM_GET_CARD_WORD = 0x222290;
constexpr uint32_t IOCTL_CAM_RESET_COUNTERS = 0x222294;
constexpr uint32_t IOCTL_CAM_GET_DRIVER_VERSION = 0x222298;
constexpr uint32_t IOCTL_CAM_START_ACQUISITION = 0x22229C;
constexpr uint32_t IOCTL_CAM_STOP_ACQUISITION = 0x2222A0;
constexpr uint32_t IOCTL_CAM_GET_STATUS = 0x2222A4;
constexpr uint32_t IOCTL_CAM_OUTPORT = 0x2222A8;
constexpr uint32_t IOCTL_CAM_OUTPORTB = 0x2222AC;
constexpr uint32_t IOCTL_CAM_INPORT = 0x2222B0;
constexpr uint32_t IOCTL_CAM_INPORTB = 0x2222B4;
constexpr uint32_t IOCTL_CAM_MAP_BUFFER = 0x2222B8;
constexpr uint32_t IOCTL_CAM_RESET_DRIVER = 0x2222CC;
constexpr uint32_t IOCTL_CAM_SET_ACQUISITION_PARAMETERS = 0x2222D0;
constexpr uint32_t IOCTL_CAM_SET_HEAD_TYPE = 0x2222D4;
constexpr uint32_t IOCTL_CAM_SET_TRIGGER_MODE = 0x2222D8;
constexpr uint32_t IOCTL_CAM_SET_CARD_VALUES = 0x2222E0;
constexpr uint32_t IOCTL_CAM_CONFIGURE = 0x2222E4;
constexpr uint32_t IOCTL_CAM_REGISTER_EVENTS = 0x2222E8;
constexpr uint32_t IOCTL_CAM_GET_PROGRESS = 0x2222EC;
constexpr uint32_t IOCTL_CAM_GET_ERROR = 0x2222F0;
constexpr uint32_t IOCTL_CAM_NEXT_GATE_STEP = 0x2222F4;
constexpr uint32_t IOCTL_CAM_LOCK_IMAGE_BUFFER = 0x2222F8;
constexpr uint32_t IOCTL_CAM_SET_NEXT_ADDRESS = 0x2222FC;
constexpr uint32_t IOCTL_CAM_SET_USER_EVENT = 0x222300;
constexpr uint32_t IOCTL_CAM_SET_STORAGE_MODE = 0x222304;
constexpr uint32_t IOCTL_CAM_UNMAP_PHYSICAL = 0x222308;
constexpr uint32_t IOCTL_CAM_GET_ACTIVE_DMA_HALF = 0x22230C;
constexpr uint32_t IOCTL_CAM_GET_LOCATION = 0x222310;
constexpr uint32_t IOCTL_CAM_GET_BOARD_TYPE = 0x222314;
constexpr uint32_t IOCTL_CAM_GET_CAMERA_EVENT = 0x222318;
constexpr uint32_t IOCTL_CAM_SET_CAMERA_STATUS_ENABLE = 0x22231C;

// Operation registers (IOCTL_CAM_READ_REGISTER / IOCTL_CAM_WRITE_REGISTER take their index).
constexpr uint32_t kOutgoingMailboxFirst = 0;  // outgoing mailbox n at index n - 1
constexpr uint32_t kIncomingMailboxFirst = 4;  // incoming mailbox n at index n + 3
constexpr uint32_t kRegMailboxStatus = 13;
constexpr uint32_t kRegInterruptControl = 14;
constexpr uint32_t kRegMasterControl = 15;
constexpr uint32_t kRegHandshake = 16;  // board types 1 and 2 only
constexpr uint32_t kRegisterCount = 17;

// Register 13: a nibble per mailbox, non-zero while the card has not taken an outgoing value or
// while an incoming value waits.
constexpr uint32_t OutgoingNibble(uint32_t mailbox) { return 0xFu << (4 * (mailbox - 1)); }
constexpr uint32_t IncomingNibble(uint32_t mailbox) { return 0xFu << (4 * mailbox + 12); }
constexpr uint32_t kAllOutgoing = 0x0000FFFFu;
constexpr uint32_t kAllIncoming = 0xFFFF0000u;

// Register 15 bits the resets and the transfer switch use.
constexpr uint32_t kMasterResetBits = 0x0F000000u;
constexpr uint32_t kMasterResetKeep = 0xF0FFFBFFu;
constexpr uint32_t kMailboxResetBits = 0x0E000000u;
constexpr uint32_t kMailboxResetKeep = 0xF1FFFFFFu;
constexpr uint32_t kMasterTransferBit = 0x400u;
// Register 14: the transfer interrupts.
constexpr uint32_t kInterruptTransferKeep = 0xFFFF2FEFu;
constexpr uint32_t kInterruptTransferBit = 0x1000u;

// IOCTL_CAM_REGISTER_EVENTS input: the handles (64-bit values) of the thread's ten events.
constexpr size_t kRegisterEventsSize = 120;
constexpr size_t kRegisterEventsFirstFour = 0;  // events 0 to 3
constexpr size_t kRegisterEventsCount = 32;     // 32-bit count, 10
constexpr size_t kRegisterEventsAll = 40;       // events 0 to 9
constexpr uint32_t kDriverEventCount = 10;

// IOCTL_CAM_GET_PROGRESS output: five words.
constexpr size_t kProgressWords = 5;
enum ProgressWord : size_t {
  kProgressUnused = 0,
  kProgressImage = 1,         // image number within the series
  kProgressAccumulation = 2,  // accumulations done in the current image; 0 at an image boundary
  kProgressFrames = 3,        // running frame count
  kProgressLevel = 4,         // low 24 bits: the pixel level the saturation test compares
};
constexpr uint32_t kProgressLevelMask = 0x00FFFFFFu;

// IOCTL_CAM_SET_NEXT_ADDRESS input: a 64-bit address and five words.
constexpr size_t kNextAddressSize = 28;
// IOCTL_CAM_MAP_BUFFER input: a 64-bit address, the pixel count and the byte count.
constexpr size_t kMapBufferSize = 16;
// IOCTL_CAM_GET_LOCATION output: bus, slot, then device (high half) and function (low half).
constexpr size_t kLocationSize = 12;
// IOCTL_CAM_SET_ACQUISITION_PARAMETERS input: parameter words 0 to 5 and 7.
constexpr size_t kAcquisitionParameterWords = 7;
// IOCTL_CAM_LOCK_IMAGE_BUFFER input (buffer, bytes, pages) and output: the locked chunk's bus
// address and length.
constexpr size_t kLockInputWords = 3;
constexpr size_t kLockOutputSize = 8;
// The pages of a DMA page table.
constexpr uint32_t kDmaPageBytes = 4096;

}  // namespace qpcam::pci
