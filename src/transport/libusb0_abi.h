// The binary interface of libusb 0.1 as this project uses it: the records its bus list is made of and
// the signatures of the entry points resolved by name. Written for this project from the interface's
// documented layout (Linux builds: a path field of 4,097 bytes); only the fields in use are named.
#pragma once

#include <cstdint>

namespace qpcam::libusb0 {

constexpr int kPathMax = 4097;

struct EndpointDescriptor {
  uint8_t bLength;
  uint8_t bDescriptorType;
  uint8_t bEndpointAddress;
  uint8_t bmAttributes;  // 2: bulk
  uint16_t wMaxPacketSize;
  uint8_t bInterval;
  uint8_t bRefresh;
  uint8_t bSynchAddress;
  unsigned char *extra;
  int extralen;
};

struct InterfaceDescriptor {
  uint8_t bLength;
  uint8_t bDescriptorType;
  uint8_t bInterfaceNumber;
  uint8_t bAlternateSetting;
  uint8_t bNumEndpoints;
  uint8_t bInterfaceClass;
  uint8_t bInterfaceSubClass;
  uint8_t bInterfaceProtocol;
  uint8_t iInterface;
  EndpointDescriptor *endpoint;
  unsigned char *extra;
  int extralen;
};

struct Interface {
  InterfaceDescriptor *altsetting;
  int num_altsetting;
};

struct ConfigDescriptor {
  uint8_t bLength;
  uint8_t bDescriptorType;
  uint16_t wTotalLength;
  uint8_t bNumInterfaces;
  uint8_t bConfigurationValue;
  uint8_t iConfiguration;
  uint8_t bmAttributes;
  uint8_t MaxPower;
  Interface *interface;
  unsigned char *extra;
  int extralen;
};

struct DeviceDescriptor {
  uint8_t bLength;
  uint8_t bDescriptorType;
  uint16_t bcdUSB;
  uint8_t bDeviceClass;
  uint8_t bDeviceSubClass;
  uint8_t bDeviceProtocol;
  uint8_t bMaxPacketSize0;
  uint16_t idVendor;
  uint16_t idProduct;
  uint16_t bcdDevice;
  uint8_t iManufacturer;
  uint8_t iProduct;
  uint8_t iSerialNumber;
  uint8_t bNumConfigurations;
};
static_assert(sizeof(DeviceDescriptor) == 18);

struct Bus;

struct Device {
  Device *next;
  Device *prev;
  char filename[kPathMax];
  Bus *bus;
  DeviceDescriptor descriptor;
  ConfigDescriptor *config;
  void *dev;
  uint8_t devnum;
  unsigned char num_children;
  Device **children;
};

struct Bus {
  Bus *next;
  Bus *prev;
  char dirname[kPathMax];
  Device *devices;
  uint32_t location;
  Device *root_dev;
};

struct DevHandle;  // opaque

struct Version {
  struct {
    int major, minor, micro, nano;
  } dll, driver;
};

using InitFn = void (*)();
using FindFn = int (*)();
using GetBussesFn = Bus *(*)();
using OpenFn = DevHandle *(*)(Device *);
using CloseFn = int (*)(DevHandle *);
using DeviceFn = Device *(*)(DevHandle *);
using IntArgFn = int (*)(DevHandle *, int);  // set_configuration, claim and release_interface
using ControlMsgFn = int (*)(DevHandle *, int requestType, int request, int value, int index, char *bytes,
                             int size, int timeout);
using TransferFn = int (*)(DevHandle *, int endpoint, char *bytes, int size, int timeout);
using GetDescriptorFn = int (*)(DevHandle *, unsigned char type, unsigned char index, void *buffer, int size);
using ResetFn = int (*)(DevHandle *);
using GetVersionFn = Version *(*)();

// Results the transfers report (negative error numbers of the library's platform).
constexpr int kTimedOut = -116;
constexpr int kTimedOutHere = -110;  // the same time-out as this platform numbers it
constexpr int kIoError = -5;

}  // namespace qpcam::libusb0
