// The parts a spooled build adds to a manager (its spool worker routines and the spooler chains of
// each pixel type), behind one interface so that the manager can release and destroy them with the
// rest of its path. The spooled build installs them; the manager owns them. Host thread only.
#pragma once

class TAcquisitionSpoolParts {
 public:
  // Stops and destroys the worker routines as well.
  virtual ~TAcquisitionSpoolParts() = default;
  // Each releases the chain of one element type (32-bit, 16-bit, compressed bytes); the worker
  // routines survive.
  virtual void ReleaseChain32() = 0;
  virtual void ReleaseChain16() = 0;
  virtual void ReleaseCompressed() = 0;
  // The acquisition ended: each chain writes what it holds and closes its files.
  virtual void FinishSeries() = 0;
};
