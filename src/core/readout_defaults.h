// The read-out settings Initialize and ShutDown apply to the current camera through the exported
// setters, each of which takes ApiLock itself: the fastest speed and the highest usable pre-amp
// gain once the head record is read, metadata on and EM gain 0, the recommended vertical shift
// speed and the "Normal" clock amplitude among the defaults, metadata off at shut-down. A setter
// the camera refuses (a head without metadata or EM gain) leaves its setting as it was.
#pragma once

namespace qpcam {

struct TCameraState;

// The fastest horizontal speed over every channel and amplifier (the first channel on a tie) with
// SetADChannel and SetHSSpeed, then the highest pre-amp gain IsPreAmpGainAvailable accepts for it,
// searched from the last, with SetPreAmpGain.
void ApplyReadoutHeadDefaults();
void ApplyMetadataAndEMGainDefaults();
// GetFastestRecommendedVSSpeed, then SetVSSpeed with its index (0 when none qualifies).
void ApplyRecommendedVSSpeed();
// VSAmplitude = the level of "Normal" when the head names one.
void ApplyNormalVSAmplitude(TCameraState &state);
void SwitchMetadataOff();

}  // namespace qpcam
