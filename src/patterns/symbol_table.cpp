/*
 * Turns the text of a count expression into a number. The text is looked up in an index over the
 * entries of symbols.def, the id found there selects one formula in a switch over the acquisition
 * variables and settings, and ValueOf narrows the 64-bit result to 32 bits. Most formulas are
 * plain arithmetic, but the random-track and scan symbols read or move counters held in the table
 * object, so expressions must be evaluated once each and in instruction order. Two crop symbols
 * also write their computed size to the camera state.
 */
#include "patterns/symbol_table.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "core/camera_state.h"

namespace qpcam {

namespace {

// Expands the same list as TSymbol, so the entry at position i has id i; ValueOf relies on this
// when it indexes the array by id.
constexpr TSymbolEntry kEntries[] = {
#define QPCAM_SYMBOL(id, text, isUnsigned) {TSymbol::id, text, isUnsigned},
#include "patterns/symbols.def"
#undef QPCAM_SYMBOL
};

// A divisor of 0 (a binning, count or K no setter admits) gives 0 instead of a fault.
int64_t Div(int64_t a, int64_t b) { return b == 0 ? 0 : a / b; }

// Built on first use. The keys are views of the texts in kEntries, which live as long as the
// program, so no text is copied.
const std::unordered_map<std::string_view, int32_t> &Index() {
  static const std::unordered_map<std::string_view, int32_t> index = [] {
    std::unordered_map<std::string_view, int32_t> m;
    for (int32_t i = 0; i < static_cast<int32_t>(std::size(kEntries)); ++i) m.emplace(kEntries[i].text, i);
    return m;
  }();
  return index;
}

}  // namespace

const TSymbolEntry *SymbolEntries(int32_t &count) {
  count = static_cast<int32_t>(std::size(kEntries));
  return kEntries;
}

bool FindSymbol(std::string_view expression, TSymbol &id) {
  // The names are distinct, so the first equal one in test order is the only one.
  const auto &index = Index();
  auto it = index.find(expression);
  if (it == index.end()) return false;
  id = kEntries[it->second].id;
  return true;
}

// Keeps references, so vars and settings must outlive the table, and a later change to them shows
// in the next value.
TSymbolTable::TSymbolTable(const TPatternVariables &vars, const TPatternSettings &settings, TCameraState *state)
    : v_(vars), s_(settings), state_(state) {}

// An unknown expression returns before Value runs, so it leaves value untouched and moves no
// counter.
bool TSymbolTable::ValueOf(std::string_view expression, int64_t &value) {
  TSymbol id;
  if (!FindSymbol(expression, id)) return false;
  const int64_t v = Value(id);
  // The flag decides how the low 32 bits widen again: a result of -1 becomes 4294967295 for an
  // unsigned symbol and stays -1 for a signed one.
  value = kEntries[static_cast<int32_t>(id)].isUnsigned ? static_cast<int64_t>(static_cast<uint32_t>(v))
                                                        : static_cast<int64_t>(static_cast<int32_t>(v));
  return true;
}

int64_t TSymbolTable::Value(TSymbol id) {
  const TPatternVariables &v = v_;
  // Widened copies, so that the sums and products below are formed in 64 bits.
  const int64_t A = v.A, B = v.B, C = v.C, D = v.D, E = v.E, F = v.F, G = v.G, H = v.H, R = v.R, Z = v.Z;
  const int64_t X1 = v.X1, X2 = v.X2, Y1 = v.Y1, Y2 = v.Y2, X = v.X, Y = v.Y, XBIN = v.XBIN, YBIN = v.YBIN;
  const int64_t PIPE = v.PIPE, K = v.K, N = v.N, O = v.O, KV = v.KV;
  const bool crop = v.CropFT || v.CropNonFT;
  const int64_t keepClean = s_.KeepCleanMode;
  switch (id) {
    case TSymbol::A: return A;
    case TSymbol::B: return B;
    case TSymbol::C: return C;
    case TSymbol::D: return D;
    case TSymbol::E: return E;
    case TSymbol::F: return F;
    case TSymbol::G: return G;
    case TSymbol::H: return H;
    case TSymbol::R: return R;
    case TSymbol::Z: return Z;
    case TSymbol::BMinus1: return B - 1;
    case TSymbol::CDiv4: return C / 4;
    case TSymbol::CDiv4Minus1: return C / 4 - 1;
    case TSymbol::FDiv2: return F / 2;
    case TSymbol::X1: return X1;
    case TSymbol::X2: return X2;
    case TSymbol::Y1: return Y1;
    case TSymbol::Y2: return Y2;
    case TSymbol::Y1Minus1: return Y1 - 1;
    case TSymbol::X: return X;
    case TSymbol::Y: return Y;
    case TSymbol::RMinusY2: return R - Y2;
    case TSymbol::VFillMinusZ: return Div(O + F + E, K) - Z;
    case TSymbol::VFill: return Div(O + F + E, K);
    case TSymbol::EPlusY1: return E + Y1;
    case TSymbol::EPlusY1Minus1: return E + Y1 - 1;
    case TSymbol::CPlusAPlusB:
    case TSymbol::APlusBPlusC: return A + B + C;
    case TSymbol::RPlusDPlusE: return R + D + E;
    case TSymbol::FPlusRPlusEPlusD: return F + R + E + D;
    case TSymbol::APlusBPlusCPlusH: return A + B + C + H;
    // 0 needs both X2 = C + B and PIPE = 0; with PIPE = 4 the answer is 1 even when the remainder
    // comes to 0.
    case TSymbol::HRight: return (C + B - X2 - PIPE == 0 && PIPE == 0) ? 0 : 1;
    case TSymbol::RightPipe: return C + B - X2 - PIPE;
    case TSymbol::RightPipeMinus1: return C + B - X2 - PIPE - 1;
    case TSymbol::RightPipeHalf: return (C + B - X2 - PIPE) / 2;
    case TSymbol::RightHalf: return (C + B - X2) / 2;
    case TSymbol::Right: return C + B - X2;
    case TSymbol::RightMinus1: return C + B - X2 - 1;
    case TSymbol::LeftRestore: return G + A + X1 - 5;
    case TSymbol::GPlusH: return G + H;
    case TSymbol::LeftRestorePipe: return G + A + X1 - 5 - PIPE;
    case TSymbol::Restore: return 5;
    case TSymbol::Pipe: return PIPE;
    case TSymbol::PipeMinus1: return PIPE - 1;
    case TSymbol::BMinusPipe: return B - PIPE;
    case TSymbol::BMinusPipeMinus1: return B - PIPE - 1;
    case TSymbol::Base: return v.BASE;
    case TSymbol::EKC: return keepClean == 1 ? 1 : R / 2;
    case TSymbol::EKCP: return keepClean == 1 ? 1 : R;
    case TSymbol::ETFast: return keepClean;
    case TSymbol::ETNormal: return 1 - keepClean;
    // 0 in keep-clean mode 1, or when the Kestel, EM head, model and conventional amplifier tests
    // all hold. The model name may stand anywhere in the text.
    case TSymbol::EKCHS: {
      if (keepClean == 1) return 0;
      const std::string &model = s_.HeadModelText;
      const bool bv = model.find("KP318_BV") != std::string::npos || model.find("KP319_BV") != std::string::npos;
      if (s_.IsKestel && v.EMHead && bv && v.UsesConventionalAmp) return 0;
      return A + H + C + B;
    }
    case TSymbol::Arc: return v.ARC;
    case TSymbol::Arc1: return v.ARC > 0 ? 1 : 0;
    case TSymbol::NumClear: return s_.IsRaskXL ? 1 : 2;
    // Both crop bounds are inclusive: top 100 and bottom 1 give 100 rows. The height is also
    // reported in slot 1, which stays as it was without a crop.
    case TSymbol::FVBYBin: {
      if (!crop) return D + R + E;
      const int64_t h = int64_t{v.CropTop} - v.CropBottom + 1;
      if (state_) state_->CropComputed[1] = static_cast<uint32_t>(h);
      return h;
    }
    // The conventional amplifier path gives what the inclusive crop width leaves: 1024 wide with
    // columns 1 to 256 gives 768. The other path, with G=1100, A+H+C+B=500 and Z=2, gives (1100 -
    // 1000) / 2 = 50 and leaves slot 0 alone.
    case TSymbol::CropDump: {
      if (!v.CropNonFT) return 0;
      if (!v.UsesConventionalAmp) return Div(G - (A + H + C + B) * Z, Z);
      const int64_t w = int64_t{v.CropRight} - v.CropLeft + 1;
      if (state_) state_->CropComputed[0] = static_cast<uint32_t>(w);
      return v.CropFullWidth - w;
    }
    case TSymbol::RegisterHalf: return (G + A + B + C) / 2;
    case TSymbol::RegisterSpareHalf: return (G - A - B - C) / 2;
    // Divides the sum by Z + 1; at Z = 1 it equals RegisterHalf, as RegisterSpareByZ then equals
    // RegisterSpareHalf.
    case TSymbol::RegisterByZ: return Div(G + A + B + C, Z + 1);
    case TSymbol::RegisterOverscanByZ: return Div(A + B + C + G + H, Z + 1);
    case TSymbol::RegisterSpareByZ: return Div(G - (A + B + C) * Z, Z + 1);
    case TSymbol::APlusX1Minus1: return A + X1 - 1;
    case TSymbol::APlusX1: return A + X1;
    case TSymbol::XBin: return XBIN;
    case TSymbol::XBinMinus1: return XBIN - 1;
    case TSymbol::XByXBin: return Div(X, XBIN);
    case TSymbol::XByXBinMinusPipe: return Div(X, XBIN) - PIPE;
    case TSymbol::MTDump: return v.MTDUMP;
    case TSymbol::MTTracks: return s_.ReadMode == 2 ? v.RandomTrackCount : v.MultiTrackCount;
    // Looks at the current row without moving on, so a gap must be read before its row: RTGAP[0],
    // RTROW[0], RTGAP[1], RTROW[1]. Past the end of a list both give 0.
    case TSymbol::RTGap: {
      const size_t j = static_cast<size_t>(rowsTaken_);
      return j < v.RTGAP.size() ? v.RTGAP[j] : 0;
    }
    case TSymbol::RTRow: {
      const size_t j = static_cast<size_t>(rowsTaken_);
      ++rowsTaken_;
      return j < v.RTROW.size() ? v.RTROW[j] : 0;
    }
    case TSymbol::FKDump: return Y1 - N * K + F;
    // With IsSK = 1, F=1024, K=20, KV=2 and N=5 give 1024 - 10 * 5 - 1 = 973.
    case TSymbol::FKDump2: return v.IsSK == 1 ? F - Div(K, KV) * N - 1 : E + Y1 - (N - 1) * K - 1 + F;
    case TSymbol::NSFKTracks: return v.IsSK == 1 ? Div(Y, YBIN) : 0;
    case TSymbol::IsFK: return 1 - v.IsSK;
    case TSymbol::IsSK: return v.IsSK;
    case TSymbol::FKYBin: return v.IsSK == 0 ? KV : 1;
    case TSymbol::FKYBinMinus1: return KV - 1;
    case TSymbol::FKRows: return K;
    // Multiplies before dividing to keep the remainder: Y=5, N=3, YBIN=2 give 7, where 5 / 2 * 3
    // would give 6.
    case TSymbol::FKTracks: return Div(Y * N, YBIN);
    case TSymbol::YByYBin: return Div(Y, YBIN);
    case TSymbol::YByYBinMinusZ: return Div(Y, YBIN) - Z;
    case TSymbol::YBin: return YBIN;
    case TSymbol::Pad: return v.Pad;
    case TSymbol::Fill: return v.Fill;
    case TSymbol::FillPlusZ: return v.Fill + Z;
    case TSymbol::PadMinusZ: return v.Pad - Z;
    case TSymbol::EPlusYMinus1: return E + K - 1;  // the fast-kinetics row count, as the files expect
    case TSymbol::EPlusY: return E + Y;
    case TSymbol::USY: return 36;
    case TSymbol::USE: return 11;
    case TSymbol::OffsetPlus: return int64_t{v.MultiTrackOffset} + 5;
    case TSymbol::OffsetMinus: return 5 - int64_t{v.MultiTrackOffset};
    case TSymbol::USPXMinusH: return 16 - H;
    case TSymbol::USPX: return 16;
    case TSymbol::USYDark: return 6;
    case TSymbol::VFVBY: return 16;
    case TSymbol::VFVBPre: return Div(F, YBIN) + 1;
    case TSymbol::VFVBDark: return 16 - YBIN;
    case TSymbol::ClearReg: return v.CLEARREG;
    case TSymbol::RegSize: return int64_t{v.CropFullWidth} + A + H + B;
    case TSymbol::IntFlag: return v.INTFLAG;
    case TSymbol::External: return v.EXTERNAL;
    case TSymbol::Purge: return v.PURGE;
    case TSymbol::ExtFlag: return v.EXTFLAG;
    case TSymbol::FastExtFlag: return v.FASTEXTFLAG;
    case TSymbol::DelayHRPDM: return v.DELAYHRPDM;
    case TSymbol::PhaseXPDM: return v.PHASEXPDM;
    case TSymbol::XIRCurl1: return v.XIRCURL1;
    case TSymbol::Overlap: return F > 0 ? 1 : 0;
    case TSymbol::NIR: return v.OutputAmplifier;
    case TSymbol::ShortExp: return v.ShortExp;
    case TSymbol::FireLow: return v.FIRELOW;
    case TSymbol::YByYBinMinusFireLow: return Div(Y, YBIN) - int64_t{v.FIRELOW};
    case TSymbol::Shift: return v.ChargeShiftRows;
    case TSymbol::SwapHalf: return v.ChargeShiftRepeats / 2;
    case TSymbol::RegRead: return Div(X, XBIN) * v.REGBLOCKSIZE - PIPE;
    case TSymbol::RegClear: return G - X * v.REGBLOCKSIZE + A + H + X1;
    case TSymbol::RegNumBlock: return v.REGNUMBLOCK;
    case TSymbol::RegBlockSize: return v.REGBLOCKSIZE;
    case TSymbol::BPlusVCREXMinus2: return B + v.VCREX - 2;
    case TSymbol::BPlusVCREXMinusPipeMinus1: return B + v.VCREX - PIPE - 1;
    case TSymbol::FillS: return v.FILLS;
    case TSymbol::FillSMinus1: return v.FILLS < 1 ? 0 : v.FILLS - 1;
    case TSymbol::FillR: return v.FILLR;
    case TSymbol::RDES: return v.RDES;
    case TSymbol::RDER: return v.RDER;
    case TSymbol::VCEX: return v.VCEX;
    case TSymbol::RDESPlus1: return int64_t{v.RDES} + 1;
    // With a crop type set and FILLS below 1 the whole sum is 0, E included.
    case TSymbol::VCEXPlusE: return (v.CropType != 0 && v.FILLS < 1) ? 0 : v.VCEX + E;
    case TSymbol::CropShift: return v.CropType != 0 ? F : Y;
    case TSymbol::HighSpeed: return v.CropType == 0 ? 1 : 0;
    case TSymbol::LowLatency: return v.CropType == 1 ? 1 : 0;
    case TSymbol::VCEXRD: return v.VCEXRD;
    case TSymbol::VCREX: return v.VCREX;
    case TSymbol::VCHZPAD: return v.VCHZPAD;
    case TSymbol::VCRWR: return v.VCRWR;
    case TSymbol::VCREXMinus1: return int64_t{v.VCREX} - 1;
    case TSymbol::BPlusVCREXMinus1: return B + v.VCREX - 1;
    case TSymbol::VCHZOffset: return v.OutputAmplifier == 0 ? A + 1 : X1 + A;
    // Floored at 0, so a VCRWR of 6 against 4 binned rows gives 0 and not -2.
    case TSymbol::YByYBinMinusVCRWR: return std::max<int64_t>(0, Div(Y, YBIN) - v.VCRWR);
    // The first call gives 0 and each later one a further ScanSkip: 3 subframes with a skip of 10
    // give 0, 10, 20, then 0 from there on. Taking the last subframe's skip turns SICall from 1 to
    // 0, and nothing sets it back.
    case TSymbol::SISkip: {
      const int64_t i = skipsTaken_;
      const int64_t n = v.ScanSubframes;
      const int64_t value = i < n ? int64_t{v.ScanSkip} * i : 0;
      ++skipsTaken_;
      if (skipsTaken_ == n) siCall_ = 0;
      return value;
    }
    case TSymbol::SICall: return siCall_;
    case TSymbol::SITracks: return v.ScanTracks;
    case TSymbol::SITracksMinus1: return int64_t{v.ScanTracks} - 1;
    case TSymbol::SIGap: return v.ScanGap;
    // Depends on the skips already taken but moves nothing, so its place among the SISKIPs
    // matters: with 3 subframes and a skip of 10 it gives 40 before the first, 30 after it, 20
    // after the second and 0 after the third.
    case TSymbol::SIEx: {
      const int64_t i = skipsTaken_;
      const int64_t n = v.ScanSubframes;
      return i < n ? (n - i + 1) * v.ScanSkip : 0;
    }
    case TSymbol::NoID: return v.NOID;
    case TSymbol::Accums: return AccumulationsPerImage(s_);
  }
  return 0;
}

}  // namespace qpcam
