// Temperature and cooling: the cooler's set point (with the optional ramp), its sensors and status,
// the conversions between raw values and degrees per product, and the head's independent
// temperature device. The cooler is driven by controller commands on heads without the FPGA
// register file, by an 8-bit DAC and ADC on device 76, by the 12-bit controller of ProductID 15
// (devices 96 and 80), by the 16-bit DAC and ADC of ProductIDs 17, 18 and 26 (device 65; 20 or 24),
// or by the temperature device. Every sensor and cooler transfer runs under the camera's
// temperature lock (callers hold ApiLock; the lock order is ApiLock, temperature, command lock).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "controller/i2c_equation.h"
#include "controller/micro.h"
#include "controller/micro_i2c.h"
#include "controller/temperature_device.h"
#include "controller/value_converter.h"
#include "core/log.h"
#include "core/nivra_exception.h"
#include "platform/host_events.h"
#include "transport/device.h"

namespace qpcam {

namespace {

// A set point of -999 means "cooler off" and is exempt from the limit checks. SetTemperatureValue
// compares with it exactly, so a ramp step that overwrites it turns the request into an ordinary
// set point.
constexpr int32_t kCoolerOff = -999;
// GetTemperature leaves this value in its output when no reading came through. It is assigned and
// not computed, so the exact float comparison in GetTemperatureStatus holds.
constexpr float kNoReading = -999.0f;

constexpr uint8_t kAdc8 = 76;
constexpr uint8_t kCooler12Write = 96;
constexpr uint8_t kCooler12Read = 80;
constexpr uint8_t kCooler16Dac = 65;
constexpr uint8_t kAdc16TumaZelto = 20;
constexpr uint8_t kAdc16 = 24;
constexpr uint8_t kCooler16Command = 48;
constexpr uint8_t kIndependentSensor = 24;
constexpr uint8_t kIndependentSensorConfiguration = 136;
constexpr uint8_t kIndependentSetPointDac = 65;
constexpr uint8_t kIndependentSetPointCommand = 48;

constexpr uint32_t kOpSetTemperature = 16;
constexpr uint32_t kOpGetTemperature = 17;
constexpr uint32_t kOpTemperatureRamp = 33;

// The 8-bit ADC's registers: sensor (also the cooler DAC), cooler drive, two supply readings.
uint8_t Adc8Register(uint32_t productId, uint8_t index) { return static_cast<uint8_t>((productId > 12 ? 200 : 64) + index); }

// A conversion line of the head's record: a slope, and both finite.
bool UsableLine(float scale, float offset) { return scale != 0.0f && std::isfinite(scale) && std::isfinite(offset); }

// The 8-bit cooler DAC's value: degrees become codes that keep to the DAC's range.
uint8_t DacByte(double value) { return static_cast<uint8_t>(std::clamp(std::trunc(value), 0.0, 255.0)); }

}  // namespace

// Solves the thermistor's beta equation for temperature. The quotient reduces to r = 48000 * raw /
// (255 - raw), taken relative to 2200 at 298 K with a beta of 3950. Raw 11 gives r of about 2164
// and so about 25.4 degrees. SetTemperatureValue holds the inverse for ProductID 13, so the
// constants of both must change together.
float Micro::ConvertThermistorReading(uint32_t raw) {
  const double r = raw;
  const double numerator = 120000.0 * r;
  const double denominator = std::exp(-13.2550335) * 2200.0 * (637.5 - 2.5 * r);
  // Raw 0 makes the numerator zero, raw 255 makes the denominator zero and larger values make it
  // negative. None of these has a usable logarithm, so they give -273.
  if (!(numerator > 0.0) || !(denominator > 0.0)) return -273.0f;
  return static_cast<float>(3950.0 / std::log(numerator / denominator) - 273.0);
}

// Rounds by printing with temperatureDecimals decimals and parsing the text back: 21.46 with one
// decimal becomes 21.5. Both steps go through the C library under the same locale, so the decimal
// separator matches.
float Micro::RoundTemperature(double celsius) const {
  // Room for every double with 255 decimals.
  char text[1024];
  // The minimum width of 3 may put spaces in front of a short number; strtod skips them.
  std::snprintf(text, sizeof text, "%3.*f", static_cast<int>(temperatureDecimals), celsius);
  return static_cast<float>(std::strtod(text, nullptr));
}

// Picks the formula by sensor type, product and head version, and the first match wins.
// SetTemperatureValue and ConvertTemperatureToDAC hold the formulas for the opposite direction, so
// a changed constant here usually needs its counterpart changed there.
float Micro::ConvertRawToTemperature(uint32_t raw) const {
  const uint32_t id = GetProductID();
  const double offset = temperatureOffset;
  if (monoSensor && headModel.find("MONO") != std::string::npos) {
    // The curve reaches about -19.5 degrees at raw 88, and larger values are held at -20.
    if (raw > 88) return -20.0f;
    // The logarithm of 0 does not exist, so raw 0 gets the value of raw 1, where the logarithm is
    // 0.
    if (raw == 0) return 119.19544f;
    return static_cast<float>(119.19544 - std::log(static_cast<double>(raw)) * 30.97691);
  }
  if (id == 13 && headVersion >= 24) return static_cast<float>(ConvertThermistorReading(raw) + offset);
  // Raw 46 stands for the offset itself. With an offset of 0, a set point of -20 is written as 46
  // + 27.14, cut to 73, and raw 73 reads back as about -19.9.
  if (id == 14) return static_cast<float>(offset - (static_cast<double>(raw) - 46.0) / 1.357);
  if (!monoSensor) {
    if (id == 7 || id == 8) return static_cast<float>((static_cast<double>(raw) - 153.56) / -3.4222);
    if (id == 15) {
      // The 12-bit value counts about 0.0806 kelvin per step, so raw 3389 gives 273.11 K, or about
      // -0.05 degrees.
      if (GetTemperatureDACBits() == 12) return static_cast<float>(raw * 0.8058608 / 10.0 - 273.16);
      return static_cast<float>(27.0 - raw / 1.53 + offset);
    }
    if (products::IsProductID17or18or26(id))
      return RoundTemperature(static_cast<double>(raw) * rawTemperatureScale + rawTemperatureOffset);
  }
  // Also reached by mono sensors of the products handled in the block above, because that block is
  // skipped when monoSensor is set.
  return static_cast<float>(26.54 - raw * 0.649 + offset);
}

// Turns degrees into a DAC word for the 12-bit and 16-bit coolers, cut to a whole number and held
// between 0 and the DAC's largest code. Products without a formula here give 0.
uint32_t Micro::ConvertTemperatureToDAC(float celsius) const {
  const uint32_t bits = GetTemperatureDACBits();
  // The shift is done in 64 bits so that a width of 32 does not overflow. 12 bits give 4095, 16
  // bits give 65535, and a width of 0 leaves 0 as the sole result.
  const double top = bits == 0 ? 0.0 : static_cast<double>((uint64_t{1} << std::min<uint32_t>(bits, 32)) - 1);
  const uint32_t id = GetProductID();
  double v = 0.0;
  // Inverse of the 12-bit reading: -20 degrees is 253.16 K, which gives 3141.48 and is cut to
  // 3141.
  if (id == 15) v = (celsius + 273.16) * 10.0 / 0.8058608;
  else if (products::IsProductID17or18or26(id)) v = (celsius - temperatureDacOffset) / temperatureDacScale;
  v = std::trunc(v);
  // A line without slope gives no value: it counts as the coldest end.
  if (std::isnan(v) || v < 0.0) return 0;
  return static_cast<uint32_t>(std::min(v, top));
}

// Carries one 12-bit word in the direction given by write: value is the input of a write and the
// output of a read. Products other than 15 and selects other than 0 are refused before any
// transfer.
uint32_t Micro::TransferCoolerData12Bit(uint32_t select, bool write, uint16_t &value) {
  if (GetProductID() != 15) return RC_I2C_TRANSFER_ERROR;
  std::lock_guard<TCriticalSection> lock(TemperatureLock(static_cast<uint32_t>(cameraIndex)));
  if (select != 0) return RC_I2C_TRANSFER_ERROR;
  if (write) {
    // The high four bits travel first, in the low half of their byte: 3389 (0xD3D) goes out as
    // 0x0D, 0x3D. The read below joins the two bytes the same way.
    const uint8_t block[2] = {static_cast<uint8_t>((value >> 8) & 15), static_cast<uint8_t>(value & 0xFF)};
    return I2CBurstWrite(kCooler12Write, 2, block);
  }
  const uint8_t pointer = 0;
  I2CBurstWrite(kCooler12Read, 1, &pointer);
  uint8_t bytes[2] = {0, 0};
  const uint32_t status = I2CBurstRead(kCooler12Read, 2, bytes);
  // The value is assigned even when the read failed, so a caller must check the status before
  // using it.
  value = static_cast<uint16_t>((bytes[0] & 15) * 256 + bytes[1]);
  return status;
}

// Writes go to the DAC as a command byte followed by the word, high byte first. Reads come from a
// separate ADC whose address depends on the product, and select sets both the number of bytes read
// and the wait between the two reads.
uint32_t Micro::TransferCoolerData16Bit(uint32_t select, bool write, uint16_t &value) {
  const uint32_t id = GetProductID();
  if (!products::IsProductID17or18or26(id)) return RC_I2C_TRANSFER_ERROR;
  std::lock_guard<TCriticalSection> lock(TemperatureLock(static_cast<uint32_t>(cameraIndex)));
  if (write) {
    if (select != 0) return RC_I2C_TRANSFER_ERROR;
    const uint8_t block[3] = {kCooler16Command, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)};
    return I2CBurstWrite(kCooler16Dac, 3, block);
  }
  // The ADC answers at most this many bytes (select 0 and 1 are its channels).
  constexpr uint32_t kMaxBytes = 16;
  const uint32_t n = select + 2;
  // The byte count grows with select, so this check keeps the burst inside the local buffer:
  // select 14 is the largest ordinary value that fits.
  if (n > kMaxBytes) return RC_I2C_TRANSFER_ERROR;
  const uint8_t device = products::IsProductID17or18(id) ? kAdc16TumaZelto : kAdc16;
  uint8_t bytes[kMaxBytes] = {};
  uint32_t status = I2CBurstRead(device, n, bytes);
  if (status != RC_SUCCESS) return status;
  // The ADC is read twice with a pause of 33 ms plus select between the reads, and the second
  // answer is the one returned. A failed first read ends the call before the pause and leaves
  // value untouched.
  DelayMilliseconds(static_cast<float>(select + 33));
  status = I2CBurstRead(device, n, bytes);
  value = static_cast<uint16_t>(bytes[0] * 256u + bytes[1]);
  return status;
}

uint32_t Micro::SetTemperature(int32_t celsius) { return SetTemperatureValue(celsius, true); }

// Goes without the ramp because the ramp reads the temperature first, and GetTemperature itself
// calls this method on over-temperature. With the ramp the two would call each other.
uint32_t Micro::SwitchCoolerOffNow() { return SetTemperatureValue(kCoolerOff, false); }

// Checks the request, stores it, optionally shortens it to one ramp step, switches the cooler
// enable register, then writes the set point through the path the head has. From the ramp on, t
// says whether the cooler is to be off, while setValue is the temperature actually written.
uint32_t Micro::SetTemperatureValue(int32_t t, bool useRamp) {
  const int32_t upper = upperTemperatureLimit, lower = lowerTemperatureLimit;
  // A refused set point changes nothing: neither the stored set point nor the cooler.
  if (t != kCoolerOff && (t > upper || t < lower)) return RC_TEMP_OUT_OF_RANGE;

  // A 16-bit DAC head whose record gives no line cannot turn degrees into a DAC word: its cooler
  // is refused rather than driven to a word that means nothing.
  if (t != kCoolerOff && fpgaHead && !temperatureDevice_ && GetTemperatureDACBits() == 16 &&
      !UsableLine(temperatureDacScale, temperatureDacOffset)) {
    LOG_ERROR("Micro::SetTemperature - camera %d: the head's record has no set-point line", cameraIndex);
    return RC_I2C_TRANSFER_ERROR;
  }

  if (!fpgaHead) {
    // Command heads map the set point onto 0..255 between the limits, which needs two limits.
    if (t != kCoolerOff && upper == lower) return RC_TEMP_OUT_OF_RANGE;
    coolerSetPoint = t;
    // The upper limit maps to 0 and the lower to 255, while 999 lies outside that range and means
    // off. With limits 20 and -80, a set point of -20 gives 40 * 255 / 100 = 102, which
    // GetTemperature turns back into -20.
    const uint32_t v = t == kCoolerOff ? 999u : static_cast<uint32_t>((upper - t) * 255 / (upper - lower));
    MicroReply reply;
    return SendCommand(MicroCommand{kOpSetTemperature, v, 0, 0}, reply);
  }

  // Keeps the requested target and not the ramp step chosen below. It is stored before the
  // transfer, so it stays changed when the write fails.
  coolerSetPoint = t;
  bool coolerOff = false;
  int32_t setValue = t;
  if (!useRamp || !temperatureRampEnabled) {
    coolerOff = t == kCoolerOff;
  } else {
    float current = 0.0f;
    // Cleared just before the reading so that a flag left by an earlier reading cannot refuse this
    // request.
    overTemperatureSwitchOff_ = false;
    GetTemperature(current);
    // The reading found the head over-temperature and switched the cooler off: it stays off.
    if (overTemperatureSwitchOff_) return RC_TEMP_COOLER_OFF;
    const double c = current, s = temperatureRampStep;
    const double ramp = rampTemperature;
    if (t == kCoolerOff) {
      // The cooler may go off once one more step would reach the ramp temperature; below that the
      // head is first warmed by a step. With step 10, ramp temperature 0 and a reading of -35, the
      // set point becomes -25 and the cooler stays on.
      if (c + s >= ramp) {
        coolerOff = true;
      } else {
        // Overwriting t makes the code below treat this as a normal set point instead of the off
        // case. One call makes one step, so a further off request is needed to continue.
        t = static_cast<int32_t>(std::trunc(c + s));
        setValue = t;
      }
    } else if (t > c + s) {
      // Warming is limited while the next step stays below the ramp temperature; from there on the
      // target is written directly. A reading of -35 with step 10 gives trunc(-24.5) = -24.
      if (c + s < ramp) setValue = static_cast<int32_t>(std::trunc(c + s + 0.5));
    } else if (t < c - s) {
      // Cooling goes straight to the ramp temperature while a step would still end above it and
      // the target lies below it; otherwise it goes by steps. With step 10, ramp temperature 0 and
      // target -40, a reading of 25 writes 0, and a later reading of 0 writes trunc(-10.5) = -10.
      setValue = (c - s <= ramp || t >= ramp) ? static_cast<int32_t>(std::trunc(c - s - 0.5)) : rampTemperature;
    }
  }

  const uint32_t id = GetProductID();
  // The register takes 1 for off and 0 for on, the same sense in which IsCoolerOn reads the status
  // byte. ProductIDs 17 and 18 are left out, and IsCoolerOn reports them as on without reading
  // anything.
  if (id != 17 && id != 18) WriteCoolerEnableRegister(coolerOff ? 1 : 0);

  if (temperatureDevice_) {
    // The temperature device has no separate off word here: off is written as the upper limit, the
    // warmest set point allowed.
    const double point = t == kCoolerOff ? static_cast<double>(upper) : static_cast<double>(setValue);
    return temperatureDevice_->WriteSetPoint(point) == 0 ? RC_SUCCESS : RC_I2C_TRANSFER_ERROR;
  }

  const uint32_t bits = GetTemperatureDACBits();
  // Starts as all ones for the DAC's width, which is what the 12-bit cooler gets for off. The
  // 8-bit path uses b instead, where off stays 0.
  uint16_t word = static_cast<uint16_t>(bits >= 16 ? 0xFFFF : (1u << bits) - 1);
  uint8_t b = 0;
  if (t == kCoolerOff) {
    if (id == 17 || id == 18) word = 0;
    // ProductID 26 parks its DAC at the top of the range rather than at all ones, which its line
    // reads as hundreds of degrees.
    else if (bits == 16 && UsableLine(temperatureDacScale, temperatureDacOffset))
      word = static_cast<uint16_t>(ConvertTemperatureToDAC(static_cast<float>(upper - temperatureOffset)));
  } else {
    // The offset that ConvertRawToTemperature adds to a reading is taken away here, so that sensor
    // and set point share one scale.
    const double temp = static_cast<double>(setValue) - temperatureOffset;
    if (id == 15) {
      if (bits == 12) word = static_cast<uint16_t>(ConvertTemperatureToDAC(static_cast<float>(temp)));
      else b = DacByte((27.0 - temp) * 1.53);
    } else if (products::IsProductID17or18or26(id)) {
      word = static_cast<uint16_t>(ConvertTemperatureToDAC(static_cast<float>(temp)));
    } else if (!IsNotMonoHead()) {
      // These heads get one fixed code, whatever temperature was asked for.
      b = 239;
    } else if (id == 13 && headVersion >= 24) {
      // Inverse of ConvertThermistorReading, where 0.0033557047 is 1/298. At 25 degrees r is 2200,
      // and 2200 * 255 / 50200 + 0.5 = 11.7 is cut to code 11.
      const double r = std::exp((1.0 / (temp + 273.0) - 0.0033557047) * 3950.0) * 2200.0;
      b = DacByte(r * 255.0 / (r + 48000.0) + 0.5);
    } else if (id == 14) {
      b = DacByte(46.0 - temp * 1.357);
    } else if (monoSensor) {
      b = DacByte((26.54 - temp) / 0.649 + 3.5);
    } else if (id == 7 || id == 8) {
      // Uses setValue without the offset, because the reading formula of these products adds none.
      // A set point of -20 gives 222.004, cut to 222, which reads back as -20.
      b = DacByte(153.56 - setValue * 3.4222);
    } else if (isUSB) {
      b = DacByte((26.54 - temp) / 0.649 + 3.5);
    } else {
      double a = 4.0;
      // Very cold set points on this model get more codes added than the usual 4: -70 gives
      // trunc(5.1) = 5 and -80 gives trunc(7.1) = 7.
      if (headModel.find("6285") != std::string::npos && setValue < -69) a = std::trunc(3.1 - (setValue + 60) * 0.2);
      b = DacByte(std::trunc((26.54 - temp) / 0.649 + 0.5) + a);
    }
  }

  if (bits == 12) return TransferCoolerData12Bit(0, true, word);
  if (bits == 16) return TransferCoolerData16Bit(0, true, word);
  uint32_t status = RC_I2C_TRANSFER_ERROR;
  {
    std::lock_guard<TCriticalSection> lock(TemperatureLock(static_cast<uint32_t>(cameraIndex)));
    status = I2CWrite(kAdc8, Adc8Register(id, 0), b);
  }
  // The lock's block has ended by now, so this call runs without the temperature lock held by this
  // method. It gets the value written, which may be a ramp step, and runs whether or not the write
  // succeeded.
  if (device()) device()->SetTemperatureSetPoint(setValue, -20);
  return status;
}

// Stores the ramp settings that SetTemperatureValue uses on FPGA heads, where nothing is sent.
// Command heads receive them scaled in a command.
uint32_t Micro::SetTemperatureControl(float step, int32_t ramp, uint8_t enable) {
  const int32_t upper = upperTemperatureLimit, lower = lowerTemperatureLimit;
  // Command heads map the ramp temperature onto 0..255 between the limits, which needs two limits.
  if (!fpgaHead && upper == lower) return RC_TEMP_OUT_OF_RANGE;
  temperatureRampEnabled = enable;
  // The comparison also fails for NaN, so a step outside 1 to 100 or not a number becomes 10. That
  // keeps the division below away from zero.
  temperatureRampStep = (step >= 1.0f && step <= 100.0f) ? step : 10.0f;
  rampTemperature = ramp;
  if (fpgaHead) return RC_SUCCESS;
  // The rate falls as the step grows: a step of 10 gives 2000000, 1 gives 20000000 and 100 gives
  // 200000.
  const uint32_t rate = static_cast<uint32_t>(std::trunc(10.0 / temperatureRampStep * 2000000.0));
  // Same scale as the set point: with limits 20 and -80, a ramp temperature of 0 gives 51. Outside
  // the limits 0 is sent, the code of the upper limit, which also keeps a negative number out of
  // the unsigned value.
  const uint32_t scaled = (ramp > upper || ramp < lower) ? 0u : static_cast<uint32_t>((upper - ramp) * 255 / (upper - lower));
  MicroReply reply;
  return SendCommand(MicroCommand{kOpTemperatureRamp, rate, scaled, 0}, reply);
}

// Command heads answer whether the set point is reached. FPGA heads return temperatureStatus even
// when the reading failed, so a caller must recognise a missing reading by celsius being -999.
uint32_t Micro::GetTemperature(float &celsius) {
  if (!fpgaHead) {
    MicroReply reply;
    const uint32_t status = SendCommand(MicroCommand{kOpGetTemperature, 0, 0, 0}, reply);
    if (status == RC_SUCCESS && reply.value1 < 256) {
      const int32_t upper = upperTemperatureLimit, lower = lowerTemperatureLimit;
      celsius = static_cast<float>(upper - (upper - lower) * (reply.value1 / 255.0));
      // The difference is cut toward zero before the comparison, so the accepted band is wider
      // than it looks: 3.9 degrees above the set point still counts as stabilized, 4.0 does not.
      const double difference = std::trunc(static_cast<double>(celsius) - coolerSetPoint);
      return (difference >= -2.0 && difference <= 3.0) ? RC_TEMP_STABILIZED : RC_TEMP_NOT_REACHED;
    }
    celsius = kNoReading;
    return RC_TEMP_COOLER_OFF;
  }

  celsius = kNoReading;
  uint32_t overTemperature = 0;
  ReadOverTemperatureFlag(overTemperature);
  if (overTemperature) {
    LOG_WARN("Micro::GetTemperature - camera %d reports over-temperature; the cooler is switched off", cameraIndex);
    SwitchCoolerOffNow();
    // Tells a ramp in SetTemperatureValue, which may have asked for this reading, to stop instead
    // of writing a new set point over the switched-off cooler. The output stays at -999 in this
    // case.
    overTemperatureSwitchOff_ = true;
    if (overTemperatureEvent) platform::SetHostEvent(overTemperatureEvent);
    return temperatureStatus;
  }
  if (temperatureDevice_) {
    double value = 0.0;
    if (temperatureDevice_->ReadTemperature(value) == 0) celsius = RoundTemperature(value);
    return temperatureStatus;
  }
  const uint32_t bits = GetTemperatureDACBits();
  if (bits == 12 || bits == 16) {
    uint16_t raw = 0;
    const uint32_t status = bits == 12 ? TransferCoolerData12Bit(0, false, raw) : TransferCoolerData16Bit(0, false, raw);
    // Without the record's line the raw value says nothing: no reading.
    if (status == RC_SUCCESS && (bits == 12 || UsableLine(rawTemperatureScale, rawTemperatureOffset)))
      celsius = ConvertRawToTemperature(raw);
    return temperatureStatus;
  }
  const uint8_t reg = Adc8Register(GetProductID(), 0);
  uint8_t raw = 0;
  uint32_t status = RC_SUCCESS;
  {
    std::lock_guard<TCriticalSection> lock(TemperatureLock(static_cast<uint32_t>(cameraIndex)));
    // Both reads share one hold of the lock, so no other transfer under that lock can come between
    // them.
    status = I2CRead(kAdc8, reg, &raw);
    // The ADC answers a reading on the second look.
    if (status == RC_SUCCESS) status = I2CRead(kAdc8, reg, &raw);
  }
  if (status == RC_SUCCESS) celsius = ConvertRawToTemperature(raw);
  return temperatureStatus;
}

// Fills up to four readings, depending on the head. They start at 0, so whatever a head does not
// supply stays 0, while a missing sensor reading from GetTemperature shows as -999.
uint32_t Micro::GetTemperatureStatus(float &sensor, float &second, float &third, float &fourth) {
  sensor = second = third = fourth = 0.0f;
  if (temperatureDevice_) {
    const uint32_t status = GetTemperature(sensor);
    double value = 0.0;
    if (temperatureDevice_->ReadAuxiliary(value) == 0) second = RoundTemperature(value);
    return status;
  }
  const uint32_t bits = GetTemperatureDACBits();
  if (bits == 8) {
    const uint32_t id = GetProductID();
    uint8_t raw[4] = {};
    std::lock_guard<TCriticalSection> lock(TemperatureLock(static_cast<uint32_t>(cameraIndex)));
    for (uint8_t i = 0; i < 4; ++i) {
      for (int look = 0; look < 2; ++look) {
        const uint32_t status = I2CRead(kAdc8, Adc8Register(id, i), &raw[i]);
        // The outputs are converted after the loop, so a failure at one register leaves the four
        // of them at 0 instead of partly filled.
        if (status != RC_SUCCESS) return status;
      }
    }
    sensor = ConvertRawToTemperature(raw[0]);
    second = ConvertRawToTemperature(raw[1]);
    third = static_cast<float>((raw[2] * 0.0098 - 0.395) / 0.0062);
    fourth = static_cast<float>(raw[3] * 0.03);
    return RC_SUCCESS;
  }
  const uint32_t status = GetTemperature(sensor);
  if (sensor == kNoReading) return status;
  // The 12-bit controller has no second channel, so the call reports an error although sensor
  // already holds its reading.
  if (bits == 12) return RC_I2C_TRANSFER_ERROR;
  if (bits == 16) {
    uint16_t raw = 0;
    const uint32_t read = TransferCoolerData16Bit(1, false, raw);
    if (read != RC_SUCCESS) return read;
    second = ConvertRawToTemperature(raw);
    return status;
  }
  second = ConvertRawToTemperature(bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1);
  return status;
}

// Chooses its evidence by head: a fixed answer, the status byte, the temperature device or the
// ADC's drive register. When a read fails, on stays 0 and the status carries the failure.
uint32_t Micro::IsCoolerOn(uint32_t &on) {
  on = 0;
  const uint32_t id = GetProductID();
  if (id == 17 || id == 18) {
    on = 1;
    return RC_SUCCESS;
  }
  if (products::IsProductIDIn13_14_15_21_22_26(id)) {
    uint32_t coolerOff = 1;
    const uint32_t status = ReadCoolerStatusByte(coolerOff);
    if (status != RC_SUCCESS) return status;
    on = coolerOff == 0 ? 1 : 0;
    return RC_SUCCESS;
  }
  if (temperatureDevice_) {
    double value = 0.0;
    if (temperatureDevice_->ReadAuxiliary(value) != 0) return RC_I2C_TRANSFER_ERROR;
    // Off is written to this device as the upper limit, so a value that reaches the limit counts
    // as off and one below it as on.
    on = upperTemperatureLimit > value ? 1 : 0;
    return RC_SUCCESS;
  }
  if (GetTemperatureDACBits() <= 8) {
    const uint8_t reg = Adc8Register(id, 1);
    uint8_t value = 0;
    std::lock_guard<TCriticalSection> lock(TemperatureLock(static_cast<uint32_t>(cameraIndex)));
    uint32_t status = I2CRead(kAdc8, reg, &value);
    if (status == RC_SUCCESS) status = I2CRead(kAdc8, reg, &value);
    if (status != RC_SUCCESS) return status;
    // Drive readings of 0 and 1 count as off.
    on = value > 1 ? 1 : 0;
    return RC_SUCCESS;
  }
  return RC_I2C_TRANSFER_ERROR;
}

// Both lines are given in degrees per count: a reading is raw * getScale + getOffset, and a set
// point becomes (celsius - setOffset) / setScale. The fields must be stored before the last call,
// which reads them.
void Micro::SetTemperatureConversion(float getScale, float getOffset, float setScale, float setOffset,
                                     uint8_t decimals) {
  rawTemperatureScale = getScale;
  rawTemperatureOffset = getOffset;
  temperatureDacScale = setScale;
  temperatureDacOffset = setOffset;
  temperatureDecimals = decimals;
  ApplyTemperatureDeviceLines();
}

// Called when the record's lines arrive and when the device is created, so the two may come in
// either order. Before the device exists the equations are null and nothing happens, and an
// unusable line leaves the equation as it was.
void Micro::ApplyTemperatureDeviceLines() {
  // The independent device converts through the record's lines where the record gives them: its
  // raw counts start below 0 degrees, which a line through 0 could never set or read.
  auto *read = dynamic_cast<TEquationLinear *>(temperatureReadEquation_.get());
  auto *write = dynamic_cast<TEquationLinear *>(temperatureWriteEquation_.get());
  if (read && UsableLine(rawTemperatureScale, rawTemperatureOffset)) read->SetLine(rawTemperatureScale, rawTemperatureOffset);
  if (write && UsableLine(temperatureDacScale, temperatureDacOffset))
    write->SetLine(temperatureDacScale, temperatureDacOffset);
}

uint32_t Micro::CreateIndependentTemperatureDevice() {
  // The existing device is kept: a second call changes nothing and sends nothing.
  if (temperatureDevice_) return RC_NOT_SUPPORTED;
  const uint8_t configuration = kIndependentSensorConfiguration;
  // The sensor's configuration is not checked: a sensor that missed it still answers its readings.
  I2CBurstWrite(kIndependentSensor, 1, &configuration);
  try {
    // Both equations start as the identity line, which stays in place until
    // ApplyTemperatureDeviceLines finds a usable line.
    auto readEquation = std::make_unique<TEquationLinear>(1.0, 0.0);
    auto writeEquation = std::make_unique<TEquationLinear>(1.0, 0.0);
    auto shift = std::make_unique<TConverterShiftRight>(4);
    auto range = std::make_unique<TConverterRangeCheck>(65535);
    auto reader = std::make_unique<TI2CEquationReader>(microI2C(), readEquation.get(), shift.get(), kIndependentSensor,
                                                       0, 2);
    auto writer = std::make_unique<TI2CEquationWriter>(microI2C(), writeEquation.get(), range.get(),
                                                       kIndependentSetPointDac, 1, kIndependentSetPointCommand, 2);
    // The device, reader and writer are built with plain pointers to objects that Micro goes on
    // owning. Moving the unique_ptrs into the members below leaves the objects where they are, so
    // these pointers stay valid.
    temperatureDevice_ = std::make_unique<TTemperatureIndependentReaderWriter>(reader.get(), writer.get(), nullptr);
    temperatureReadEquation_ = std::move(readEquation);
    temperatureWriteEquation_ = std::move(writeEquation);
    temperatureReadConverter_ = std::move(shift);
    temperatureWriteConverter_ = std::move(range);
    temperatureReader_ = std::move(reader);
    temperatureWriter_ = std::move(writer);
    ApplyTemperatureDeviceLines();
  } catch (const TNivraException &e) {
    LOG_ERROR("Micro::CreateIndependentTemperatureDevice - %s (%u)", e.what(), e.code());
    temperatureDevice_.reset();
    return RC_NOT_SUPPORTED;
  }
  return RC_SUCCESS;
}

// Writes to the hardware directly instead of going through SetTemperatureValue, so there is no
// limit check, ramp reading or enable register write, and transfer failures are not reported.
void Micro::SwitchCoolerOffForDestruction() {
  if (temperatureDevice_) {
    temperatureDevice_->WriteSetPoint(upperTemperatureLimit);
    return;
  }
  if (device()) device()->SetTemperatureSetPoint(coolerSetPoint, -20);
  const uint32_t bits = GetTemperatureDACBits();
  if (bits == 12 || bits == 16) {
    uint16_t word = static_cast<uint16_t>(ConvertTemperatureToDAC(static_cast<float>(coolerSetPoint)));
    if (bits == 12) TransferCoolerData12Bit(0, true, word);
    else TransferCoolerData16Bit(0, true, word);
    return;
  }
  std::lock_guard<TCriticalSection> lock(TemperatureLock(static_cast<uint32_t>(cameraIndex)));
  // Code 0 is also what SetTemperatureValue writes to the 8-bit DAC for off.
  I2CWrite(kAdc8, Adc8Register(GetProductID(), 0), 0);
}

}  // namespace qpcam
