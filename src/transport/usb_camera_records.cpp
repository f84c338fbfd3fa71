#include "transport/usb_camera_records.h"

namespace qpcam {

UsbCameraRecords &UsbRecords() {
  static UsbCameraRecords *records = new UsbCameraRecords();  // never destroyed: late threads read it
  return *records;
}

}  // namespace qpcam
